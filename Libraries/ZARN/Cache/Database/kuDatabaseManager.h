#pragma once

// The engine's one owner of the open database: its settings, layers,
// channels and places, the vector styles and providers, the cached quadtree
// and the drawable tree. Opens a database on the data server, offers the
// frame's entry points and closes it all again on logout.
#include "landbook/Features.h"
#include "landbook/Layers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ku::ZARN {

class kuDatabaseRegistry;
class kuMetaStruct;
class kuValue;
struct kuCacheNode;
struct kuDbaseRootData;

// Status codes of open and close.
constexpr int32_t kuDB_FAILED = static_cast<int32_t>(0xC0000001u);
constexpr int32_t kuDB_NO_CONNECTION = static_cast<int32_t>(0xC0000006u);
constexpr int32_t kuDB_NO_REQUEST = static_cast<int32_t>(0xC000000Bu);
constexpr int32_t kuDB_TIMEOUT = static_cast<int32_t>(0xC000000Cu);
constexpr int32_t kuDB_NOT_FOUND = static_cast<int32_t>(0xC00A0194u);
constexpr int32_t kuDB_OPEN_FAILED = static_cast<int32_t>(0xC0000029u);
constexpr int32_t kuDB_ALREADY_OPEN = static_cast<int32_t>(0xC000002Au);
constexpr int32_t kuDB_NOT_OPEN = static_cast<int32_t>(0xC000002Bu);
constexpr int32_t kuDB_BUSY = 0x40000080;

class kuDatabaseManager final : public landbook::SchemaObject::CreationObserver {
public:
    static void createSingleton();
    static kuDatabaseManager* getSingleton();
    static int32_t destroySingleton();

    // Main thread.
    int32_t open(bool secure);
    int32_t close();
    int32_t fetchPrivateSettings(const char16_t* host, int32_t port, bool secure, const char16_t* serverName);

    // The frame's entry points; each does nothing while no database is ready
    // (drawTerrain always runs).
    int32_t updateLevelOfDetail();
    int32_t tessellateTerrain();
    int32_t updateDrawables();
    int32_t drawTerrain(double* seconds);
    int32_t drawDrawables();
    int32_t updateCache(int force);
    bool relockCache();
    bool testAndClearNodeFlag(double x, double y, int depth);
    bool getElevation(const double position[3], double* elevation, double surface[3], int options);

    bool isReady() const { return _isReady; }
    bool isOpen() const { return _isOpen; }
    // open went through: the settings, layers and places are there.
    bool hasOpenDatabase() const { return _isOpen && _opened; }

    // Layers and channels.
    void createLayers(kuDatabaseRegistry& registry);
    void createChannelLODs(kuDatabaseRegistry& registry);
    void createPlaceFolders(kuDatabaseRegistry& registry);
    void clearLayers();
    void clearPlaces();
    bool isChannelVisible(unsigned index) const;
    bool hasChannelLOD(uint16_t index) const;
    // The caller checks hasChannelLOD first; a level outside 0..23 gives 0.
    int getChannelLOD(uint16_t index, int level) const;
    // Places of a list of <kuPlace> entries (or structs of them): a Folder, or
    // the one Placemark of a single-place list; null without the template.
    landbook::RefPtr<landbook::AbstractFeature> createPlaces(kuMetaStruct* list, kuDatabaseRegistry& registry,
                                                             uint16_t access);

    int channelCount() const { return _channelCount; }
    landbook::Channel* channel(int index) const;
    const std::vector<landbook::RefPtr<landbook::AbstractFeature>>& layerFeatures() const { return _layers; }
    const std::vector<landbook::RefPtr<landbook::AbstractFeature>>& placeFeatures() const { return _places; }
    bool ypEnabled() const { return _ypEnabled; }
    bool geocoderEnabled() const { return _geocoderEnabled; }
    const std::u16string& privateSettingsKey() const { return _privateKey; }
    bool hasPrivateRegistry() const { return _privateRegistry != nullptr; }

    // The local copies of the server's settings under the cache folder. The
    // parts from the server are reduced to characters safe in one file name.
    static std::u16string initSettingsPath(const std::u16string& host, int32_t port);
    static std::u16string privateSettingsPath(const std::u16string& host, int32_t port,
                                              const std::u16string& serverName);
    // A settings packet (database-root format) parsed into a new registry;
    // null when it holds no text. What the parse could not read is reported.
    static std::unique_ptr<kuDatabaseRegistry> parseSettingsPacket(const uint8_t* data, size_t length);

    // The largest number of layer channels a database may declare; layer
    // indexes above it are refused.
    static constexpr int kMaxChannels = 4096;

    void onCreate(landbook::SchemaObject* object, int type) override;

private:
    kuDatabaseManager();
    ~kuDatabaseManager() override;

    class TerrainObserver;
    void watchTerrain(landbook::Channel* channel);
    void unwatchTerrain();
    int32_t fetchInitSettings(const std::u16string& host, int32_t port, bool secure);
    int32_t fetchDatabaseRoot(kuDatabaseRegistry& registry, kuDbaseRootData** root);
    void createQuadTree(const kuDbaseRootData* root);
    landbook::RefPtr<landbook::AbstractFeature> createPlace(kuValue* entry, const int* positions, uint16_t access);
    void createDrawables(landbook::Placemark* placemark, landbook::Geometry* geometry);

    int _channelCount = 0;
    std::vector<std::unique_ptr<std::vector<float>>> _channelLODs;
    bool _isReady = false;
    bool _isOpen = false;
    bool _opened = false;
    std::vector<landbook::RefPtr<landbook::AbstractFeature>> _layers;
    std::vector<landbook::RefPtr<landbook::AbstractFeature>> _places;
    std::vector<landbook::Channel*> _channels; // by layer index; held through _layers
    bool _hasChannels = false;
    TerrainObserver* _terrainObserver = nullptr;
    bool _ypEnabled = true;
    bool _geocoderEnabled = true;
    std::u16string _privateKey;
    std::unique_ptr<kuDatabaseRegistry> _privateRegistry;
    kuCacheNode* _rootNode = nullptr; // the database root, locked while open
};

} // namespace ku::ZARN
