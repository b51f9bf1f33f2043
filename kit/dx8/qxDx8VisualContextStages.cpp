// Texture units and stages: the kit's combine setup per unit, translated into
// Direct3D texture-stage states by the pre-draw validation, or raw stage
// values sent as given in the fixed-function pipeline mode.
#include <algorithm>

#include "qxDx8RenderStateCache.h"
#include "qxDx8VisualContext.h"
#include "qxMathTypes.h"
#include "qxGfxEnums.h"
#include "qxRegistry.h"
#include "qxReport.h"

using namespace d3d8;

// Per-unit store behind the stage setters, indexed by unit first. colourArgs and alphaArgs hold a
// kit argument in the low 16 bits with modifier flags above it. dx holds nine raw Direct3D values
// in the order of kDxStageState.
struct qxDxStageSetup {
    uint32_t colourArgs[8][2];
    uint32_t alphaArgs[8][2];
    uint32_t dx[8][9];
};

namespace {

constexpr int kUnits = 8;
constexpr int kGfxSection = 4; // the GFX section of the kit's settings
// The kit's stage functions, in order, as Direct3D operations.
constexpr DWORD kOperationOf[25] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 18, 20, 12, 14, 15, 17, 19, 21, 22, 23,
                                    24, 25, 26};
// The raw stage values in their kit order.
constexpr D3DTEXTURESTAGESTATETYPE kDxStageState[9] = {
    D3DTSS_COLOROP, D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_RESULTARG};
// These flags lie above the low 16 bits, so one word carries both an argument and its modifiers.
constexpr uint32_t kAlphaReplicate = 0x10000, kComplement = 0x20000;
constexpr int kConstantColour = 4; // the argument after TEXTURE
constexpr int kDisable = QX_MULTITEXTURE_STAGE_DISABLE, kCombine1 = QX_MULTITEXTURE_STAGE_COMBINE1,
              kCombine2 = QX_MULTITEXTURE_STAGE_COMBINE2;
constexpr int kColour = QX_MULTITEXTURE_FUNCTION_TYPE_COLOR, kAlpha = QX_MULTITEXTURE_FUNCTION_TYPE_ALPHA;
// Stage functions: SELECTARG1 0, SELECTARG2 1, MODULATE 2, ..., ADD 5.
constexpr int kFunctionModulate = 2, kFunctionAdd = 5, kFunctionCount = 25;

// The low half picks the source and the flags are OR-ed on top: 0x20004 becomes D3DTA_TFACTOR |
// D3DTA_COMPLEMENT. A value without a case, the previous stage's output among them, becomes
// D3DTA_CURRENT.
DWORD argumentOf(uint32_t v)
{
    DWORD a = D3DTA_CURRENT;
    switch (int(v & 0xFFFF)) {
    case QX_MULTITEXTURE_ARGUMENT_DIFFUSE: a = D3DTA_DIFFUSE; break;
    case QX_MULTITEXTURE_ARGUMENT_SPECULAR: a = D3DTA_SPECULAR; break;
    case QX_MULTITEXTURE_ARGUMENT_TEXTURE: a = D3DTA_TEXTURE; break;
    case kConstantColour: a = D3DTA_TFACTOR; break;
    default: break;
    }
    if (v & kAlphaReplicate)
        a |= D3DTA_ALPHAREPLICATE;
    if (v & kComplement)
        a |= D3DTA_COMPLEMENT;
    return a;
}

// Gives the generation flag for the high word of D3DTSS_TEXCOORDINDEX, which the caller ORs with a
// coordinate set in the low word. Zero means the vertex's own coordinates are used.
DWORD generationOf(int source)
{
    switch (source) {
    case QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_POSITION: return D3DTSS_TCI_CAMERASPACEPOSITION;
    case QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP:
    case QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_NORMAL: return D3DTSS_TCI_CAMERASPACENORMAL;
    case QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_REFLECTION_VEC: return D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
    default: return 0;
    }
}

bool gfxBoolSetting(const char* name, bool defaultValue, bool store)
{
    // Starts at the default, so a lookup that leaves v untouched still returns a defined value.
    bool v = defaultValue;
    qxRegistryGetBool(qxGetCoreRegistry(), kGfxSection, name, &v, defaultValue, store);
    return v;
}

int gfxIntSetting(const char* name, int defaultValue, bool store)
{
    int v = defaultValue;
    qxRegistryGetInt(qxGetCoreRegistry(), kGfxSection, name, &v, defaultValue, store);
    return v;
}

} // namespace

// Gate for the unit setters. The limit is the smaller of kUnits and _maxTexBlendStage, with zero
// or less counted as eight: at a limit of 4, unit 3 passes and unit 4 is refused. It also fails
// while _stages is null, so setters do nothing before initializeStages or after releaseStages. The
// getters test against kUnits instead and report nothing.
bool qxDxVisualContext::stageUnitOk(int unit, const char* what)
{
    const int stages = std::min(kUnits, _maxTexBlendStage > 0 ? int(_maxTexBlendStage) : kUnits);
    if (unit >= 0 && unit < stages && _stages)
        return true;
    qxReportError("qxDxVisualContext::%s: texture unit %d outside the device's %d stages", what, unit, stages);
    return false;
}

// Must run before the setters. It only fills memory; the device receives these values later,
// through restoreStageState and the validate methods.
void qxDxVisualContext::initializeStages()
{
    _stages = new qxDxStageSetup{};
    // Both pointers look into the block owned by _stages, so they must never be freed and are
    // cleared together with it.
    _texColorArgs = _stages->colourArgs;
    _texAlphaArgs = _stages->alphaArgs;
    const int anisotropy = gfxIntSetting("maxAnisotropy", 1, false);
    for (int u = 0; u < kUnits; ++u) {
        _texEnable[u] = false;
        _texColorStageType[u] = _texAlphaStageType[u] = kDisable;
        _texColorStageFunc[u] = _texAlphaStageFunc[u] = kFunctionModulate;
        _stages->colourArgs[u][0] = _stages->alphaArgs[u][0] = QX_MULTITEXTURE_ARGUMENT_TEXTURE;
        _stages->colourArgs[u][1] = _stages->alphaArgs[u][1] = QX_MULTITEXTURE_ARGUMENT_PREV_STAGE_OUTPUT;
        _texCoordIndex[u] = 0;
        _maxAnisotropy[u] = anisotropy;
        // Listed in kDxStageState order. Unit 0 modulates texture with current colour and takes
        // alpha from the texture; the other units are disabled, so a fixed-function validation
        // with these values stops after unit 1.
        const uint32_t first[9] = {u == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE,
                                   D3DTA_CURRENT,
                                   D3DTA_TEXTURE,
                                   D3DTA_CURRENT,
                                   u == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE,
                                   D3DTA_CURRENT,
                                   D3DTA_TEXTURE,
                                   D3DTA_CURRENT,
                                   D3DTA_CURRENT};
        std::copy(first, first + 9, _stages->dx[u]);
    }
    _pixelPipelineMode = QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT;
    // Provisional limit until restoreStageState reads the device caps.
    _maxTexBlendStage = kUnits;
    _globalVertexColor = 0xFFFFFFFF;
}

void qxDxVisualContext::releaseStages()
{
    delete _stages;
    _stages = nullptr;
    _texColorArgs = _texAlphaArgs = nullptr;
}

void qxDxVisualContext::setTextureStageType(int unit, int which, int type)
{
    if (!stageUnitOk(unit, "setTextureStageType"))
        return;
    if (type < kDisable || type > kCombine2) {
        qxReportError("qxDxVisualContext::setTextureStageType: no stage type %d", type);
        return;
    }
    // Each half is skipped only when the opposite channel is named, so the combined
    // colour-and-alpha value writes both.
    if (which != kAlpha)
        _texColorStageType[unit] = type;
    if (which != kColour)
        _texAlphaStageType[unit] = type;
    // Setters only record and raise a flag. validatePixelPipeline does the device calls, so
    // several changes between draws cost one translation.
    _dirtyFlags |= DIRTY_DEFAULT_PIXEL_PIPELINE;
}

int qxDxVisualContext::getTextureStageType(int unit, int which)
{
    if (unit < 0 || unit >= kUnits)
        return kDisable;
    // The colour half answers for anything but kAlpha, so a combined query does not show an alpha
    // half that differs.
    return which == kAlpha ? _texAlphaStageType[unit] : _texColorStageType[unit];
}

void qxDxVisualContext::setTextureStageFunction(int unit, int which, int function)
{
    if (!stageUnitOk(unit, "setTextureStageFunction"))
        return;
    // The function is an index into kOperationOf, whose 25 entries set this range.
    if (function < 0 || function >= kFunctionCount) {
        qxReportError("qxDxVisualContext::setTextureStageFunction: no stage function %d", function);
        return;
    }
    if (which != kAlpha)
        _texColorStageFunc[unit] = function;
    if (which != kColour)
        _texAlphaStageFunc[unit] = function;
    _dirtyFlags |= DIRTY_DEFAULT_PIXEL_PIPELINE;
}

int qxDxVisualContext::getTextureStageFunction(int unit, int which)
{
    if (unit < 0 || unit >= kUnits)
        return kFunctionModulate;
    return which == kAlpha ? _texAlphaStageFunc[unit] : _texColorStageFunc[unit];
}

// Argument 0 ends up as the stage's ARG1 and argument 1 as its ARG2. For unit 0, argument 1 is
// stored and can be read back, but validatePixelPipeline replaces it with the diffuse or current
// colour.
void qxDxVisualContext::setTextureStageArgument(int unit, int which, int number, int argument)
{
    if (!stageUnitOk(unit, "setTextureStageArgument"))
        return;
    const uint32_t v = uint32_t(argument);
    // The low half may be at most 4 and only the two modifier bits may be set above it. 0x30003
    // passes, while 5 and 0x40002 are refused; -1 turns into 0xFFFFFFFF and fails as well.
    if (number < 0 || number > 1 || (v & 0xFFFF) > uint32_t(kConstantColour) ||
        (v & 0xFFFF0000u & ~(kAlphaReplicate | kComplement))) {
        qxReportError("qxDxVisualContext::setTextureStageArgument: argument %d of value 0x%x refused", number,
                      unsigned(v));
        return;
    }
    if (which != kAlpha)
        _stages->colourArgs[unit][number] = v;
    if (which != kColour)
        _stages->alphaArgs[unit][number] = v;
    _dirtyFlags |= DIRTY_DEFAULT_PIXEL_PIPELINE;
}

// Splits the stored word so that argument | flags gives back what the setter took: 0x20003 yields
// argument 3 and flags 0x20000. Refused input yields zero for both.
void qxDxVisualContext::getTextureStageArgument(int unit, int which, int number, int& argument, int& flags)
{
    argument = flags = 0;
    if (unit < 0 || unit >= kUnits || number < 0 || number > 1 || !_stages)
        return;
    const uint32_t v = which == kAlpha ? _stages->alphaArgs[unit][number] : _stages->colourArgs[unit][number];
    argument = int(v & 0xFFFF);
    flags = int(v & 0xFFFF0000u);
}

// Shorthand over the stage type and function, applied to colour and alpha alike. Replace needs
// only COMBINE1, which selects the first argument, so the stored stage function stays as it was.
// Other functions leave the unit unchanged without a report.
void qxDxVisualContext::setTextureFunction(int unit, int function)
{
    if (!stageUnitOk(unit, "setTextureFunction"))
        return;
    switch (function) {
    case QX_GFX_TEXTURE_FUNCTION_REPLACE:
        setTextureStageType(unit, QX_MULTITEXTURE_FUNCTION_TYPE_COLOR_AND_ALPHA, kCombine1);
        break;
    case QX_GFX_TEXTURE_FUNCTION_MODULATE:
    case QX_GFX_TEXTURE_FUNCTION_ADD:
        setTextureStageType(unit, QX_MULTITEXTURE_FUNCTION_TYPE_COLOR_AND_ALPHA, kCombine2);
        setTextureStageFunction(unit, QX_MULTITEXTURE_FUNCTION_TYPE_COLOR_AND_ALPHA,
                                function == QX_GFX_TEXTURE_FUNCTION_ADD ? kFunctionAdd : kFunctionModulate);
        break;
    default: break;
    }
}

// Derived from the colour half alone. A COMBINE2 unit with a function other than add reads back as
// modulate, as does a disabled unit.
int qxDxVisualContext::getTextureFunction(int unit)
{
    if (unit < 0 || unit >= kUnits)
        return QX_GFX_TEXTURE_FUNCTION_MODULATE;
    switch (_texColorStageType[unit]) {
    case kCombine1: return QX_GFX_TEXTURE_FUNCTION_REPLACE;
    case kCombine2:
        return _texColorStageFunc[unit] == kFunctionAdd ? QX_GFX_TEXTURE_FUNCTION_ADD : QX_GFX_TEXTURE_FUNCTION_MODULATE;
    default: return QX_GFX_TEXTURE_FUNCTION_MODULATE;
    }
}

void qxDxVisualContext::setTextureCoordSource(int unit, int source, int set)
{
    if (!stageUnitOk(unit, "setTextureCoordSource"))
        return;
    if (source < QX_GFX_TEXTURE_COORD_SOURCE_VERTEX ||
        source > QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_POSITION_WITH_COLOR_PS2) {
        qxReportError("qxDxVisualContext::setTextureCoordSource: no coordinate source %d", source);
        return;
    }
    // A bad set falls back to 0 for vertex coordinates, while for generated sources the clamp
    // below takes the nearest: set 9 becomes 0 with the vertex source but 7 with a camera-space
    // one.
    if (source == QX_GFX_TEXTURE_COORD_SOURCE_VERTEX && (set < 0 || set > 7))
        set = 0;
    _texCoordIndex[unit] = std::clamp(set, 0, 7);
    _texCoordSource[unit] = source;
    _dirtyFlags |= DIRTY_TEXTURE_COORD_SOURCE;
    // The coordinate count of the texture matrix follows the source.
    setTextureMatrixEnabled(unit, getTextureMatrixEnabled(unit));
    // Texture matrix stacks start at index 2, so unit 3 sends stack 5.
    sendMatrixStack(2 + unit);
}

void qxDxVisualContext::getTextureCoordSource(int unit, int& source, int& set)
{
    source = QX_GFX_TEXTURE_COORD_SOURCE_VERTEX;
    set = 0;
    if (unit < 0 || unit >= kUnits)
        return;
    source = _texCoordSource[unit];
    set = _texCoordIndex[unit];
}

// Switches the pipeline and raises the dirty flag that the new mode's validation tests. Calling it
// with the current mode is not a no-op: restoreStageState relies on that to set the mode up again.
void qxDxVisualContext::setPixelPipelineMode(int mode)
{
    IDirect3DDevice8* device = getDxDevice();
    // Compares with the old mode, so _pixelPipelineMode may only be overwritten at the end.
    if (_pixelPipelineMode == QX_GFX_PIXEL_PIPELINE_MODE_SHADER && mode != QX_GFX_PIXEL_PIPELINE_MODE_SHADER &&
        (mode == QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT || mode == QX_GFX_PIXEL_PIPELINE_MODE_DX_FIXED_FUNCTION)) {
        // Leaving the shader pipeline: the stages again, each unit on its own stage.
        if (device)
            device->SetPixelShader(0);
        assignSamplers(nullptr);
    }
    switch (mode) {
    case QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT:
        updateColourEmulation(false);
        // The default pipeline's validation never writes these three states. Without this reset,
        // raw values sent in fixed-function mode would remain in force, for example a RESULTARG
        // that redirects a stage's output.
        if (device)
            for (int u = 0; u < std::min(kUnits, int(_maxTexBlendStage)); ++u)
                for (D3DTEXTURESTAGESTATETYPE s : {D3DTSS_COLORARG0, D3DTSS_ALPHAARG0, D3DTSS_RESULTARG})
                    device->SetTextureStageState(DWORD(u), s, D3DTA_CURRENT);
        _dirtyFlags |= DIRTY_DEFAULT_PIXEL_PIPELINE;
        break;
    case QX_GFX_PIXEL_PIPELINE_MODE_DX_FIXED_FUNCTION:
        updateColourEmulation(true);
        _dirtyFlags |= DIRTY_DX_PIXEL_PIPELINE;
        break;
    case QX_GFX_PIXEL_PIPELINE_MODE_SHADER:
        updateColourEmulation(true);
        _dirtyFlags |= DIRTY_PIXEL_SHADER;
        break;
    default:
        // An unknown mode leaves before the assignment below, so the previous mode stays.
        return;
    }
    _pixelPipelineMode = mode;
}

int qxDxVisualContext::getPixelPipelineMode() { return _pixelPipelineMode; }

// The type is a position in kDxStageState, not a Direct3D constant: 4 means D3DTSS_ALPHAOP. The
// value itself is not checked. It is stored in any pipeline mode but sent only in the
// fixed-function one.
void qxDxVisualContext::setDxTextureStageState(int unit, int type, uint32_t value)
{
    if (!stageUnitOk(unit, "setDxTextureStageState"))
        return;
    if (type < 0 || type >= 9) {
        qxReportError("qxDxVisualContext::setDxTextureStageState: no stage state %d", type);
        return;
    }
    _stages->dx[unit][type] = value;
    _dirtyFlags |= DIRTY_DX_PIXEL_PIPELINE;
}

void qxDxVisualContext::getDxTextureStageState(int unit, int type, uint32_t& value)
{
    value = 0;
    if (unit >= 0 && unit < kUnits && type >= 0 && type < 9 && _stages)
        value = _stages->dx[unit][type];
}

// Swaps red and blue and keeps green and alpha in place: 0x80332211 becomes 0x80112233.
void qxDxVisualContext::setColorPacked(uint32_t rgba)
{
    qxVisualContext::setColorPacked(rgba);
    // Kit order (red in the low byte) to Direct3D's.
    _globalVertexColor = (rgba & 0xFF00FF00u) | (rgba & 0xFF) << 16 | (rgba >> 16 & 0xFF);
    // Under emulation the stages count as coloured and do not read the texture factor, so the
    // material is marked instead. Otherwise the stages must be validated again to send the new
    // factor.
    _dirtyFlags |= _materialVertexColorEmulationState ? DIRTY_MATERIAL : DIRTY_DEFAULT_PIXEL_PIPELINE;
}

void qxDxVisualContext::setColor(const qxVec4f& c)
{
    // Clamping keeps a component from spilling into its neighbour's byte, and adding 0.5 rounds to
    // nearest: 0.5 gives 128 and 1.0 gives 255.
    auto byte = [](float f) { return uint32_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    setColorPacked(byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16 | byte(c.w) << 24);
}

// Sends the stage states for the current mode, and nothing in shader mode. The default result also
// depends on fvf, lighting and the texture enables, yet only the dirty flag triggers it, so a
// change to those must raise the flag. The flags are tested here but not cleared.
void qxDxVisualContext::validatePixelPipeline(uint32_t fvf)
{
    IDirect3DDevice8* device = getDxDevice();
    if (!device || !_stages)
        return;
    const int stages = std::min(kUnits, int(_maxTexBlendStage));
    if (_pixelPipelineMode == QX_GFX_PIXEL_PIPELINE_MODE_DX_FIXED_FUNCTION) {
        if (!(_dirtyFlags & DIRTY_DX_PIXEL_PIPELINE))
            return;
        for (int u = 0; u < stages; ++u) {
            for (int i = 0; i < 9; ++i)
                device->SetTextureStageState(DWORD(u), kDxStageState[i], _stages->dx[u][i]);
            // Direct3D ends the cascade at the first stage whose colour operation is disabled, so
            // later units need no sending. The test follows the inner loop because the disabling
            // value itself must reach the device.
            if (_stages->dx[u][0] == D3DTOP_DISABLE)
                break;
        }
        return;
    }
    if (_pixelPipelineMode != QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT || !(_dirtyFlags & DIRTY_DEFAULT_PIXEL_PIPELINE))
        return;
    const bool coloured = (fvf & D3DFVF_DIFFUSE) != 0 || _materialVertexColorEmulationState;
    // Without lighting or a vertex colour the first stage shows the current colour.
    const bool currentColour = !_lightingEnabled && !coloured;
    // Picks the operation for one half of a unit. An untextured or disabled unit 0 still has to
    // produce a colour: it selects ARG2, loaded below with the texture factor, or is disabled so
    // that the diffuse colour passes through. Elsewhere COMBINE1 ignores the function and COMBINE2
    // looks it up: function 5 gives entry 7, D3DTOP_ADD.
    auto operation = [&](int u, int type, int function) -> DWORD {
        if (u > 0 || (_texEnable[0] && type != kDisable)) {
            if (!_texEnable[u])
                return D3DTOP_DISABLE;
            if (type == kCombine1)
                return D3DTOP_SELECTARG1;
            if (type == kCombine2)
                return kOperationOf[std::clamp(function, 0, kFunctionCount - 1)];
            return D3DTOP_DISABLE;
        }
        return currentColour ? D3DTOP_SELECTARG2 : D3DTOP_DISABLE;
    };
    for (int u = 0; u < stages; ++u) {
        const DWORD colourOp = operation(u, _texColorStageType[u], _texColorStageFunc[u]);
        const DWORD alphaOp = operation(u, _texAlphaStageType[u], _texAlphaStageFunc[u]);
        device->SetTextureStageState(DWORD(u), D3DTSS_COLOROP, colourOp);
        device->SetTextureStageState(DWORD(u), D3DTSS_ALPHAOP, alphaOp);
        DWORD colour2 = argumentOf(_stages->colourArgs[u][1]), alpha2 = argumentOf(_stages->alphaArgs[u][1]);
        // The first unit has no previous stage, so its second argument is always replaced. An
        // unlit mesh without vertex colours thus gets texture times current colour under modulate.
        if (u == 0) {
            if (currentColour) {
                // The device has one texture factor for the whole cascade, so an argument set to
                // kConstantColour on any unit reads this same value.
                renderStates().set(D3DRS_TEXTUREFACTOR, _globalVertexColor);
                colour2 = alpha2 = D3DTA_TFACTOR;
            } else {
                colour2 = alpha2 = D3DTA_DIFFUSE;
            }
        }
        device->SetTextureStageState(DWORD(u), D3DTSS_COLORARG1, argumentOf(_stages->colourArgs[u][0]));
        device->SetTextureStageState(DWORD(u), D3DTSS_COLORARG2, colour2);
        device->SetTextureStageState(DWORD(u), D3DTSS_ALPHAARG1, argumentOf(_stages->alphaArgs[u][0]));
        device->SetTextureStageState(DWORD(u), D3DTSS_ALPHAARG2, alpha2);
        // Checked after sending, so the disabled stage that ends the cascade is on the device.
        // Units beyond it keep their older states.
        if (colourOp == D3DTOP_DISABLE && alphaOp == D3DTOP_DISABLE)
            break;
    }
}

// Maps each stage to a coordinate set. With fixed-function vertex processing the set and the
// generation flag share one word: set 2 with a sphere map gives 0x10002.
void qxDxVisualContext::validateTexCoordIndices(bool fixedFunction)
{
    IDirect3DDevice8* device = getDxDevice();
    if (!device || !(_dirtyFlags & DIRTY_TEXTURE_COORD_SOURCE))
        return;
    const int stages = std::min(kUnits, int(_maxTexBlendStage));
    for (int u = 0; u < stages; ++u) {
        // Outside the fixed function, stage u reads coordinate output u, so sets and sources
        // chosen per unit do not apply.
        if (!fixedFunction) {
            device->SetTextureStageState(DWORD(u), D3DTSS_TEXCOORDINDEX, DWORD(u));
            continue;
        }
        // A negative _currentTexture means no texture, so an enabled unit without one counts as
        // unused.
        if (_texEnable[u] && _currentTexture[u] >= 0) {
            const int source = _texCoordSource[u];
            DWORD index = DWORD(_texCoordIndex[u]) | generationOf(source);
            // This setting drops the generation flag, and the unit falls back to the vertex's own
            // set.
            if (source == QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_POSITION && _disableTexCoordSrcCpos)
                index = DWORD(_texCoordIndex[u]);
            else if (source == QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP && _disableHardwareSphereMapping)
                index = DWORD(_texCoordIndex[u]) | D3DTSS_TCI_CAMERASPACENORMAL;
            device->SetTextureStageState(DWORD(u), D3DTSS_TEXCOORDINDEX, index);
        } else if (_disableUnusedTextureCoords) {
            // Clears a generation flag that an earlier texture may have left on the unused stage.
            device->SetTextureStageState(DWORD(u), D3DTSS_TEXCOORDINDEX, 0);
        }
    }
}

// Brings settings, limits and device states back in step. The caps come first, because
// setPixelPipelineMode and the loop below run up to _maxTexBlendStage.
void qxDxVisualContext::restoreStageState()
{
    _disableUnusedTextureCoords = gfxBoolSetting("disableUnusedTextureCoords", true, true);
    _disableTexCoordSrcCpos = gfxBoolSetting("disableTexCoordSrcCpos", false, true);
    _disableHardwareSphereMapping = true;
    if (_deviceCaps) {
        const D3DCAPS8& caps = getDxDeviceCaps();
        // A device reporting zero blend stages is treated as having eight. Larger counts are kept
        // here and cut to kUnits where they are used.
        _maxTexBlendStage = caps.MaxTextureBlendStages ? int32_t(caps.MaxTextureBlendStages) : kUnits;
        // A positive setting overrides the caps even when it is larger; zero, the default, leaves
        // the decision to the device.
        _forceMaxTexStages = gfxIntSetting("maxTexStages", 0, true);
        _maxTexStages = _forceMaxTexStages > 0 ? _forceMaxTexStages : int32_t(caps.MaxSimultaneousTextures);
    }
    setPixelPipelineMode(_pixelPipelineMode);
    IDirect3DDevice8* device = getDxDevice();
    for (int u = 0; u < std::min(kUnits, int(_maxTexBlendStage)); ++u) {
        // Raises a setting of zero or less to 1, the lowest meaningful anisotropy.
        if (device)
            device->SetTextureStageState(DWORD(u), D3DTSS_MAXANISOTROPY, DWORD(std::max(1, int(_maxAnisotropy[u]))));
    }
    // Marks both pipelines and the coordinate sources, whichever mode is active, so the next
    // validation sends its states again.
    _dirtyFlags |= DIRTY_DEFAULT_PIXEL_PIPELINE | DIRTY_DX_PIXEL_PIPELINE | DIRTY_TEXTURE_COORD_SOURCE;
}
