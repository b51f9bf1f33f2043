#include "core/seams/kuRenderSide.h"

#include "core/kuStatus.h"

#include <atomic>

namespace ku::ZARN::renderSide {

namespace {
std::atomic<const kuRenderContextSide*> gContextSide{nullptr};
}

void installRenderContextSide(const kuRenderContextSide* ops)
{
    gContextSide.store(ops, std::memory_order_release);
}

bool terrainDrawListExists()
{
    reportNotAvailable("terrain draw list");
    return false;
}

bool terrainIntersectRay(const kuVec3f&, const kuVec3f&, kuVec3f&)
{
    reportNotAvailable("terrain draw list");
    return false;
}

bool terrainKeepAbove(const kuVec3d&, double, double*, const kuVec3d&)
{
    reportNotAvailable("terrain draw list");
    return false;
}

bool databaseTerrainVisible()
{
    reportNotAvailable("database terrain flag");
    return false;
}

void requestRedraw(int reason)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->requestRedraw(reason);
    reportNotAvailable("render context (redraw requests)");
}

void cameraSetMoving(bool moving)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraSetMoving(moving);
    reportNotAvailable("camera object");
}

bool cameraAddObserver(RenderContext*, ku::ICameraObserver* o)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraAddObserver(o);
    reportNotAvailable("camera observers");
    return false;
}

bool cameraRemoveObserver(RenderContext*, ku::ICameraObserver* o)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraRemoveObserver(o);
    reportNotAvailable("camera observers");
    return false;
}

bool cameraHasObserver(RenderContext*, ku::ICameraObserver* o)
{
    if (const kuRenderContextSide* ops = gContextSide.load(std::memory_order_acquire))
        return ops->cameraHasObserver(o);
    reportNotAvailable("camera observers");
    return false;
}

} // namespace ku::ZARN::renderSide
