#pragma once

// The engine's ten context interfaces as the host sees them.
#include "core/INavigation.h"
#include "landbook/Features.h"
#include "landbook/ILandbookContext.h"

#include <cstdint>
#include <string>
#include <vector>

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
    virtual ~RegistryContext() = default;
};

class StatsContext {
public:
    virtual ~StatsContext() = default;
};

// Contexts of parts of the engine that are built by their own subsystems;
// their operations join these interfaces there.
class RenderContext {
public:
    virtual ~RenderContext() = default;
};

class ConnectionContext {
public:
    virtual ~ConnectionContext() = default;
};

class CacheContext {
public:
    virtual ~CacheContext() = default;
};

class NavigationModelFactory;

class NavigationContext : public ku::INavigationContext {
public:
    virtual NavigationModelFactory* getModelFactory() = 0;
    virtual void setCompassVisible(bool visible) = 0;
    virtual bool isCompassVisible() = 0;
};

// The engine's entry to the feature object model (built in Libraries/ZARN/kml).
class LandbookContext : public landbook::ILandbookContext {
public:
    using ObjectRef = landbook::RefPtr<landbook::SchemaObject>;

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
