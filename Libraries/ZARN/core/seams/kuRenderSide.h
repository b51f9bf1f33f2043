#pragma once

// What the camera code needs of the globe renderer and the data side: the
// terrain draw list, the database's terrain flag, redraw requests and the
// API's camera object. The render context and the terrain draw list install
// their answers; without them (the core's own tests) there is no terrain, no
// render context and no camera.
#include "core/geom/kuGeometry.h"

namespace ku {
class ICameraObserver;
}

namespace ku::ZARN {
class RenderContext;
}

namespace ku::ZARN::renderSide {

bool terrainDrawListExists();
// Mesh hit (or box-distance point) of the ray from origin towards target.
bool terrainIntersectRay(const kuVec3f& origin, const kuVec3f& target, kuVec3f& out);
bool terrainKeepAbove(const kuVec3d& centre, double radius, double* clearance, const kuVec3d& previousEye);
bool databaseTerrainVisible();
void requestRedraw(int reason);
void cameraSetMoving(bool moving);
bool cameraAddObserver(RenderContext* rc, ku::ICameraObserver* o);
bool cameraRemoveObserver(RenderContext* rc, ku::ICameraObserver* o);
bool cameraHasObserver(RenderContext* rc, ku::ICameraObserver* o);

// The render context's answers to the four calls above it (redraw requests,
// the camera's motion and observers), installed by the render context.
struct kuRenderContextSide {
    void (*requestRedraw)(int reason);
    void (*cameraSetMoving)(bool moving);
    bool (*cameraAddObserver)(ku::ICameraObserver* o);
    bool (*cameraRemoveObserver)(ku::ICameraObserver* o);
    bool (*cameraHasObserver)(ku::ICameraObserver* o);
};
void installRenderContextSide(const kuRenderContextSide* ops);

// The terrain draw list's answers to the three terrain calls above, installed
// when the draw list is built in.
struct kuRenderTerrainSide {
    bool (*exists)();
    bool (*intersectRay)(const kuVec3f& origin, const kuVec3f& target, kuVec3f& out);
    bool (*keepAbove)(const kuVec3d& centre, double radius, double* clearance, const kuVec3d& previousEye);
};
void installRenderTerrainSide(const kuRenderTerrainSide* ops);

} // namespace ku::ZARN::renderSide
