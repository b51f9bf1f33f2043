// Lights, the material and the scene ambient colour of the Direct3D 8
// context. Light changes go to the device at once; the material and the
// lighting switch go with the next draw.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "qxDx8RenderStateCache.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxMathTypes.h"
#include "qxRegistry.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

// Keeps the context's lights and material in records of its own and passes them on to the Direct3D
// device. A light id indexes a pool of records, and the ids of lights that are on are also listed
// by type. Light setters change the record and call sendLight; setLightEnabled also picks the
// device slot, which can differ from the id. Material setters change their record and raise
// DIRTY_MATERIAL, and validateLighting sends the material, or one that imitates the current
// colour, during the draw's flush. initializeLights must come first; restoreLightState sends the
// records again.
constexpr int kGfxSection = 4; // the GFX section of the kit's settings

// One light, both as the caller gave it and as the device takes it. position and direction keep
// the caller's values for the getters, while light holds them after the model-view transform.
struct LightRecord {
    bool inUse = false;
    int type = QX_GFX_LIGHT_TYPE_DIRECTIONAL;
    // Index of the light in the active list of its type, or -1 while it is off.
    int activePosition = -1;
    // Starts as the light's id; setLightEnabled changes it when that slot is out of range or
    // taken.
    int deviceIndex = 0;
    D3DLIGHT8 light{};
    qxVec3f position{0, 0, 0};
    qxVec3f direction{0, 0, 1};
};

} // namespace

// Growing lights can move the records in memory, so a LightRecord pointer must not be kept across
// createLight. The active lists hold ids for that reason to stay valid.
struct qxDxLightState {
    std::vector<LightRecord> lights;
    std::vector<int> freeIds;
    std::vector<int> active[3]; // by light type
};

struct qxDxMaterialState {
    D3DMATERIAL8 material{};
    int component = QX_GFX_MATERIAL_COMPONENT_NONE;
    D3DMATERIAL8 emulation{}; // shows the current colour as emission
};

namespace {

// New ids are pushed from the highest down, so the lowest is handed out first: a pool of 8 grown
// by 4 pushes 11, 10, 9, 8, and createLight takes 8.
void growPool(qxDxLightState& s, size_t by)
{
    const size_t first = s.lights.size();
    s.lights.resize(first + by);
    for (size_t i = first + by; i-- > first;)
        s.freeIds.push_back(int(i));
}

D3DCOLORVALUE colourOf(const qxVec4f& c) { return D3DCOLORVALUE{c.x, c.y, c.z, c.w}; }
qxVec4f vecOf(const D3DCOLORVALUE& c) { return qxVec4f(c.r, c.g, c.b, c.a); }

bool gfxBoolSetting(const char* name, bool defaultValue, bool store)
{
    bool v = defaultValue;
    qxRegistryGetBool(qxGetCoreRegistry(), kGfxSection, name, &v, defaultValue, store);
    return v;
}

} // namespace

void qxDxVisualContext::initializeLights()
{
    auto* s = new qxDxLightState;
    growPool(*s, 8);
    _pLightList = s;
    _maxActiveLights = 8;
    _activeLightCount = 0;
    auto* m = new qxDxMaterialState;
    _material = m;
    _globalVertexColor = 0xFFFFFFFF;
    m->emulation.Emissive = D3DCOLORVALUE{1, 1, 1, 0};
    m->emulation.Diffuse.a = 1;
    _sceneAmbient = qxVec4f(0, 0, 0, 0);
    _specularEnabled = true;
    _bNormalizeNormalsState = false;
}

void qxDxVisualContext::releaseLights()
{
    delete static_cast<qxDxLightState*>(_pLightList);
    delete static_cast<qxDxMaterialState*>(_material);
    // Light lookups read a null pool as having no lights. materialState makes no such test, so the
    // material setters and getters may be called only between initializeLights and this point.
    _pLightList = nullptr;
    _material = nullptr;
}

static LightRecord* lightRecordOf(void* pool, int id)
{
    // A missing pool, an id out of range and the id of a destroyed light all give null, so callers
    // need a single test.
    auto* s = static_cast<qxDxLightState*>(pool);
    if (!s || id < 0 || size_t(id) >= s->lights.size() || !s->lights[size_t(id)].inUse)
        return nullptr;
    return &s->lights[size_t(id)];
}

// Whether a light other than r that is on uses the device slot.
static bool slotTaken(void* pool, const LightRecord* r, int slot)
{
    // Only lights that are on are searched, so one that is off does not hold its slot. Leaving out
    // r lets a light keep the slot it already has.
    for (const auto& l : static_cast<qxDxLightState*>(pool)->active)
        for (int other : l)
            if (LightRecord* o = lightRecordOf(pool, other); o && o != r && o->deviceIndex == slot)
                return true;
    return false;
}

// Declares r in the calling method, so it cannot be wrapped in a block of its own. The trailing
// argument is the value to return for an unknown id; void methods leave it empty.
#define QX_LIGHT_OR_RETURN(r, id, what, ...)                                                                   \
    LightRecord* r = lightRecordOf(_pLightList, id);                                                          \
    if (!r) {                                                                                                  \
        qxReportError("qxDxVisualContext::%s: no light %d", what, id);                                        \
        return __VA_ARGS__;                                                                                    \
    }

int qxDxVisualContext::createLight(int type)
{
    auto* s = static_cast<qxDxLightState*>(_pLightList);
    if (!s || type < QX_GFX_LIGHT_TYPE_DIRECTIONAL || type > QX_GFX_LIGHT_TYPE_SPOT) {
        qxReportError("qxDxVisualContext::createLight: no light type %d", type);
        return -1;
    }
    if (s->freeIds.empty()) {
        // The pool starts at 8 and grows by 4, so its size stays a multiple of 4: the largest that
        // passes this limit is 65532, with 65531 as the last id.
        if (s->lights.size() + 4 > 0xFFFF) {
            qxReportError("qxDxVisualContext::createLight: no light id left");
            return -1;
        }
        growPool(*s, 4);
    }
    const int id = s->freeIds.back();
    s->freeIds.pop_back();
    LightRecord& r = s->lights[size_t(id)];
    r = LightRecord{};
    r.inUse = true;
    r.type = type;
    r.deviceIndex = id;
    static const D3DLIGHTTYPE kTypes[3] = {D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT, D3DLIGHT_SPOT};
    r.light.Type = kTypes[type];
    r.light.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    r.light.Specular = D3DCOLORVALUE{0, 0, 0, 1};
    r.light.Ambient = D3DCOLORVALUE{0.6f, 0.6f, 0.6f, 0.6f};
    r.light.Direction = D3DVECTOR{0, 0, 1};
    // The largest light range Direct3D 8 accepts, about 1.8e19.
    r.light.Range = std::sqrt(std::numeric_limits<float>::max());
    r.light.Attenuation0 = 1;
    r.light.Phi = 3.1415927f;
    return id;
}

void qxDxVisualContext::destroyLight(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    if (!r)
        return;
    // The light must leave its active list while the record is still in use. Once inUse is false,
    // lightRecordOf no longer finds it, and setLightEnabled could not take it out.
    if (r->activePosition >= 0)
        setLightEnabled(id, false);
    r->inUse = false;
    static_cast<qxDxLightState*>(_pLightList)->freeIds.push_back(id);
}

void qxDxVisualContext::sendLight(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    // Raised before the tests below, so the change is noted even when there is no device to send
    // it to.
    _dirtyFlags |= DIRTY_LIGHTS;
    if (!r || !_device)
        return;
    // Our device takes MaxActiveLights indices: lights past them reach it
    // only through an index in its range.
    // A light that is off leaves a slot another one now uses alone.
    if (r->activePosition < 0 && slotTaken(_pLightList, r, r->deviceIndex))
        return;
    if (r->deviceIndex < int(getDxDeviceCaps().MaxActiveLights) &&
        FAILED(getDxDevice()->SetLight(DWORD(r->deviceIndex), &r->light)))
        qxReportError("qxDxVisualContext: the device refused light %d", id);
}

bool qxDxVisualContext::setLightEnabled(int id, bool enable)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightEnabled", false)
    if ((r->activePosition >= 0) == enable)
        return true;
    auto& list = static_cast<qxDxLightState*>(_pLightList)->active[r->type];
    _dirtyFlags |= DIRTY_ACTIVE_LIGHT_LIST;
    if (enable) {
        if (_activeLightCount >= _maxActiveLights) {
            qxReportError("qxDxVisualContext::setLightEnabled: %d lights are on already", int(_activeLightCount));
            return false;
        }
        // The device has as many light slots as lights it shows at once: a
        // light whose own number is past them, or taken, gets a free one.
        const int slots = _device ? int(getDxDeviceCaps().MaxActiveLights) : int(_maxActiveLights);
        auto taken = [&](int slot) { return slotTaken(_pLightList, r, slot); };
        // A light keeps its slot if it can. With 8 slots, light 9 has to move, and with slots 0
        // and 1 taken by lights that are on it gets slot 2.
        if (r->deviceIndex < 0 || r->deviceIndex >= slots || taken(r->deviceIndex))
            for (int slot = 0; slot < slots; ++slot)
                if (!taken(slot)) {
                    r->deviceIndex = slot;
                    break;
                }
        r->activePosition = int(list.size());
        list.push_back(id);
        ++_activeLightCount;
    } else {
        // The last light of the list takes the place of the one switched off.
        const int last = list.back();
        // Switching off 7 in the list 5, 7, 9 leaves 5, 9, and light 9 then records position 1.
        // This avoids shifting the list but changes its order.
        list[size_t(r->activePosition)] = last;
        if (LightRecord* moved = lightRecordOf(_pLightList, last))
            moved->activePosition = r->activePosition;
        list.pop_back();
        // Must follow the lines above: if the light is itself the last of the list, they have just
        // written its old position back.
        r->activePosition = -1;
        --_activeLightCount;
    }
    // With colour emulation on and lighting off, validateLighting keeps the device's lights off so
    // that the emissive term alone gives the colour. A light switched on here would add to it.
    if (_device && !(_materialVertexColorEmulationState && !_lightingEnabled)) {
        // The light goes first, because Direct3D gives a slot default properties if it is enabled
        // before SetLight has filled it.
        sendLight(id);
        getDxDevice()->LightEnable(DWORD(r->deviceIndex), enable ? 1 : 0);
    }
    return true;
}

bool qxDxVisualContext::isLightEnabled(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    return r && r->activePosition >= 0;
}

int qxDxVisualContext::getLightType(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    return r ? r->type : -1;
}

void qxDxVisualContext::setLightDiffuse(int id, const qxVec4f& c)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightDiffuse")
    r->light.Diffuse = colourOf(c);
    sendLight(id);
}

// An unknown id leaves c as the caller passed it, without a report. The other light getters that
// write to an argument do the same.
void qxDxVisualContext::getLightDiffuse(int id, qxVec4f& c)
{
    if (LightRecord* r = lightRecordOf(_pLightList, id))
        c = vecOf(r->light.Diffuse);
}

void qxDxVisualContext::setLightAmbient(int id, const qxVec4f& c)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightAmbient")
    r->light.Ambient = colourOf(c);
    sendLight(id);
}

void qxDxVisualContext::getLightAmbient(int id, qxVec4f& c)
{
    if (LightRecord* r = lightRecordOf(_pLightList, id))
        c = vecOf(r->light.Ambient);
}

void qxDxVisualContext::setLightSpecular(int id, const qxVec4f& c)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightSpecular")
    r->light.Specular = colourOf(c);
    sendLight(id);
}

void qxDxVisualContext::getLightSpecular(int id, qxVec4f& c)
{
    if (LightRecord* r = lightRecordOf(_pLightList, id))
        c = vecOf(r->light.Specular);
}

const qxMatrix44f* qxDxVisualContext::modelViewTop()
{
    // The stack may be missing or empty; the light setters then use the caller's coordinates
    // untransformed.
    qxGfxMatrixStack* s = matrixStack(1);
    return s && s->count > 0 ? &s->matrices[s->count - 1] : nullptr;
}

void qxDxVisualContext::setLightPosition(int id, const qxVec3f& p)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightPosition")
    r->position = p;
    // The transform is applied once, with the matrix current at this call. Later changes to the
    // stack do not move the light until its position is set again.
    qxVec3f world = p;
    if (const qxMatrix44f* m = modelViewTop())
        world.transformPoint(p, *m);
    r->light.Position = D3DVECTOR{world.x, world.y, world.z};
    sendLight(id);
}

void qxDxVisualContext::getLightPosition(int id, qxVec3f& p)
{
    if (LightRecord* r = lightRecordOf(_pLightList, id))
        p = r->position;
}

void qxDxVisualContext::setLightDirection(int id, const qxVec3f& d)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightDirection")
    r->direction = d;
    qxVec3f world = d;
    if (const qxMatrix44f* m = modelViewTop())
        world.transformVector(d, *m);
    r->light.Direction = D3DVECTOR{world.x, world.y, world.z};
    sendLight(id);
}

void qxDxVisualContext::getLightDirection(int id, qxVec3f& d)
{
    if (LightRecord* r = lightRecordOf(_pLightList, id))
        d = r->direction;
}

void qxDxVisualContext::setLightSpotCutoff(int id, float degrees)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightSpotCutoff")
    if (!(degrees >= 0)) {
        // The negated test also catches a NaN, which a plain check for less than 0 would let
        // through.
        qxReportError("qxDxVisualContext::setLightSpotCutoff: %g degrees refused", double(degrees));
        return;
    }
    // The caller gives the angle from the axis to the edge, while Phi is the whole cone in
    // radians: 45 degrees becomes 1.5708, and 90 or more is held at pi. Theta, the inner cone, may
    // not exceed Phi, so it is lowered with it.
    r->light.Phi = std::min(degrees * 0.017453292f * 2, 3.1415927f);
    r->light.Theta = std::min(r->light.Theta, r->light.Phi);
    sendLight(id);
}

float qxDxVisualContext::getLightSpotCutoff(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    return r ? r->light.Phi * 0.5f * 57.295776f : 0.0f;
}

// The exponent is stored 64 times as large in Falloff, and getLightSpotExponent undoes this by
// multiplying with 0.015625, which is 1/64.
void qxDxVisualContext::setLightSpotExponent(int id, float e)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightSpotExponent")
    r->light.Falloff = e * 64;
    sendLight(id);
}

float qxDxVisualContext::getLightSpotExponent(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    return r ? r->light.Falloff * 0.015625f : 0.0f;
}

void qxDxVisualContext::setLightRange(int id, float range)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightRange")
    r->light.Range = range;
    sendLight(id);
}

float qxDxVisualContext::getLightRange(int id)
{
    LightRecord* r = lightRecordOf(_pLightList, id);
    return r ? r->light.Range : 0.0f;
}

void qxDxVisualContext::setLightAttenuation(int id, const qxVec3f& a)
{
    QX_LIGHT_OR_RETURN(r, id, "setLightAttenuation")
    r->light.Attenuation0 = a.x;
    r->light.Attenuation1 = a.y;
    r->light.Attenuation2 = a.z;
    sendLight(id);
}

void qxDxVisualContext::getLightAttenuation(int id, qxVec3f& a)
{
    if (LightRecord* r = lightRecordOf(_pLightList, id))
        a = qxVec3f(r->light.Attenuation0, r->light.Attenuation1, r->light.Attenuation2);
}

void qxDxVisualContext::setAmbientColor(const qxVec4f& c)
{
    _sceneAmbient = c;
    // Clamping keeps one channel from spilling into the next, and the cast rounds down: 0.5 gives
    // 127. With alpha in w, the colour (1, 0.5, 0, 1) packs to 0xFFFF7F00.
    auto byte = [](float f) { return DWORD(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
    renderStates().set(D3DRS_AMBIENT, byte(c.w) << 24 | byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z));
}

void qxDxVisualContext::getAmbientColor(qxVec4f& c) { c = _sceneAmbient; }

// ---------------------------------------------------------------- material

qxDxMaterialState& qxDxVisualContext::materialState() { return *static_cast<qxDxMaterialState*>(_material); }

void qxDxVisualContext::setMaterialDiffuse(const qxVec4f& c)
{
    materialState().material.Diffuse = colourOf(c);
    _dirtyFlags |= DIRTY_MATERIAL;
}
void qxDxVisualContext::getMaterialDiffuse(qxVec4f& c) { c = vecOf(materialState().material.Diffuse); }
void qxDxVisualContext::setMaterialAmbient(const qxVec4f& c)
{
    materialState().material.Ambient = colourOf(c);
    _dirtyFlags |= DIRTY_MATERIAL;
}
void qxDxVisualContext::getMaterialAmbient(qxVec4f& c) { c = vecOf(materialState().material.Ambient); }
void qxDxVisualContext::setMaterialSpecular(const qxVec4f& c)
{
    materialState().material.Specular = colourOf(c);
    _dirtyFlags |= DIRTY_MATERIAL;
}
void qxDxVisualContext::getMaterialSpecular(qxVec4f& c) { c = vecOf(materialState().material.Specular); }
void qxDxVisualContext::setMaterialEmission(const qxVec4f& c)
{
    materialState().material.Emissive = colourOf(c);
    _dirtyFlags |= DIRTY_MATERIAL;
}
void qxDxVisualContext::getMaterialEmission(qxVec4f& c) { c = vecOf(materialState().material.Emissive); }
void qxDxVisualContext::setMaterialShininess(float s)
{
    materialState().material.Power = s;
    _dirtyFlags |= DIRTY_MATERIAL;
}
float qxDxVisualContext::getMaterialShininess() { return materialState().material.Power; }

void qxDxVisualContext::setMaterial(const qxVec4f& ambient, const qxVec4f& diffuse, const qxVec4f& specular,
                                    const qxVec4f& emission, float shininess)
{
    D3DMATERIAL8& m = materialState().material;
    m.Ambient = colourOf(ambient);
    m.Diffuse = colourOf(diffuse);
    m.Specular = colourOf(specular);
    m.Emissive = colourOf(emission);
    m.Power = shininess;
    _dirtyFlags |= DIRTY_MATERIAL;
}

void qxDxVisualContext::setColorMaterial(int component)
{
    materialState().component = component;
    _dirtyFlags |= DIRTY_MATERIAL;
    // The component is also kept in bits 27 to 29 of the fixed-function state word; component 3
    // sets 0x18000000.
    _fixedFunctionState = (_fixedFunctionState & ~(7u << 27)) | (uint32_t(component & 7) << 27);
    // Diffuse, specular, ambient, emissive sources by component.
    static const DWORD kSources[6][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0},
                                         {1, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
    if (component < QX_GFX_MATERIAL_COMPONENT_NONE || component > QX_GFX_MATERIAL_COMPONENT_EMISSIVE)
        return;
    // In a row, 1 is D3DMCS_COLOR1, the vertex's diffuse colour, and 0 is the material's own
    // value. Row 3, for example, takes diffuse and ambient from the vertex and leaves specular and
    // emissive to the material.
    const DWORD* s = kSources[component];
    renderStates().set(D3DRS_DIFFUSEMATERIALSOURCE, s[0]);
    renderStates().set(D3DRS_SPECULARMATERIALSOURCE, s[1]);
    renderStates().set(D3DRS_AMBIENTMATERIALSOURCE, s[2]);
    renderStates().set(D3DRS_EMISSIVEMATERIALSOURCE, s[3]);
}

int qxDxVisualContext::getColorMaterial() { return materialState().component; }

uint32_t qxDxVisualContext::getColorPacked()
{
    const uint32_t c = _globalVertexColor;
    // Swaps the lowest byte with the third and leaves the other two in place: 0xFF112233 becomes
    // 0xFF332211.
    return (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
}

void qxDxVisualContext::getColor(qxVec4f& c)
{
    // After the swap red is the lowest byte and alpha the highest, so the shifts below give x, y,
    // z and w in order.
    const uint32_t v = getColorPacked();
    c = qxVec4f(float(v & 0xFF) / 255.0f, float(v >> 8 & 0xFF) / 255.0f, float(v >> 16 & 0xFF) / 255.0f,
                float(v >> 24) / 255.0f);
}

void qxDxVisualContext::setNormalizeNormals(bool enabled)
{
    _bNormalizeNormalsState = enabled;
    // Camera-space reflection, and sphere mapping when its hardware form is disabled, switch
    // normalizing on whatever the caller asked for. The getter still answers the caller's own
    // choice, which is stored separately.
    bool send = enabled;
    for (int u = 0; u < 8; ++u)
        send = send || _texCoordSource[u] == QX_GFX_TEXTURE_COORD_SOURCE_CAMERA_SPACE_REFLECTION_VEC ||
               (_texCoordSource[u] == QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP && _disableHardwareSphereMapping);
    renderStates().set(D3DRS_NORMALIZENORMALS, send ? 1 : 0);
}

bool qxDxVisualContext::getNormalizeNormals() { return _bNormalizeNormalsState; }

void qxDxVisualContext::setSpecularEnabled(bool enabled)
{
    qxVisualContext::setSpecularEnabled(enabled);
    _specularEnabled = enabled;
    // The switch reaches the device with the material, at the next draw.
    _dirtyFlags |= DIRTY_MATERIAL;
}

bool qxDxVisualContext::getSpecularEnabled() { return _specularEnabled; }

void qxDxVisualContext::updateColourEmulation(bool requested)
{
    // The force setting wins over the disable setting, and the disable setting wins over the
    // request.
    bool wanted = requested || _forceMaterialVertexColorEmulation;
    if (!_forceMaterialVertexColorEmulation && _disableMaterialVertexColorEmulation)
        wanted = false;
    if (wanted == _materialVertexColorEmulationState)
        return;
    _dirtyFlags |= DIRTY_MATERIAL | DIRTY_LIGHTING_STATE | DIRTY_DEFAULT_PIXEL_PIPELINE;
    _materialVertexColorEmulationState = wanted;
    // While emulation was on, validateLighting may have switched the active lights off at the
    // device. Nothing in its path without emulation switches them back on, so that is done here.
    if (!wanted && _device)
        for (const auto& list : static_cast<qxDxLightState*>(_pLightList)->active)
            for (int id : list)
                if (LightRecord* r = lightRecordOf(_pLightList, id))
                    getDxDevice()->LightEnable(DWORD(r->deviceIndex), 1);
}

void qxDxVisualContext::validateLighting(uint32_t fvf)
{
    IDirect3DDevice8* device = getDxDevice();
    if (!device || !_material)
        return;
    const bool coloured = (fvf & D3DFVF_DIFFUSE) != 0;
    const bool emulation = _materialVertexColorEmulationState;
    if (_dirtyFlags & DIRTY_LIGHTING_STATE) {
        const bool lit = _lightingEnabled;
        if (!emulation) {
            renderStates().set(D3DRS_LIGHTING, lit ? 1 : 0);
        } else {
            for (const auto& list : static_cast<qxDxLightState*>(_pLightList)->active)
                for (int id : list)
                    if (LightRecord* r = lightRecordOf(_pLightList, id))
                        device->LightEnable(DWORD(r->deviceIndex), lit ? 1 : 0);
            // The choice of material below depends on whether lighting is on, so it has to be made
            // again.
            _dirtyFlags |= DIRTY_MATERIAL;
            // Lighting forced on with no light: the emissive term alone gives the current colour.
            renderStates().set(D3DRS_LIGHTING, (lit || !coloured) ? 1 : 0);
        }
    }
    if (!(_dirtyFlags & DIRTY_MATERIAL))
        return;
    qxDxMaterialState& ms = materialState();
    const D3DMATERIAL8* m = &ms.material;
    if (emulation) {
        if (_lightingEnabled || coloured) {
            renderStates().set(D3DRS_EMISSIVEMATERIALSOURCE, ms.component == QX_GFX_MATERIAL_COMPONENT_EMISSIVE);
        } else {
            // Vertices without a colour and with lighting off would not show the current colour,
            // so it goes into the emulation material: red, green and blue as emission, alpha
            // through Diffuse, from which Direct3D lighting takes the vertex alpha.
            const uint32_t c = _globalVertexColor;
            ms.emulation.Emissive = D3DCOLORVALUE{float(c >> 16 & 0xFF) / 255.0f, float(c >> 8 & 0xFF) / 255.0f,
                                                  float(c & 0xFF) / 255.0f, ms.emulation.Emissive.a};
            ms.emulation.Diffuse.a = float(c >> 24) / 255.0f;
            renderStates().set(D3DRS_EMISSIVEMATERIALSOURCE, 0);
            m = &ms.emulation;
        }
    }
    // Highlights are switched on only if the material has a specular colour to show. The emulation
    // material has none, so they go off with it.
    const bool highlight = m->Specular.r != 0 || m->Specular.g != 0 || m->Specular.b != 0;
    renderStates().set(D3DRS_SPECULARENABLE, _specularEnabled && highlight ? 1 : 0);
    device->SetMaterial(m);
}

// Puts the lights, material and ambient colour back on the device from the records. The two
// settings are read first, because updateColourEmulation decides by them.
void qxDxVisualContext::restoreLightState()
{
    _forceMaterialVertexColorEmulation =
        gfxBoolSetting("useMaterialVertexColorEmulation", _forceMaterialVertexColorEmulation, true);
    _disableMaterialVertexColorEmulation = gfxBoolSetting("disableMaterialVertexColorEmulation", true, true);
    _dirtyFlags |= DIRTY_MATERIAL;
    setSpecularEnabled(_specularEnabled);
    setColorMaterial(materialState().component);
    updateColourEmulation(_pixelPipelineMode != QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT);
    _dirtyFlags |= DIRTY_MATERIAL | DIRTY_LIGHTING_STATE | DIRTY_DEFAULT_PIXEL_PIPELINE;
    if (_device) {
        const DWORD most = getDxDeviceCaps().MaxActiveLights;
        // Caps that report no lights at all leave the limit at 8, the same as initializeLights
        // sets.
        _maxActiveLights = most >= 1 ? int32_t(most) : 8;
    }
    setLightingEnabled(_lightingEnabled);
    _dirtyFlags |= DIRTY_LIGHTS | DIRTY_ACTIVE_LIGHT_LIST | DIRTY_LIGHTING_STATE;
    auto* s = static_cast<qxDxLightState*>(_pLightList);
    if (_device && s)
        for (size_t id = 0; id < s->lights.size(); ++id) {
            const LightRecord& r = s->lights[id];
            if (!r.inUse)
                continue;
            sendLight(int(id));
            // A light that is off may share its slot number with one that is on. It must not touch
            // that slot, or the loop would switch the other light off again.
            if (r.deviceIndex < int(getDxDeviceCaps().MaxActiveLights) &&
                (r.activePosition >= 0 || !slotTaken(_pLightList, &r, r.deviceIndex)))
                getDxDevice()->LightEnable(DWORD(r.deviceIndex),
                                           r.activePosition >= 0 &&
                                                   (_lightingEnabled || !_materialVertexColorEmulationState)
                                               ? 1
                                               : 0);
        }
    setAmbientColor(_sceneAmbient);
}

// ---------------------------------------------------------------- for the tracked states

int qxDxVisualContext::getActiveLightCount(int type)
{
    auto* s = static_cast<qxDxLightState*>(_pLightList);
    return s && type >= 0 && type < 3 ? int(s->active[type].size()) : 0;
}

const D3DLIGHT8* qxDxVisualContext::getActiveLight(int type, int position)
{
    auto* s = static_cast<qxDxLightState*>(_pLightList);
    if (!s || type < 0 || type >= 3 || position < 0 || size_t(position) >= s->active[type].size())
        return nullptr;
    // The pointer leads into the pool, so it should be used before createLight can grow the pool
    // and move the records.
    LightRecord* r = lightRecordOf(_pLightList, s->active[type][size_t(position)]);
    return r ? &r->light : nullptr;
}

const D3DMATERIAL8& qxDxVisualContext::getCurrentMaterial()
{
    // Before initializeLights and after releaseLights the answer is an all-zero material, so
    // callers always get a valid reference.
    static const D3DMATERIAL8 kNone{};
    return _material ? static_cast<qxDxMaterialState*>(_material)->material : kNone;
}
