/*
 * Holds the table of globe operations in use and a default table that stands in until a renderer
 * installs its own. Callers reach it through globeSide, which returns a usable table even when
 * none was installed.
 */
#include "Cache/Database/kuGlobeSide.h"

#include "Cache/kuCache.h"
#include "core/kuStatus.h"

#include <atomic>

namespace ku::ZARN {
namespace {

// The caller's reference passes in even on failure, so it is released here.
bool noQuadTree(kuCacheNode* root)
{
    if (root)
        if (kuCache* c = kuCache::getSingleton())
            c->releaseNode(root);
    return false;
}
void noDestroyQuadTree() {}
bool noDrawableTree() { return false; }
void noDestroyDrawableTree() {}
int32_t noLevelOfDetail() { return kuE_NOT_AVAILABLE; }
int32_t noTessellation() { return kuE_NOT_AVAILABLE; }
int32_t noDrawables() { return kuE_NOT_AVAILABLE; }
int32_t noTerrainDraw(double*) { return kuE_NOT_AVAILABLE; }
bool noNodeFlag(double, double, int) { return false; }
bool noElevation(const double*, double*, double*, int) { return false; }
void noDatabaseStep() {}
void noCopyright(kuProviderStat*) {}
bool noAddDrawable(landbook::Placemark*, landbook::Geometry*) { return false; }

// Filled by position: the order must match kuGlobeSide's members.
constexpr kuGlobeSide kNoGlobe{noQuadTree,      noDestroyQuadTree, noDrawableTree, noDestroyDrawableTree,
                               noLevelOfDetail, noTessellation,    noDrawables,    noDrawables,
                               noTerrainDraw,   noNodeFlag,        noElevation,    noDatabaseStep,
                               noDatabaseStep,  noCopyright,       noAddDrawable};
std::atomic<const kuGlobeSide*> gGlobe{&kNoGlobe};

} // namespace

const kuGlobeSide& globeSide() { return *gGlobe.load(std::memory_order_acquire); }
// Only the pointer is kept, so an installed table must outlive its use.
void setGlobeSide(const kuGlobeSide* ops) { gGlobe.store(ops ? ops : &kNoGlobe, std::memory_order_release); }

} // namespace ku::ZARN
