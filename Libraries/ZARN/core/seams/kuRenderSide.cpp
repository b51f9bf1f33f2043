#include "core/seams/kuRenderSide.h"

#include "core/kuStatus.h"

namespace ku::ZARN::renderSide {

bool terrainDrawListExists() { return false; }

bool terrainIntersectRay(const kuVec3f&, const kuVec3f&, kuVec3f&) { return false; }

bool terrainKeepAbove(const kuVec3d&, double, double*, const kuVec3d&) { return false; }

bool databaseTerrainVisible() { return false; }

void requestRedraw(int)
{
    reportNotAvailable("render context (redraw requests)");
}

void cameraSetMoving(bool) {}

bool cameraAddObserver(RenderContext*, ku::ICameraObserver*)
{
    reportNotAvailable("camera observers");
    return false;
}

bool cameraRemoveObserver(RenderContext*, ku::ICameraObserver*) { return false; }
bool cameraHasObserver(RenderContext*, ku::ICameraObserver*) { return false; }

} // namespace ku::ZARN::renderSide
