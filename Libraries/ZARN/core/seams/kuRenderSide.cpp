/*
 * Passes the camera code's terrain, redraw and observer requests on to whichever tables of
 * function pointers are installed. Each call loads its table's atomic pointer once, so the check
 * and the use see the same table even if another is installed meanwhile. With no table, queries
 * answer false and notifications do nothing. Terrain visibility is read from the options instead.
 */
#include "core/seams/kuRenderSide.h"

#include "core/kuOptions.h"
#include "core/kuStatus.h"

#include <atomic>

namespace ku::ZARN::renderSide {

namespace {
// Only the address is kept, so an installed table must outlive every call that may reach it.
std::atomic<const kuRenderContextSide*> gContextSide{nullptr};
std::atomic<const kuRenderTerrainSide*> gTerrainSide{nullptr};
}

// The release store pairs with the acquire loads below: a caller that sees the pointer also sees
// the entries filled in before it.
void installRenderTerrainSide(const kuRenderTerrainSide* ops) { gTerrainSide.store(ops, std::memory_order_release); }

void installRenderContextSide(const kuRenderContextSide* ops)
{
    gContextSide.store(ops, std::memory_order_release);
}

bool terrainDrawListExists()
{
    if (const kuRenderTerrainSide* ops = gTerrainSide.load(std::memory_order_acquire))
        return ops->exists();
    return false;
}

bool terrainIntersectRay(const kuVec3f& origin, const kuVec3f& target, kuVec3f& out)
{
    if (const kuRenderTerrainSide* ops = gTerrainSide.load(std::memory_order_acquire))
        return ops->intersectRay(origin, target, out);
    // Here out is left untouched, so the answer must be checked before out is read.
    return false;
}

bool terrainKeepAbove(const kuVec3d& centre, double radius, double* clearance, const kuVec3d& previousEye)
{
    if (const kuRenderTerrainSide* ops = gTerrainSide.load(std::memory_order_acquire))
        return ops->keepAbove(centre, radius, clearance, previousEye);
    return false;
}

// The database manager keeps the visibility of its "terrain" layer here.
bool databaseTerrainVisible() { return PlanetOptions::sInstance.terrainEnabled.load(std::memory_order_relaxed); }

void requestRedraw(int reason)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->requestRedraw(reason);
}

void cameraSetMoving(bool moving)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraSetMoving(moving);
}

// The context argument is ignored; the installed table alone receives the observer.
bool cameraAddObserver(RenderContext*, ku::ICameraObserver* o)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraAddObserver(o);
    return false;
}

bool cameraRemoveObserver(RenderContext*, ku::ICameraObserver* o)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraRemoveObserver(o);
    return false;
}

bool cameraHasObserver(RenderContext*, ku::ICameraObserver* o)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraHasObserver(o);
    return false;
}

} // namespace ku::ZARN::renderSide
