#include "core/seams/kuRenderSide.h"

#include "core/kuStatus.h"

namespace ku::ZARN::renderSide {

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

void requestRedraw(int)
{
    reportNotAvailable("render context (redraw requests)");
}

void cameraSetMoving(bool)
{
    reportNotAvailable("camera object");
}

bool cameraAddObserver(RenderContext*, ku::ICameraObserver*)
{
    reportNotAvailable("camera observers");
    return false;
}

bool cameraRemoveObserver(RenderContext*, ku::ICameraObserver*)
{
    reportNotAvailable("camera observers");
    return false;
}

bool cameraHasObserver(RenderContext*, ku::ICameraObserver*)
{
    reportNotAvailable("camera observers");
    return false;
}

} // namespace ku::ZARN::renderSide
