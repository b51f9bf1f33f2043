/*
 * Edits a ground overlay's box from pointer input and draws the handles for it. hitTest() finds
 * the handle under a point; drag() and fitToView() compute a new box and write it through
 * setBox(), which also asks for a frame. drawHandles() rebuilds its lines when the overlay's
 * change counts differ from those they were built for. The overlay is held without a reference, so
 * it must outlive the adjuster.
 */
#include "overlays/kuOverlayAdjuster.h"

#include "core/nav/kuViewState.h"
#include "core/seams/kuRenderSide.h"
#include "render/context/kuCamera.h"
#include "render/texture/kuTexture.h"
#include "terrain/kuTerrainDrawList.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <cmath>

namespace ku::ZARN {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kRedrawReason = 3;
constexpr int kHitRadius = 6; // pixels

uint64_t changesOf(const landbook::GroundOverlay* o)
{
    const landbook::LatLonBox* box = o->getLatLonBox();
    return o->getChangeCount() + (box ? box->getChangeCount() << 32 : 0);
}
} // namespace

void OverlayAdjuster::setMode(int mode)
{
    // The handles appear or vanish only when a frame is drawn, hence the redraw request.
    _mode = mode;
    renderSide::requestRedraw(kRedrawReason);
}

kuVec3d kuOnTerrain(const kuVec3d& normalised)
{
    // Only z is replaced, by the terrain list's answer for the point; without a list the given z
    // stays. The conversion comes last because the lookup takes normalised coordinates.
    kuVec3d p = normalised;
    if (kuTerrainDrawList* t = kuTerrainDrawList::getSingleton()) {
        const double q[3] = {p.x, p.y, p.z};
        p.z = t->heightAboveTerrain(q);
    }
    p.sphericalToCartesian();
    return p;
}

kuGroundOverlayAdjuster::kuGroundOverlayAdjuster(qxVisualContext* vc, landbook::GroundOverlay* overlay)
    : _vc(vc), _overlay(overlay)
{
}

kuGroundOverlayAdjuster::~kuGroundOverlayAdjuster()
{
    if (_handles)
        _handles->unref();
}

bool kuGroundOverlayAdjuster::geometry(kuGroundOverlayGeometry& out, double* rotationRadians) const
{
    // Read afresh on each call, so hit tests and drags follow the current box even when the drawn
    // lines have not been rebuilt yet.
    const landbook::LatLonBox* box = _overlay ? _overlay->getLatLonBox() : nullptr;
    if (!box)
        return false;
    kuComputeGroundOverlay(box->getNorth(), box->getSouth(), box->getEast(), box->getWest(), box->getRotation(), out);
    if (rotationRadians)
        *rotationRadians = box->getRotation() * kPi / 180;
    return true;
}

bool kuGroundOverlayAdjuster::handlePositions(kuVec3d out[kHandleCount]) const
{
    kuGroundOverlayGeometry g;
    double rho = 0;
    if (!geometry(g, &rho))
        return false;
    kuGroundOverlayHandles(g, rho, out);
    for (int i = 0; i < kHandleCount; ++i)
        out[i] = kuOnTerrain(out[i]);
    return true;
}

int kuGroundOverlayAdjuster::hitTest(double x, double y)
{
    kuViewState* vs = kuViewState::getSingleton();
    kuVec3d h[kHandleCount];
    if (!vs || !_overlay || !_overlay->isVisible() || !handlePositions(h))
        return -1;
    // Where handles lie close together the lowest index wins.
    for (int i = 0; i < kHandleCount; ++i)
        if (vs->isNearScreenPoint(h[i], x, y, kHitRadius))
            return i;
    return -1;
}

void kuGroundOverlayAdjuster::drag(double x, double y, int handle)
{
    kuViewState* vs = kuViewState::getSingleton();
    // A handle of -1 is hitTest()'s miss, so its result can be passed on unchecked.
    if (handle == -1 || _mode == kAdjustOff || !vs || !_overlay || !_overlay->isVisible())
        return;
    kuGroundOverlayGeometry g;
    double rho = 0;
    if (!geometry(g, &rho))
        return;
    // Off the globe the pick keeps the horizon point it reached.
    vs->pick(x, y, nullptr);
    kuVec3d p;
    vs->getPickPoint(p);
    kuOverlayBox box;
    if (!kuDragGroundOverlay(g, rho, _mode, handle, p, box))
        return;
    setBox(box);
}

void kuGroundOverlayAdjuster::fitToView()
{
    double north = 0, south = 0, east = 0, west = 0;
    // Any result other than 0 leaves the overlay as it was.
    if (!_overlay || CameraImpl::instance().getViewBounds(&north, &south, &east, &west) != 0)
        return;
    setBox(kuFitGroundOverlay(north, south, east, west));
}

// Box coordinates count 180 degrees as 1 and the rotation is in radians, while the overlay takes
// degrees: a b.y of 0.25 is passed as 45, a rotation of pi / 2 as 90.
void kuGroundOverlayAdjuster::setBox(const kuOverlayBox& box)
{
    // The overlay's change comes back to the ground overlay manager, which
    // recomputes the corners and texture matrix it drapes with.
    _overlay->setXform(box.b.y * 180, box.a.y * 180, box.b.x * 180, box.a.x * 180, box.rotation * 180 / kPi);
    // Makes the next drawHandles() rebuild the lines whether or not the change count moved.
    _builtFor = ~0ull;
    renderSide::requestRedraw(kRedrawReason);
}

void kuGroundOverlayAdjuster::rebuildHandles()
{
    kuGroundOverlayGeometry g;
    double rho = 0;
    // Zeroed first, so each early return leaves nothing to draw.
    _handleCount = 0;
    if (!geometry(g, &rho))
        return;
    // Created once and then reused; later rebuilds overwrite the positions.
    if (!_handles)
        _handles = kuCreateVertexArray(_vc, kHandleLineVertices, 0, 2);
    if (!_handles)
        return;
    kuVec3d lines[kHandleLineVertices];
    kuGroundOverlayHandleLines(g, rho, lines);
    _origin = kuOnTerrain(kuVec3d((g.a.x + g.b.x) / 2, (g.a.y + g.b.y) / 2, 0));
    for (int i = 0; i < kHandleLineVertices; ++i) {
        // The subtraction is done in double before narrowing: a float near 1.0 resolves only about
        // 1e-7, too coarse for small offsets, while values near zero keep their detail.
        const kuVec3d w = kuOnTerrain(lines[i]) - _origin;
        _handles->setPosition(uint32_t(i), qxVec3f(float(w.x), float(w.y), float(w.z)));
    }
    _handleCount = kHandleLineVertices;
}

void kuGroundOverlayAdjuster::drawHandles()
{
    if (_mode == kAdjustOff || !_vc || !_overlay)
        return;
    const uint64_t changes = changesOf(_overlay);
    if (changes != _builtFor) {
        rebuildHandles();
        _builtFor = changes;
    }
    kuViewState* vs = kuViewState::getSingleton();
    if (_handleCount == 0 || !vs)
        return;
    const kuViewRecord& r = vs->getRecord(0);
    kuMat4d t, modelView;
    // Moves the lines from their own origin to the frame's render origin. The difference and the
    // product stay in double, and only the finished matrix is narrowed to float.
    t.setTranslation(_origin.x - r.renderOrigin.x, _origin.y - r.renderOrigin.y, _origin.z - r.renderOrigin.z);
    modelView.multiply(t, r.eyeRelativeViewMatrix);
    qxMatrix44f m;
    for (int k = 0; k < 16; ++k)
        m.m[k] = float(modelView.m[k]);
    _vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    _vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, m);
    _vc->setVertexStream(_handles);
    // Each line takes two vertices, so the primitive count is half the vertex count.
    _vc->drawNonIndexedPrimitives(QX_GFX_DRAW_LINES, uint32_t(_handleCount / 2), 0);
    _vc->setVertexStream(nullptr);
    _vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

} // namespace ku::ZARN
