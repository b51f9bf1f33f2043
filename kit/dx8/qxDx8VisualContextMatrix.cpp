// The fifteen matrix stacks and the device transforms made from their tops.
#include "qxDx8VisualContext.h"

#include "qxDx8DeviceSetup.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"

#include <algorithm>

using namespace d3d8;

namespace {

// Stack numbers map to device transforms by range: 0 is the projection, 1 the world, 2 to 9 the
// texture stages 0 to 7, 10 to 13 the world matrices 1 to 4, and the rest fall through to the
// view. Stack 4, for example, gives D3DTS_TEXTURE0 + 2.
D3DTRANSFORMSTATETYPE transformOf(int s)
{
    if (s == 0)
        return D3DTS_PROJECTION;
    if (s == 1)
        return D3DTS_WORLD;
    if (s >= 2 && s <= 9)
        return static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + (s - 2));
    if (s >= 10 && s <= 13)
        return static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_WORLD + 1 + (s - 10));
    return D3DTS_VIEW;
}

} // namespace

// Converts the top of one stack to the device's form and sets it. A missing or empty stack changes
// nothing. Without a device the flags and the z scale are still updated, so the context's own
// state stays in step.
void qxDxVisualContext::sendMatrixStack(int s)
{
    qxGfxMatrixStack* stack = matrixStack(s);
    if (!stack || stack->count == 0)
        return;
    stack->changed = false;
    _dirtyFlags |= DIRTY_MATRICES;
    const qxMatrix44f& top = stack->matrices[stack->count - 1];
    D3DMATRIX device;
    float* out = &device.m[0][0];
    if (s == 0) {
        qxDx8::projectionToDevice(top.m, out);
    } else if (s == kViewStack) {
        qxDx8::viewToDevice(top.m, _projectionZscale, out);
    } else if (s >= 2 && s <= 9) {
        // The result depends on the unit's coordinate source and coordinate count as well as on
        // the matrix, so a change of either needs this stack sent again, as
        // setTextureMatrixEnabled does.
        const int u = s - 2;
        const bool sphere =
            _disableHardwareSphereMapping && _texCoordSource[u] == QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP;
        qxDx8::textureToDevice(top.m, _textureTransformCount[u], sphere, out);
    } else {
        for (int k = 0; k < 16; ++k)
            out[k] = top.m[k];
    }
    if (_device)
        getDxDevice()->SetTransform(transformOf(s), &device);
    if (s == 0) {
        // The projection's z flip moves into the view matrix from now on.
        _projectionZscale = -1.0f;
        // viewToDevice reads _projectionZscale, so the view goes out again after the scale is set.
        // The nested call takes the view branch and goes no deeper.
        sendMatrixStack(kViewStack);
    }
}

// The base keeps the stacks; every change of a top goes to the device at once.
void qxDxVisualContext::popMatrix(int s)
{
    // The last matrix stays: a stack in use is never empty.
    qxGfxMatrixStack* stack = matrixStack(s);
    if (!stack || stack->count < 2)
        return;
    qxVisualContext::popMatrix(s);
    sendMatrixStack(s);
}

void qxDxVisualContext::setMatrix(int s, const qxMatrix44f& m)
{
    qxVisualContext::setMatrix(s, m);
    sendMatrixStack(s);
}

void qxDxVisualContext::pushAndPreMultiplyMatrix(int s, const qxMatrix44f& m)
{
    qxGfxMatrixStack* stack = matrixStack(s);
    if (!stack)
        return;
    // On an empty stack the matrix becomes its only entry.
    if (stack->count == 0)
        qxVisualContext::setMatrix(s, m);
    else
        qxVisualContext::pushAndPreMultiplyMatrix(s, m);
    sendMatrixStack(s);
}

void qxDxVisualContext::pushAndMultiplyMatrix(int s, const qxMatrix44f& m)
{
    qxGfxMatrixStack* stack = matrixStack(s);
    if (!stack)
        return;
    if (stack->count == 0)
        qxVisualContext::setMatrix(s, m);
    else
        qxVisualContext::pushAndMultiplyMatrix(s, m);
    sendMatrixStack(s);
}

void qxDxVisualContext::preMultiplyMatrix(int s, const qxMatrix44f& m)
{
    qxVisualContext::preMultiplyMatrix(s, m);
    sendMatrixStack(s);
}

void qxDxVisualContext::multiplyMatrix(int s, const qxMatrix44f& m)
{
    qxVisualContext::multiplyMatrix(s, m);
    sendMatrixStack(s);
}

void qxDxVisualContext::setTextureMatrixEnabled(int u, bool enable)
{
    if (u < 0 || u >= 8)
        return;
    qxVisualContext::setTextureMatrixEnabled(u, enable);
    // The caller's switch is combined with the global disable for texture matrices. The combined
    // value is the one stored here and returned by getTextureMatrixEnabled.
    const bool e = enable && !isStateDisabled(QX_GFX_DISABLE_TEXTUREMATRIX);
    _textureMatrixEnabled[u] = e;
    const int source = _texCoordSource[u];
    // In automatic mode the count follows the source: 2 for sphere maps made without the hardware,
    // 3 for camera-space positions and reflection vectors even with the matrix off, otherwise 2 or
    // 0 by the switch. In fixed mode the stored count stays.
    if (_textureTransformFlags[u] & AUTO_UPDATE) {
        int count;
        if (_disableHardwareSphereMapping && source == QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP)
            count = 2;
        else if (source == QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_POSITION ||
                 source == QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_REFLECTION_VEC)
            count = 3;
        else
            count = e ? 2 : 0;
        _textureTransformCount[u] = static_cast<uint8_t>(count);
    }
    DWORD v = 0;
    // With a fixed count and the matrix off, v stays 0. A fixed count of 3, enabled and projected,
    // gives 3 + kTextureTransformProjected.
    if ((_textureTransformFlags[u] & AUTO_UPDATE) || e) {
        v = _textureTransformCount[u];
        if (_textureTransformFlags[u] & PROJECTED)
            v += qxDx8::kTextureTransformProjected;
    }
    if (_device)
        getDxDevice()->SetTextureStageState(static_cast<DWORD>(u), D3DTSS_TEXTURETRANSFORMFLAGS, v);
    // textureToDevice takes the coordinate count, so the matrix goes out after the new count is
    // stored.
    sendMatrixStack(2 + u);
    // Units 0 to 3 mirror their switch in bits 16 to 19 of the state word: unit 2 switched on sets
    // bit 18.
    for (int k = 0; k < 4; ++k) {
        const uint32_t bit = 1u << (16 + k);
        _fixedFunctionState = _textureMatrixEnabled[k] ? (_fixedFunctionState | bit) : (_fixedFunctionState & ~bit);
    }
    _dirtyFlags |= DIRTY_TEXTURE_MATRIX_STATE;
}

bool qxDxVisualContext::getTextureMatrixEnabled(int u)
{
    return u >= 0 && u < 8 && _textureMatrixEnabled[u];
}

// A count of -1 selects automatic mode and 0 to 4 fixes the count. Another value leaves the old
// count in place but still ends automatic mode.
void qxDxVisualContext::setTextureTransformFlags(int u, int count, bool projected)
{
    if (u < 0 || u >= 8)
        return;
    uint8_t flags = projected ? PROJECTED : 0;
    if (count == -1)
        flags |= AUTO_UPDATE;
    else if (count >= 0 && count <= 4)
        _textureTransformCount[u] = static_cast<uint8_t>(count);
    _textureTransformFlags[u] = flags;
    // The base stores its copy and applies the switch again, which lands in
    // setTextureMatrixEnabled here with the new flags.
    qxVisualContext::setTextureTransformFlags(u, count, projected);
}

int qxDxVisualContext::getTextureTransformCoordCount(int u)
{
    if (u < 0 || u >= 8)
        return 0;
    // Automatic mode reads back as -1, the value that selected it, not as the count worked out for
    // the device.
    return (_textureTransformFlags[u] & AUTO_UPDATE) ? -1 : _textureTransformCount[u];
}

bool qxDxVisualContext::isTextureTransformProjected(int u)
{
    return u >= 0 && u < 8 && (_textureTransformFlags[u] & PROJECTED);
}

void qxDxVisualContext::restoreMatrices()
{
    const int stages = std::clamp(_maxTexBlendStage, 0, 8);
    for (int u = 0; u < stages; ++u)
        setTextureMatrixEnabled(u, _textureMatrixEnabled[u]);
    sendMatrixStack(0);
    sendMatrixStack(1);
    setMatrixAlias(kViewStack, qxMatrix44f::identityMatrix);
    for (int s = 2; s < 2 + stages; ++s)
        sendMatrixStack(s);
    for (int s = 10; s <= 13; ++s)
        sendMatrixStack(s);
}
