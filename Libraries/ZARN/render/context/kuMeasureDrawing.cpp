// The measuring tools' shapes drawn through the render context's visual
// context: each segment a line strip placed at its first vertex, with 4 x 4
// pixel handles on the vertices.
#include "core/measure/GeoShapes.h"
#include "core/nav/kuViewState.h"
#include "core/seams/kuMeasureSide.h"
#include "render/context/kuRenderHelpers.h"

#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxMemory.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"

#include <algorithm>

namespace ku::ZARN {

namespace {

constexpr int kModelView = QX_GFX_MATRIX_STACK_MODELVIEW;
constexpr int kProjection = QX_GFX_MATRIX_STACK_PROJECTION;

// Narrows to float only at the end, after the large offsets have cancelled in double.
qxMatrix44f toKit(const kuMat4d& m)
{
    qxMatrix44f out;
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(m.m[k]);
    return out;
}

// Kept for the process and grown as segments need: no allocation per frame.
qxVertexArray* gStrip = nullptr;
// Vertices gStrip has room for, not the number last written.
uint32_t gStripSize = 0;
qxVertexArray* gHandle = nullptr;

// Fills the shared strip with the points and returns it, or null if none could be made. It is
// overwritten by the next call, so each segment is drawn before the next is prepared.
qxVertexArray* stripOf(qxVisualContext* vc, const std::vector<kuVec3f>& points)
{
    const auto n = static_cast<uint32_t>(points.size());
    if (!gStrip || gStripSize < n) {
        if (gStrip)
            gStrip->unref();
        gStrip = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        // Reset before the null check, so a failed allocation never leaves a size that has no
        // array behind it.
        gStripSize = 0;
        if (!gStrip)
            return nullptr;
        // At least 64 vertices: a strip of 10 points gets 64, and a later one of 70 has a new
        // array made.
        const uint32_t size = std::max<uint32_t>(n, 64);
        gStrip->configure(qxVertexFormat::kPosition, size, 2, vc);
        gStripSize = size;
    }
    for (uint32_t i = 0; i < n; ++i)
        gStrip->setPosition(i, qxVec3f(points[i].x, points[i].y, points[i].z));
    return gStrip;
}

// Draws a square of constant pixel size by projecting the point first and then drawing with an
// identity projection, so distance does not shrink it.
void drawHandle(qxVisualContext* vc, const kuViewRecord& r, const kuMat4d& modelView, const kuVec3f& p,
                uint32_t colour)
{
    if (!gHandle) {
        gHandle = qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool());
        if (!gHandle)
            return;
        gHandle->configure(qxVertexFormat::kPosition, 4, 1, vc);
        const float q[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (uint32_t i = 0; i < 4; ++i)
            gHandle->setPosition(i, qxVec3f(q[i][0], q[i][1], 0));
    }
    kuMat4d m;
    // The model-view step applies first, then the projection; ndc holds the point's place on
    // screen from -1 to 1.
    m.multiply(modelView, r.projection);
    kuVec3d ndc(p.x, p.y, p.z);
    ndc.transformProjective(m);
    qxMatrix44f identity;
    identity.makeIdentity();
    qxMatrix44f square;
    square.makeIdentity();
    // The quad is 2 units wide and the screen spans 2. At 800 pixels the scale is 0.005, the width
    // 0.01, and so 4 pixels. The lower limit of 1 prevents division by zero.
    square.m[0] = static_cast<float>(4.0 / std::max(1.0, r.viewportWidth));
    square.m[5] = static_cast<float>(4.0 / std::max(1.0, r.viewportHeight));
    square.m[12] = static_cast<float>(ndc.x);
    square.m[13] = static_cast<float>(ndc.y);
    vc->pushMatrix(kProjection);
    vc->setMatrix(kProjection, identity);
    vc->pushMatrix(kModelView);
    vc->setMatrix(kModelView, square);
    vc->setColorPacked(colour);
    vc->setVertexStream(gHandle);
    vc->drawPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0);
    vc->popMatrix(kModelView);
    vc->popMatrix(kProjection);
}

// Draws every segment and its handles, saving the context's depth, texture and matrix state first
// and putting it back at the end.
void drawShape(const GeoLine& shape)
{
    qxVisualContext* vc = getQxVisualContext();
    kuViewState* vs = kuViewState::getSingleton();
    if (!vc || !vs || !shape.isShown() || shape.getVertexCount() == 0 || shape.getSegmentCount() == 0)
        return;
    const kuViewRecord& r = vs->getRecord(0);
    const bool depthWrite = vc->getDepthWriteEnabled();
    const bool texture = vc->getTextureEnabled(0);
    const int bound = vc->getBoundTexture(0);
    vc->setDepthWriteEnabled(false);
    bindWhiteTexture();
    vc->pushMatrix(kModelView);
    setLineWidth(2.0f);
    ignoreFloatState(shape.getLineWidth());
    const uint32_t handle = shape.getHandleColor();
    const int n = shape.getSegmentCount();
    // Declared outside the loop because the closing handle below needs the last segment's matrix.
    kuMat4d modelView;
    for (int i = 0; i < n; ++i) {
        const GeoSegment& s = shape.segment(i);
        // A closed shape has as many segments as vertices; an index past the vertices falls back
        // to the first.
        const kuVec3d origin = i < shape.getVertexCount() ? shape.vertex(i) : shape.vertex(0);
        kuMat4d t;
        // Subtracting the render origin in double keeps the translation small before toKit rounds
        // it.
        t.setTranslation(origin.x - r.renderOrigin.x, origin.y - r.renderOrigin.y, origin.z - r.renderOrigin.z);
        modelView.multiply(t, r.eyeRelativeViewMatrix);
        // Fewer than two points make no line and no starting handle, but the matrix is already set
        // for the code after the loop.
        if (s.points.size() < 2)
            continue;
        vc->setMatrix(kModelView, toKit(modelView));
        if (qxVertexArray* a = stripOf(vc, s.points)) {
            vc->setVertexStream(a);
            vc->setColorPacked(shape.getColor());
            // A strip of n points has n - 1 lines. The count must be passed because the array may
            // be longer.
            vc->drawPrimitives(QX_GFX_DRAW_LINE_STRIP, static_cast<int>(s.points.size()) - 1, 0);
        }
        // A handle colour of 0 means no handles; the selected vertex is drawn in green instead.
        if (handle)
            drawHandle(vc, r, modelView, s.points.front(), i == shape.getSelectedVertex() ? 0xFF00FF00u : handle);
    }
    // The loop marks only segment starts. An open line of 3 vertices has 2 segments, so vertex 2
    // gets its handle here.
    if (handle) {
        const GeoSegment& last = shape.segment(n - 1);
        if (!last.points.empty())
            drawHandle(vc, r, modelView, last.points.back(), n == shape.getSelectedVertex() ? 0xFF00FF00u : handle);
    }
    vc->setVertexStream(nullptr);
    vc->popMatrix(kModelView);
    vc->setDepthWriteEnabled(depthWrite);
    vc->setTextureEnabled(0, texture);
    // A negative value means no texture was bound before, so there is none to bind again.
    if (bound >= 0)
        vc->bindTexture(bound, 0);
}

} // namespace

// drawShape is local to this file, so the measuring side can reach it only through the pointer
// handed over here.
void installMeasureDrawing() { measureSide::installShapeDrawer(&drawShape); }

} // namespace ku::ZARN
