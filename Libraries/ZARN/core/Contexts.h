#pragma once

// The engine's ten context interfaces as the host sees them.
#include "core/INavigation.h"
#include "core/IRender.h"
#include "landbook/Features.h"
#include "landbook/ILandbookContext.h"

#include <cstdint>
#include <string>
#include <vector>

class QString;

namespace ku::ZARN {

class SystemContext {
public:
    virtual int32_t setCachePath(const char16_t* text) = 0;
    virtual const char16_t* getCachePath() = 0;
    virtual int32_t setAppName(const char16_t* text) = 0;
    virtual const char16_t* getAppName() = 0;
    virtual int32_t setVersion(const char16_t* text) = 0;
    virtual const char16_t* getVersion() = 0;
    virtual int32_t setLanguage(const char16_t* text) = 0;
    virtual const char16_t* getLanguage() = 0;
    virtual int32_t setAppId(const char16_t* text) = 0;
    virtual const char16_t* getAppId() = 0;
    virtual int32_t setStartupCachePath(const char16_t* text) = 0;
    virtual const char16_t* getStartupCachePath() = 0;

protected:
    ~SystemContext() = default;
};

struct ServerInfo {
    std::u16string host;
    int32_t port = 0;
    std::u16string name;
};

class RegistryContext {
public:
    virtual int32_t getServerCount() = 0;
    virtual const std::vector<ServerInfo>& getServerList() = 0;
    // Whether the user may name a data server of his own.
    virtual bool isUserDefServerAllowed() = 0;
    virtual ~RegistryContext() = default;
};

class StatsContext {
public:
    virtual ~StatsContext() = default;
};

class ConnectionContext;

// What a status observer is told: who emits and the status code.
struct StatusEvent {
    ConnectionContext* context;
    int32_t code;
};

// The notice code of a status event when the globe's root data did not
// arrive and is being asked for again.
constexpr int32_t kStatusGlobeDataMissing = 19;

class StatusObserver {
public:
    virtual ~StatusObserver() = default;
    virtual void statusChanged(const StatusEvent& e) = 0;
    virtual void statusNotice(const StatusEvent& e) = 0;
    virtual void statusError(const StatusEvent& e) = 0;
    virtual void loggedIn(const StatusEvent& e) = 0;
    virtual void loggedOut(const StatusEvent& e) = 0;
};

// Filled by the context, completed by a credential provider.
struct CredentialRequest {
    ConnectionContext* context;
    char userName[256];
    char password[256];
    int32_t remember;
    int32_t question;
};

class CredentialProvider {
public:
    virtual ~CredentialProvider() = default;
    virtual bool provideCredentials(CredentialRequest& request) = 0;
    virtual bool confirmRetry(CredentialRequest& request) = 0;
};

// The data service connection: servers, login, the database, observers.
class ConnectionContext {
public:
    virtual ~ConnectionContext() = default;
    virtual QString& getGeoServer(QString& out) = 0;
    virtual QString& getYPServer(QString& out) = 0;
    virtual int32_t setStreamServer(const char16_t* host, int32_t port) = 0;
    virtual int32_t connect() = 0;
    virtual int32_t openDatabase(int32_t secure) = 0;
    virtual int32_t logout() = 0;
    virtual int32_t getConnectionState() = 0;
    virtual const QString* getText() = 0;
    virtual bool addCredentialProvider(CredentialProvider* p) = 0;
    virtual bool removeCredentialProvider(CredentialProvider* p) = 0;
    virtual bool hasCredentialProvider(CredentialProvider* p) = 0;
    virtual int32_t getCredentialProviderCount() = 0;
    virtual bool addStatusObserver(StatusObserver* o) = 0;
    virtual bool removeStatusObserver(StatusObserver* o) = 0;
    virtual bool hasStatusObserver(StatusObserver* o) = 0;
    virtual int32_t getStatusObserverCount() = 0;
};

class CacheContext;

struct NoDiskCacheEvent {
    CacheContext* context;
};

struct ProgressEvent {
    CacheContext* context;
    int32_t percent; // 1 to 100
};

class NoDiskCacheObserver {
public:
    virtual void onNoDiskCache(const NoDiskCacheEvent& event) = 0;

protected:
    ~NoDiskCacheObserver() = default;
};

class ProgressObserver {
public:
    virtual void onProgress(const ProgressEvent& event) = 0;

protected:
    ~ProgressObserver() = default;
};

// The sizes of the memory and disk caches, their clearing, and the events of
// a missing disk cache and of the loading's progress.
class CacheContext {
public:
    virtual bool addNoDiskCacheObserver(NoDiskCacheObserver* o) = 0;
    virtual bool removeNoDiskCacheObserver(NoDiskCacheObserver* o) = 0;
    virtual bool hasNoDiskCacheObserver(NoDiskCacheObserver* o) = 0;
    virtual int32_t getNoDiskCacheObserverCount() = 0;
    virtual bool addProgressObserver(ProgressObserver* o) = 0;
    virtual bool removeProgressObserver(ProgressObserver* o) = 0;
    virtual bool hasProgressObserver(ProgressObserver* o) = 0;
    virtual int32_t getProgressObserverCount() = 0;
    virtual void setMemoryCacheSize(int32_t mb) = 0;
    virtual int32_t getMemoryCacheSize() = 0;
    virtual int32_t getMinMemoryCacheSize() = 0;
    virtual int32_t getMaxMemoryCacheSize() = 0;
    virtual void setDiskCacheSize(int32_t mb) = 0;
    virtual int32_t getDiskCacheSize() = 0;
    virtual void clearMemoryCache() = 0;
    virtual int32_t clearDiskCache() = 0;
    virtual ~CacheContext() = default;
};

class NavigationModelFactory;

class NavigationContext : public ku::INavigationContext {
public:
    virtual NavigationModelFactory* getModelFactory() = 0;
    virtual void setCompassVisible(bool visible) = 0;
    virtual bool isCompassVisible() = 0;
};

// One layer of the open database: its layer index, name and visibility.
struct DatabaseLayer {
    int32_t index = 0;
    std::u16string name;
    bool visible = false;
};

// The engine's entry to the feature object model (built in Libraries/ZARN/kml).
class LandbookContext : public landbook::ILandbookContext {
public:
    using ObjectRef = landbook::RefPtr<landbook::SchemaObject>;

    // The open database's layers in layer order; empty while none is open.
    // Main thread only, like the database they belong to.
    virtual std::vector<DatabaseLayer> getDatabaseLayers() = 0;
    // Turns a layer of the open database on or off; false for an index it
    // does not have.
    virtual bool setDatabaseLayerVisible(int32_t index, bool visible) = 0;

    virtual ObjectRef parseGeocoderResponse(const char16_t* reply, size_t size, uint16_t access) = 0;
    virtual ObjectRef parseSearchResults(const char16_t* reply, size_t size, uint16_t access) = 0;
    virtual ObjectRef createPlacemark(const char16_t* name, double longitude, double latitude,
                                      const char16_t* description, uint16_t access) = 0;
    // The import front: the path's extension chooses the reader; data, when
    // given, are the file's bytes.
    virtual ObjectRef loadData(const char16_t* path, const void* data, size_t size, uint16_t access) = 0;
    virtual ObjectRef loadFile(const char16_t* path, uint16_t access) = 0;
    virtual const void* getIconPixels(landbook::Icon* icon, int32_t& width, int32_t& height,
                                      int32_t& bytesPerPixel, int32_t& rowPitch) = 0;
    virtual void* getOverlayAdjuster(landbook::SchemaObject* object) = 0;
};

class GeoLineManager;
class GeoPolyLineManager;
class GeoPolygonManager;
class GeoCircleManager;
class kuBoundingVolume;

// The measuring tools' entry: the four managers (null until the render context
// has made them), unit conversion (the unit tables of core/measure) and the
// position under a screen point.
class MeasureContext {
public:
    virtual ~MeasureContext() = default;
    virtual GeoLineManager* getLineManager() = 0;
    virtual GeoPolyLineManager* getPolyLineManager() = 0;
    virtual GeoPolygonManager* getPolygonManager() = 0;
    virtual GeoCircleManager* getCircleManager() = 0;
    // 0 with a report for a unit index outside the tables.
    virtual double convertLength(double value, int from, int to) = 0;
    virtual double convertArea(double value, int from, int to) = 0;
    // Degrees and metres of the point under (x, y); false when the pick missed
    // (the outputs then hold the last pick's point).
    virtual bool screenToLatLonAlt(double x, double y, double& latitude, double& longitude, double& altitude,
                                   bool& refined) = 0;
};

// The features of the opened database at a point of the globe or in a region.
class SelectionContext {
public:
    virtual ~SelectionContext() = default;
    // Longitude and latitude in degrees, the radius in metres.
    virtual std::vector<landbook::AbstractFeature*> pickAtPoint(double longitude, double latitude,
                                                                double radius) = 0;
    // A region in the normalised spherical form.
    virtual std::vector<landbook::AbstractFeature*> selectInRegion(const kuBoundingVolume& region) = 0;
};

} // namespace ku::ZARN
