// Device point sprites: an array in hardware mode holds one vertex a sprite
// and is drawn as a point list; any other array gets the base class's quads.
#include <cstring>

#include "qxDx8Classes.h"
#include "qxDx8RenderStateCache.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxReport.h"
#include "qxVertexArray.h"

using namespace d3d8;

namespace {

// Render states come back as raw bits, so the float is copied out, not converted.
float floatOf(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

// Sends the sizes and attenuation kept so far to the new context, so they may be set before a
// context exists. The maximum size goes the other way: it is read from the device, and the old
// value stays if that fails.
void qxDxPointSpriteExt::setVisualContext(qxVisualContext* context)
{
    qxPointSpriteExt::setVisualContext(context);
    // The context holds its extensions: no count back to it.
    _context = dynamic_cast<qxDxVisualContext*>(context);
    if (!_context)
        return;
    qxDx8RenderStateCache& states = _context->renderStates();
    states.setFloat(D3DRS_POINTSIZE, _spriteSize);
    states.setFloat(D3DRS_POINTSIZE_MIN, _minSize);
    DWORD most = 0;
    if (_context->getDxDevice() && _context->getDxDevice()->GetRenderState(D3DRS_POINTSIZE_MAX, &most) == D3D_OK)
        _maxSize = floatOf(most);
    states.setFloat(D3DRS_POINTSCALE_A, _attenuation.x);
    states.setFloat(D3DRS_POINTSCALE_B, _attenuation.y);
    states.setFloat(D3DRS_POINTSCALE_C, _attenuation.z);
    // Without caps the limit counts as 0, meaning no large points in hardware. The software path
    // also needs a mixed device, the only kind that can switch vertex processing while running.
    const float maxPointSize = _context->_deviceCaps ? _context->getDxDeviceCaps().MaxPointSize : 0.0f;
    _useSwVertexProcessing = (_context->_deviceFlags & D3DCREATE_MIXED_VERTEXPROCESSING) && maxPointSize <= 1.0f;
    // When the context changes in the middle of sprite drawing, the new one must get the sprite
    // states and have its own settings saved.
    if (_inSpriteMode) {
        beginSoftwareSprites();
    } else {
        states.set(D3DRS_POINTSPRITEENABLE, 0);
        states.set(D3DRS_POINTSCALEENABLE, 0);
    }
}

bool qxDxPointSpriteExt::reservedSpriteQuery(const uint32_t* format)
{
    // Device points carry no texture sets (the sprite spans the texture) and
    // one size for all; a mixed device whose hardware draws no large points
    // would draw them in software anyway.
    return _context && format && (*format & 0x300000u) == 0 && (*format & 0xF0000u) == 0 && !_useSwVertexProcessing;
}

// The mode follows from the held array's usage flag and is not stored, so holding another array
// can change it.
bool qxDxPointSpriteExt::inHardwareMode()
{
    return _vertexArray && (_vertexArray->getUsage() & QX_GFX_USAGE_POINT_SPRITES) != 0;
}

uint32_t qxDxPointSpriteExt::createQuadVertexArray(qxVertexArray* array, const uint32_t* format, uint32_t count,
                                                   uint32_t usage)
{
    holdVertexArray(array);
    // The point-sprite flag is removed for quads; otherwise inHardwareMode would treat the quad
    // array as one vertex a sprite, and the index in the accessors would hit the wrong vertices.
    if (!reservedSpriteQuery(format))
        return qxPointSpriteExt::createQuadVertexArray(array, format, count, usage & ~uint32_t(QX_GFX_USAGE_POINT_SPRITES));
    if (!array || count == 0) {
        qxReportError("qxDxPointSpriteExt: %u sprites cannot be held in that array", count);
        return 0;
    }
    return array->configure(*format, count, usage | QX_GFX_USAGE_POINT_SPRITES, _context);
}

void qxDxPointSpriteExt::beginSoftwareSprites()
{
    // Takes the array the context is about to draw. This has to come before the mode test, which
    // looks at the held array.
    if (_context)
        holdVertexArray(_context->getVertexStream());
    if (!inHardwareMode()) {
        qxPointSpriteExt::beginSoftwareSprites();
        return;
    }
    if (_useSwVertexProcessing) {
        _swVertexProcessingWasEnabled = _context->getSoftwareVertexProcessing();
        _context->setSoftwareVertexProcessing(true);
    }
    // Saved before it is changed, for endSoftwareSprites to restore. Begin and end must come in
    // pairs: a second begin would save the state already switched off.
    _cullWasEnabled = _context->getCullingEnabled();
    _context->setCullingEnabled(false);
    _context->renderStates().set(D3DRS_POINTSPRITEENABLE, 1);
    // The end tests the size space again before switching scaling off, so the space must not
    // change in between.
    if (_spriteSizeSpace == QX_GFX_SPRITE_SIZE_WORLD_COORDINATE)
        _context->renderStates().set(D3DRS_POINTSCALEENABLE, 1);
    _inSpriteMode = true;
}

void qxDxPointSpriteExt::endSoftwareSprites()
{
    if (!inHardwareMode()) {
        qxPointSpriteExt::endSoftwareSprites();
        return;
    }
    // An end without a begin does nothing, since the saved settings would be stale.
    if (!_context || !_inSpriteMode)
        return;
    if (_useSwVertexProcessing)
        _context->setSoftwareVertexProcessing(_swVertexProcessingWasEnabled);
    _context->setCullingEnabled(_cullWasEnabled);
    _context->renderStates().set(D3DRS_POINTSPRITEENABLE, 0);
    if (_spriteSizeSpace == QX_GFX_SPRITE_SIZE_WORLD_COORDINATE)
        _context->renderStates().set(D3DRS_POINTSCALEENABLE, 0);
    _inSpriteMode = false;
}

// No quads are built in hardware mode; the sprites are drawn at once as a point list starting at
// vertex first.
qxResult qxDxPointSpriteExt::buildSpriteQuads(uint32_t count, uint32_t first)
{
    if (!inHardwareMode())
        return qxPointSpriteExt::buildSpriteQuads(count, first);
    // Added in 64 bits, because a 32-bit sum could wrap and pass the test. With 100 sprites held,
    // first 90 and count 10 pass, while count 11 fails.
    if (uint64_t(first) + count > _vertexArray->getVertexCount()) {
        qxReportError("qxDxPointSpriteExt: sprites %u to %u lie past the %u sprites held", first, first + count,
                      _vertexArray->getVertexCount());
        return kFailure;
    }
    return _context ? _context->drawPrimitives(QX_GFX_DRAW_POINTS, int(count), int(first)) : kFailure;
}

void qxDxPointSpriteExt::setSpriteSizeValue(float size)
{
    _spriteSize = size;
    if (_context)
        _context->renderStates().setFloat(D3DRS_POINTSIZE, size);
}

// In hardware mode the sprite index is the vertex index, so this and the other position and colour
// accessors go straight to the array. Otherwise the base class does the work for its quads.
void qxDxPointSpriteExt::setSpritePosition(uint32_t i, const qxVec3f& centre)
{
    if (inHardwareMode())
        _vertexArray->setPosition(i, centre);
    else
        qxPointSpriteExt::setSpritePosition(i, centre);
}

void qxDxPointSpriteExt::getSpritePosition(uint32_t i, qxVec3f* out)
{
    if (inHardwareMode())
        _vertexArray->getPosition(i, out);
    else
        qxPointSpriteExt::getSpritePosition(i, out);
}

void qxDxPointSpriteExt::setSpriteColor(uint32_t i, const qxVec4f& colour)
{
    if (inHardwareMode())
        _vertexArray->setColor(i, colour);
    else
        qxPointSpriteExt::setSpriteColor(i, colour);
}

void qxDxPointSpriteExt::setSpriteColorPacked(uint32_t i, uint32_t rgba)
{
    if (inHardwareMode())
        _vertexArray->setColorPacked(i, rgba);
    else
        qxPointSpriteExt::setSpriteColorPacked(i, rgba);
}

void qxDxPointSpriteExt::getSpriteColor(uint32_t i, qxVec4f* out)
{
    if (inHardwareMode())
        _vertexArray->getColor(i, out);
    else
        qxPointSpriteExt::getSpriteColor(i, out);
}

uint32_t qxDxPointSpriteExt::getSpriteColorPacked(uint32_t i)
{
    return inHardwareMode() ? _vertexArray->getColorPacked(i) : qxPointSpriteExt::getSpriteColorPacked(i);
}

// Kept even without a context; setVisualContext sends it later.
void qxDxPointSpriteExt::setMinSize(float size)
{
    _minSize = size;
    if (_context)
        _context->renderStates().setFloat(D3DRS_POINTSIZE_MIN, size);
}

float qxDxPointSpriteExt::getMinSize() { return _minSize; }

void qxDxPointSpriteExt::setMaxSize(float size)
{
    _maxSize = size;
    if (_context)
        _context->renderStates().setFloat(D3DRS_POINTSIZE_MAX, size);
}

float qxDxPointSpriteExt::getMaxSize() { return _maxSize; }

// The factors weigh a constant, the distance and its square, and take effect only while point
// scaling is on. With only c set, the size on screen falls in proportion to the distance.
void qxDxPointSpriteExt::setAttenuation(float a, float b, float c)
{
    _attenuation.set(a, b, c);
    if (!_context)
        return;
    _context->renderStates().setFloat(D3DRS_POINTSCALE_A, a);
    _context->renderStates().setFloat(D3DRS_POINTSCALE_B, b);
    _context->renderStates().setFloat(D3DRS_POINTSCALE_C, c);
}

// The output needs room for three floats; a null pointer is ignored.
void qxDxPointSpriteExt::getAttenuation(float* out3)
{
    if (out3)
        out3[0] = _attenuation.x, out3[1] = _attenuation.y, out3[2] = _attenuation.z;
}

void qxDxPointSpriteExt::destruct()
{
    // Not counted: the field must not release the context.
    _context = nullptr;
    qxPointSpriteExt::destruct();
}
