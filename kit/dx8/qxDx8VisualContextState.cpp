// Render-state and fog setters: the base stores its copy, the back end keeps
// the value it applies (a disable flag forces a switch off) and hands the
// device value to the render-state cache, which sends it once before the
// next draw when it changed.
#include "qxDx8VisualContext.h"

#include "qxDx8Classes.h"
#include "qxDx8DeviceSetup.h"
#include "qxDx8RenderStateCache.h"
#include "qxGfxEnums.h"
#include "qxRegistry.h"

using namespace d3d8;

namespace {
// Combines the caller's wish with the kit-wide disable flag: a true request becomes false while
// the flag is set, and a false request stays false.
bool allowed(bool wanted, int flag)
{
    return wanted && !qxVisualContext::isStateDisabled(flag);
}
} // namespace

// Keeps two values: the base gets the caller's wish, while _lightingEnabled holds what is really
// applied. With the lighting disable flag set, a call with true leaves the base told true and this
// field false.
void qxDxVisualContext::setLightingEnabled(bool enabled)
{
    qxVisualContext::setLightingEnabled(enabled);
    _lightingEnabled = allowed(enabled, QX_GFX_DISABLE_LIGHTING);
    // Lighting takes bit 0 of the fixed-function key. It is cleared before it is set, so the fog
    // bits 24 to 26 in the same word survive.
    _fixedFunctionState = (_fixedFunctionState & ~1u) | (_lightingEnabled ? 1u : 0u);
    _dirtyFlags |= DIRTY_LIGHTING_STATE;
    // The pre-draw flush applies it.
    renderStates().set(D3DRS_LIGHTING, _lightingEnabled ? 1 : 0);
}

// Returns the applied value, so it can answer false after setLightingEnabled(true) when the
// disable flag is set.
bool qxDxVisualContext::getLightingEnabled() { return _lightingEnabled; }

// Dithering has no disable flag here, so the request is stored and sent unchanged.
// resendRenderState also calls this for back buffers of low colour depth.
void qxDxVisualContext::setDitherEnabled(bool enabled)
{
    qxVisualContext::setDitherEnabled(enabled);
    _ditherState = enabled;
    renderStates().set(D3DRS_DITHERENABLE, enabled ? 1 : 0);
}

void qxDxVisualContext::setBlendingEnabled(bool enabled)
{
    qxVisualContext::setBlendingEnabled(enabled);
    _blendingEnabled = allowed(enabled, QX_GFX_DISABLE_BLENDING);
    renderStates().set(D3DRS_ALPHABLENDENABLE, _blendingEnabled ? 1 : 0);
}

bool qxDxVisualContext::getBlendingEnabled() { return _blendingEnabled; }

// The field keeps the kit's factor and only the cache gets the Direct3D one. getBlendSourceFactor
// and resendRenderState depend on that, since the latter translates the field again.
void qxDxVisualContext::setBlendSourceFactor(int factor)
{
    qxVisualContext::setBlendSourceFactor(factor);
    _srcBlendMode = factor;
    renderStates().set(D3DRS_SRCBLEND, qxDx8::blendFactor(factor));
}

int qxDxVisualContext::getBlendSourceFactor() { return _srcBlendMode; }

void qxDxVisualContext::setBlendDestinationFactor(int factor)
{
    qxVisualContext::setBlendDestinationFactor(factor);
    _destBlendMode = factor;
    renderStates().set(D3DRS_DESTBLEND, qxDx8::blendFactor(factor));
}

int qxDxVisualContext::getBlendDestinationFactor() { return _destBlendMode; }

// Sets both factors together and writes the same two fields as the single setters, so the separate
// getters stay correct whichever way the factors were set.
void qxDxVisualContext::setBlendFunction(int source, int destination)
{
    qxVisualContext::setBlendFunction(source, destination);
    _srcBlendMode = source;
    _destBlendMode = destination;
    renderStates().set(D3DRS_SRCBLEND, qxDx8::blendFactor(source));
    renderStates().set(D3DRS_DESTBLEND, qxDx8::blendFactor(destination));
}

void qxDxVisualContext::setStencilEnabled(bool enabled)
{
    qxVisualContext::setStencilEnabled(enabled);
    _stencilState = enabled;
    renderStates().set(D3DRS_STENCILENABLE, enabled ? 1 : 0);
}

bool qxDxVisualContext::getStencilEnabled() { return _stencilState; }

// The reference is kept unsigned because the device takes a DWORD. The getter casts it back, so a
// negative value survives the round trip.
void qxDxVisualContext::setStencilReference(int reference)
{
    qxVisualContext::setStencilReference(reference);
    _stencilRefVal = static_cast<uint32_t>(reference);
    renderStates().set(D3DRS_STENCILREF, _stencilRefVal);
}

int qxDxVisualContext::getStencilReference() { return static_cast<int>(_stencilRefVal); }

void qxDxVisualContext::setStencilFunction(int function)
{
    qxVisualContext::setStencilFunction(function);
    _stencilFunc = static_cast<uint32_t>(function);
    renderStates().set(D3DRS_STENCILFUNC, qxDx8::compareFunction(function));
}

int qxDxVisualContext::getStencilFunction() { return static_cast<int>(_stencilFunc); }

// Mind the argument order: stencil failed, both tests passed, depth failed. The fields SF, ZP and
// ZF follow it, and each goes to its own device state; swapping two would compile without a
// warning.
void qxDxVisualContext::setStencilOperations(int stencilFail, int bothPass, int depthFail)
{
    qxVisualContext::setStencilOperations(stencilFail, bothPass, depthFail);
    _stencilOpSF = static_cast<uint32_t>(stencilFail);
    _stencilOpZP = static_cast<uint32_t>(bothPass);
    _stencilOpZF = static_cast<uint32_t>(depthFail);
    renderStates().set(D3DRS_STENCILFAIL, qxDx8::stencilOperation(stencilFail));
    renderStates().set(D3DRS_STENCILPASS, qxDx8::stencilOperation(bothPass));
    renderStates().set(D3DRS_STENCILZFAIL, qxDx8::stencilOperation(depthFail));
}

void qxDxVisualContext::getStencilOperations(int& stencilFail, int& bothPass, int& depthFail)
{
    stencilFail = static_cast<int>(_stencilOpSF);
    bothPass = static_cast<int>(_stencilOpZP);
    depthFail = static_cast<int>(_stencilOpZF);
}

// This mask goes to D3DRS_STENCILMASK, which Direct3D applies to the reference and the stored
// value when comparing. Writes are limited separately by setStencilWriteMask.
void qxDxVisualContext::setStencilMask(uint32_t mask)
{
    qxVisualContext::setStencilMask(mask);
    _stencilRMask = mask;
    renderStates().set(D3DRS_STENCILMASK, mask);
}

uint32_t qxDxVisualContext::getStencilMask() { return _stencilRMask; }

void qxDxVisualContext::setStencilWriteMask(uint32_t mask)
{
    qxVisualContext::setStencilWriteMask(mask);
    _stencilWMask = mask;
    renderStates().set(D3DRS_STENCILWRITEMASK, mask);
}

uint32_t qxDxVisualContext::getStencilWriteMask() { return _stencilWMask; }

// Resets the groups of state chosen by bits. The shared part runs first, then the fields that live
// in this back end are brought to their defaults.
void qxDxVisualContext::setDefaultState(int bits)
{
    applyDefaultState(bits);
    if (bits & QX_GFX_DEFAULT_STATE_MODES) {
        // The decal extension switched off (its offset back to none).
        if (auto* decal = dynamic_cast<qxDx8DecalExt*>(getExtension("qxDecalExt")))
            decal->setDecalOffset(0);
    }
    // These per-unit fields describe texture coordinates and matrices: coordinates come from the
    // vertices again and no texture matrix is in force. The loop covers the eight texture units.
    if (bits & QX_GFX_DEFAULT_STATE_TEXTURE)
        for (int u = 0; u < 8; ++u) {
            _texCoordSource[u] = QX_GFX_TEXTURE_COORD_SOURCE_VERTEX;
            _textureTransformFlags[u] = AUTO_UPDATE;
            _textureMatrixEnabled[u] = false;
            _textureTransformCount[u] = 0;
        }
}

void qxDxVisualContext::setAlphaTestEnabled(bool enabled)
{
    qxVisualContext::setAlphaTestEnabled(enabled);
    _alphaTestEnabled = allowed(enabled, QX_GFX_DISABLE_ALPHATEST);
    renderStates().set(D3DRS_ALPHATESTENABLE, _alphaTestEnabled ? 1 : 0);
}

bool qxDxVisualContext::getAlphaTestEnabled() { return _alphaTestEnabled; }

void qxDxVisualContext::setAlphaFunction(int function)
{
    qxVisualContext::setAlphaFunction(function);
    _alphaFunc = function;
    renderStates().set(D3DRS_ALPHAFUNC, qxDx8::compareFunction(function));
}

int qxDxVisualContext::getAlphaFunction() { return _alphaFunc; }

// Expects a reference from 0 to 1, since nothing here clamps it. The float is kept as given, so
// the getter returns the exact value and not the rounded device one.
void qxDxVisualContext::setAlphaReference(float reference)
{
    qxVisualContext::setAlphaReference(reference);
    _alphaRefValue = reference;
    // Scales to the 0 to 255 range of the device and cuts off the fraction: 0.5 gives 127.5 and is
    // sent as 127, 1.0 is sent as 255. resendRenderState must use the same formula.
    renderStates().set(D3DRS_ALPHAREF, static_cast<DWORD>(static_cast<int>(reference * 255.0f)));
}

float qxDxVisualContext::getAlphaReference() { return _alphaRefValue; }

void qxDxVisualContext::setClippingEnabled(bool enabled)
{
    qxVisualContext::setClippingEnabled(enabled);
    _viewportClipEnabled = allowed(enabled, QX_GFX_DISABLE_CLIPPING);
    renderStates().set(D3DRS_CLIPPING, _viewportClipEnabled ? 1 : 0);
}

bool qxDxVisualContext::getClippingEnabled() { return _viewportClipEnabled; }

void qxDxVisualContext::setColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    qxVisualContext::setColorWriteMask(red, green, blue, alpha);
    _colorMaskR = red;
    _colorMaskG = green;
    _colorMaskB = blue;
    _colorMaskA = alpha;
    // One bit a channel, as Direct3D lays them out: red 1, green 2, blue 4, alpha 8. Writing red
    // and alpha only gives 1 | 8 = 9.
    renderStates().set(D3DRS_COLORWRITEENABLE, (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) |
                                                   (alpha ? 8u : 0u));
}

void qxDxVisualContext::getColorWriteMask(bool& red, bool& green, bool& blue, bool& alpha)
{
    red = _colorMaskR;
    green = _colorMaskG;
    blue = _colorMaskB;
    alpha = _colorMaskA;
}

void qxDxVisualContext::setShadingMode(int mode)
{
    qxVisualContext::setShadingMode(mode);
    _shadingMode = mode;
    renderStates().set(D3DRS_SHADEMODE, qxDx8::shadeMode(mode));
}

int qxDxVisualContext::getShadingMode() { return _shadingMode; }

// Direct3D has one state for both the switch and the face, so the stored face mode is combined
// with the applied switch here.
void qxDxVisualContext::setCullingEnabled(bool enabled)
{
    qxVisualContext::setCullingEnabled(enabled);
    _cullFaceEnabled = allowed(enabled, QX_GFX_DISABLE_CULLFACE);
    renderStates().set(D3DRS_CULLMODE, qxDx8::cullMode(_cullFaceEnabled, _cullFaceMode));
}

bool qxDxVisualContext::getCullingEnabled() { return _cullFaceEnabled; }

void qxDxVisualContext::setCullFaceMode(int mode)
{
    qxVisualContext::setCullFaceMode(mode);
    _cullFaceMode = mode;
    // While culling is off, only the field changes. Sending the mode now would switch culling on
    // in the device; setCullingEnabled picks the stored mode up later.
    if (_cullFaceEnabled)
        renderStates().set(D3DRS_CULLMODE, qxDx8::cullMode(true, mode));
}

int qxDxVisualContext::getCullFaceMode() { return _cullFaceMode; }

// Sends 0 or 1 for the depth test after the disable flag is applied. The write switch is a
// separate state, set by setDepthWriteEnabled.
void qxDxVisualContext::setDepthTestEnabled(bool enabled)
{
    qxVisualContext::setDepthTestEnabled(enabled);
    _depthTestEnabled = allowed(enabled, QX_GFX_DISABLE_DEPTHTEST);
    renderStates().set(D3DRS_ZENABLE, _depthTestEnabled ? 1 : 0);
}

bool qxDxVisualContext::getDepthTestEnabled() { return _depthTestEnabled; }

void qxDxVisualContext::setDepthFunction(int function)
{
    qxVisualContext::setDepthFunction(function);
    _depthTestFunc = function;
    renderStates().set(D3DRS_ZFUNC, qxDx8::compareFunction(function));
}

int qxDxVisualContext::getDepthFunction() { return _depthTestFunc; }

void qxDxVisualContext::setDepthWriteEnabled(bool enabled)
{
    qxVisualContext::setDepthWriteEnabled(enabled);
    _depthWriteEnabled = enabled;
    renderStates().set(D3DRS_ZWRITEENABLE, enabled ? 1 : 0);
}

bool qxDxVisualContext::getDepthWriteEnabled() { return _depthWriteEnabled; }

void qxDxVisualContext::setRenderMode(int mode)
{
    qxVisualContext::setRenderMode(mode);
    _fillMode = mode;
    renderStates().set(D3DRS_FILLMODE, qxDx8::fillMode(mode));
}

int qxDxVisualContext::getRenderMode() { return _fillMode; }

// Sends the kept values to the cache again, translating the kit's values as the setters do. It
// uses the back end's fields, so switches forced off by a disable flag stay off. Fog has its own
// path in restoreFog.
void qxDxVisualContext::resendRenderState()
{
    qxDx8RenderStateCache& rs = renderStates();
    rs.set(D3DRS_ALPHATESTENABLE, _alphaTestEnabled ? 1 : 0);
    rs.set(D3DRS_ALPHAFUNC, qxDx8::compareFunction(_alphaFunc));
    rs.set(D3DRS_ALPHAREF, static_cast<DWORD>(static_cast<int>(_alphaRefValue * 255.0f)));
    rs.set(D3DRS_SHADEMODE, qxDx8::shadeMode(_shadingMode));
    rs.set(D3DRS_CULLMODE, qxDx8::cullMode(_cullFaceEnabled, _cullFaceMode));
    rs.set(D3DRS_ZENABLE, _depthTestEnabled ? 1 : 0);
    rs.set(D3DRS_ZFUNC, qxDx8::compareFunction(_depthTestFunc));
    rs.set(D3DRS_FILLMODE, qxDx8::fillMode(_fillMode));
    rs.set(D3DRS_ALPHABLENDENABLE, _blendingEnabled ? 1 : 0);
    rs.set(D3DRS_SRCBLEND, qxDx8::blendFactor(_srcBlendMode));
    rs.set(D3DRS_DESTBLEND, qxDx8::blendFactor(_destBlendMode));
    rs.set(D3DRS_STENCILENABLE, _stencilState ? 1 : 0);
    // The casts only undo the unsigned storage of setStencilOperations. The order here is fail,
    // depth fail, pass, which differs from that method's arguments.
    rs.set(D3DRS_STENCILFAIL, qxDx8::stencilOperation(static_cast<int>(_stencilOpSF)));
    rs.set(D3DRS_STENCILZFAIL, qxDx8::stencilOperation(static_cast<int>(_stencilOpZF)));
    rs.set(D3DRS_STENCILPASS, qxDx8::stencilOperation(static_cast<int>(_stencilOpZP)));
    rs.set(D3DRS_STENCILFUNC, qxDx8::compareFunction(static_cast<int>(_stencilFunc)));
    rs.set(D3DRS_STENCILREF, _stencilRefVal);
    rs.set(D3DRS_STENCILMASK, _stencilRMask);
    rs.set(D3DRS_STENCILWRITEMASK, _stencilWMask);
    rs.set(D3DRS_LIGHTING, _lightingEnabled ? 1 : 0);
    // Normalisation belongs to the lighting code; its key is read here.
    bool wanted = rs.get(D3DRS_NORMALIZENORMALS) != 0;
    // The value now in the cache is handed in both as the starting value and as the default, so
    // the setting overrides a choice the lighting code has already made.
    qxRegistryGetBool(qxGetCoreRegistry(), 4, "normalizeNormals", &wanted, wanted, false);
    rs.set(D3DRS_NORMALIZENORMALS, wanted ? 1 : 0);
    // A back buffer of fewer than 24 colour bits, such as a 16-bit one, gets dithering switched
    // on. It goes through the setter so that the base and _ditherState agree; deeper buffers leave
    // dithering as it was.
    if (qxDxRenderDestination* back = getRenderDestinationRecord(_backRenderDestinationHandle))
        if (back->colorBits < 24)
            setDitherEnabled(true);
}

// ---------------------------------------------------------------- fog

void qxDxVisualContext::setFogEnabled(bool enabled)
{
    qxVisualContext::setFogEnabled(enabled);
    // The applied value goes into three places that must agree: this field, bit 24 of the
    // fixed-function key and the device state.
    _fogEnable = allowed(enabled, QX_GFX_DISABLE_FOG);
    _fixedFunctionState = (_fixedFunctionState & ~(1u << 24)) | (_fogEnable ? 1u << 24 : 0u);
    _dirtyFlags |= DIRTY_FOG;
    renderStates().set(D3DRS_FOGENABLE, _fogEnable ? 1 : 0);
}

bool qxDxVisualContext::getFogEnabled() { return _fogEnable; }

void qxDxVisualContext::setFogDensity(float density)
{
    qxVisualContext::setFogDensity(density);
    _fogDensity = density;
    // Direct3D reads this state as the bit pattern of a float, hence setFloat. Passing the float
    // to set would turn 0.5 into the integer 0.
    renderStates().setFloat(D3DRS_FOGDENSITY, density);
}

float qxDxVisualContext::getFogDensity() { return _fogDensity; }

void qxDxVisualContext::setFogMode(int mode)
{
    qxVisualContext::setFogMode(mode);
    _fogMode = mode;
    // The mode takes bits 25 and 26, just above the fog switch. For mode 2 this puts in 2 << 25,
    // or 0x04000000. The mask with 3 keeps a larger value from spilling into higher bits.
    _fixedFunctionState = (_fixedFunctionState & ~(3u << 25)) | ((static_cast<uint32_t>(mode) & 3u) << 25);
    _dirtyFlags |= DIRTY_FOG;
    renderStates().set(D3DRS_FOGVERTEXMODE, qxDx8::fogMode(mode));
}

int qxDxVisualContext::getFogMode() { return _fogMode; }

// The four floats are kept for getFogColor and restoreFog, while the device gets them packed into
// a single DWORD.
void qxDxVisualContext::setFogColor(const qxVec4f& color)
{
    qxVisualContext::setFogColor(color);
    _fogColor = color;
    renderStates().set(D3DRS_FOGCOLOR, qxDx8::packColour(color.x, color.y, color.z, color.w));
}

void qxDxVisualContext::getFogColor(qxVec4f& color) { color = _fogColor; }

void qxDxVisualContext::setFogStart(float start)
{
    qxVisualContext::setFogStart(start);
    _fogNear = start;
    renderStates().setFloat(D3DRS_FOGSTART, start);
}

float qxDxVisualContext::getFogStart() { return _fogNear; }

void qxDxVisualContext::setFogEnd(float end)
{
    qxVisualContext::setFogEnd(end);
    _fogFar = end;
    renderStates().setFloat(D3DRS_FOGEND, end);
}

float qxDxVisualContext::getFogEnd() { return _fogFar; }

// Sends the fog state again by running the kept values through the ordinary setters, which also
// marks DIRTY_FOG. A switch already forced off stays off, and handing the fields to their own
// setters just stores the same values.
void qxDxVisualContext::restoreFog()
{
    setFogEnabled(_fogEnable);
    setFogMode(_fogMode);
    setFogDensity(_fogDensity);
    setFogColor(_fogColor);
    setFogStart(_fogNear);
    setFogEnd(_fogFar);
}
