#pragma once

// The engine's feature context. Its operations are built by the KML and
// feature code (Libraries/ZARN/kml); where that is not linked in, the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"
#include "core/kuAllocator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ku::ZARN {

class LandbookContextImpl final : public LandbookContext,
                                  public landbook::StyleSelector::StyleLoader,
                                  public landbook::NetworkLinkLoader,
                                  public kuAllocated {
public:
    static LandbookContext* getSingleton();
    static int32_t destroySingleton();
    static LandbookContextImpl* peekSingleton();

    // The interface the feature model calls.
    landbook::RefPtr<landbook::IObject> loadKmlFile(const char16_t* path) override;
    landbook::RefPtr<landbook::IObject> loadKmlData(const void* data, size_t size, const char16_t* path) override;
    void writeKmlFile(landbook::IObject* object, const char16_t* path) override;
    landbook::IObject* findObject(const char16_t* id) override;
    landbook::RefPtr<landbook::IObject> createObject(const char16_t* schemaName, const char16_t* id) override;
    landbook::RefPtr<landbook::IObject> createIcon(const char16_t* href) override;
    ~LandbookContextImpl() override;

    std::vector<DatabaseLayer> getDatabaseLayers() override;
    bool setDatabaseLayerVisible(int32_t index, bool visible) override;
    ObjectRef parseGeocoderResponse(const char16_t* reply, size_t size, uint16_t access) override;
    ObjectRef parseSearchResults(const char16_t* reply, size_t size, uint16_t access) override;
    ObjectRef createPlacemark(const char16_t* name, double longitude, double latitude,
                              const char16_t* description, uint16_t access) override;
    ObjectRef loadData(const char16_t* path, const void* data, size_t size, uint16_t access) override;
    ObjectRef loadFile(const char16_t* path, uint16_t access) override;
    const void* getIconPixels(landbook::Icon* icon, int32_t& width, int32_t& height, int32_t& bytesPerPixel,
                              int32_t& rowPitch) override;
    void* getOverlayAdjuster(landbook::SchemaObject* object) override;

    bool fetchStyle(const std::u16string& address, landbook::StyleSelector::StyleRequest* request) override;
    // A styleUrl's document by the rules of network links.
    std::u16string resolveStyleAddress(const landbook::SchemaObject* from, std::u16string_view href) override;
    bool loadNetworkLink(landbook::NetworkLink* link) override;

private:
    LandbookContextImpl();
    // Style downloads in progress.
    struct StyleFetch;
    std::vector<std::unique_ptr<StyleFetch>> pendingStyleFetches;
    static void onStyleFetched(void* fetcher, void* context);
    // Imports a style document's bytes; false when it gives nothing.
    bool importStyles(const std::u16string& address, const uint8_t* data, size_t size);
    // What style downloads read, kept so that their styles stay known by id.
    std::vector<ObjectRef> fetchedStyles;
};

} // namespace ku::ZARN
