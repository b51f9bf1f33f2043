#pragma once

// What the database manager drives of the globe renderer: the cached
// quadtree (level of detail, tessellation, drawable buckets, queries), the
// drawable tree, the terrain draw list, the render context's database steps
// and the copyright block. The renderer installs its operations; without it
// (the database manager's own tests) each answers as an empty globe would.
#include "Cache/kuCacheId.h"

#include <cstdint>

namespace ku::landbook {
class Geometry;
class Placemark;
} // namespace ku::landbook

namespace ku::ZARN {

class kuProviderStat;
struct kuCacheNode;

struct kuGlobeSide {
    // Makes the cached quadtree "3D-Root" over the root packet's node (the
    // reference passes to it); false when it could not be made.
    bool (*createQuadTree)(kuCacheNode* rootNode);
    void (*destroyQuadTree)();
    bool (*createDrawableTree)();
    void (*destroyDrawableTree)();
    int32_t (*updateLevelOfDetail)();
    int32_t (*tessellateTerrain)();
    int32_t (*updateDrawables)();
    int32_t (*drawDrawables)();
    int32_t (*drawTerrain)(double* seconds);
    bool (*testAndClearNodeFlag)(double x, double y, int depth);
    bool (*getElevation)(const double position[3], double* elevation, double surface[3], int options);
    void (*databaseStarted)();
    void (*databaseEnded)();
    void (*setCopyrightProviders)(kuProviderStat* stats);
    // A drawable in the drawable tree for a point or line of a placemark
    // made elsewhere (a KML file, a place list); false when none was made.
    bool (*addDrawable)(landbook::Placemark* placemark, landbook::Geometry* geometry);
};

const kuGlobeSide& globeSide();
// Null restores the defaults.
void setGlobeSide(const kuGlobeSide* ops);

} // namespace ku::ZARN
