#include "Cache/Database/kuGlobeSide.h"

#include "Cache/kuCache.h"
#include "core/kuStatus.h"

#include <atomic>

namespace ku::ZARN {
namespace {

bool noQuadTree(kuCacheNode* root)
{
    reportNotAvailable("quadtree traversal");
    if (root)
        if (kuCache* c = kuCache::getSingleton())
            c->releaseNode(root);
    return false;
}
void noDestroyQuadTree() {}
bool noDrawableTree()
{
    reportNotAvailable("drawable tree");
    return false;
}
void noDestroyDrawableTree() {}
int32_t noLevelOfDetail()
{
    reportNotAvailable("quadtree traversal");
    return kuE_NOT_AVAILABLE;
}
int32_t noTessellation()
{
    reportNotAvailable("terrain tessellation");
    return kuE_NOT_AVAILABLE;
}
int32_t noDrawables()
{
    reportNotAvailable("drawables");
    return kuE_NOT_AVAILABLE;
}
int32_t noTerrainDraw(double*)
{
    reportNotAvailable("terrain draw list");
    return kuE_NOT_AVAILABLE;
}
bool noNodeFlag(double, double, int)
{
    reportNotAvailable("quadtree queries");
    return false;
}
bool noElevation(const double*, double*, double*, int)
{
    reportNotAvailable("quadtree queries");
    return false;
}
void noDatabaseStep() { reportNotAvailable("render context (database steps)"); }
void noCopyright(kuProviderStat*) { reportNotAvailable("copyright block"); }
bool noAddDrawable(landbook::Placemark*, landbook::Geometry*)
{
    reportNotAvailable("drawables");
    return false;
}

constexpr kuGlobeSide kNoGlobe{noQuadTree,      noDestroyQuadTree, noDrawableTree, noDestroyDrawableTree,
                               noLevelOfDetail, noTessellation,    noDrawables,    noDrawables,
                               noTerrainDraw,   noNodeFlag,        noElevation,    noDatabaseStep,
                               noDatabaseStep,  noCopyright,       noAddDrawable};
std::atomic<const kuGlobeSide*> gGlobe{&kNoGlobe};

} // namespace

const kuGlobeSide& globeSide() { return *gGlobe.load(std::memory_order_acquire); }
void setGlobeSide(const kuGlobeSide* ops) { gGlobe.store(ops ? ops : &kNoGlobe, std::memory_order_release); }

} // namespace ku::ZARN
