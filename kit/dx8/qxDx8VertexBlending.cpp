// The vertex-blending shader manager: which skinned draws a prebuilt
// matrix-palette vertex shader takes over from the CPU, those shaders, and
// the blending palette in the forms the context derives from it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "d3d8/D3DX8Shader.h"
#include "qxCpuInfo.h"
#include "qxDx8Classes.h"
#include "qxDx8VisualContext.h"
#include "qxDxVertexBufferPolicy.h"
#include "qxGfxEnums.h"
#include "qxMemoryPool.h"
#include "qxRegistry.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

constexpr int kGfxSection = 4;
// A record's slot is the low ten bits of its key; slotList answers null for a number outside the
// table.
constexpr int kTableSlots = 1023;

// The state-word bits a shader of this key does not care about.
uint32_t ignoredBits(uint32_t s)
{
    // Bits 11 to 13 hold the texture count and bit 0 tells lit from unlit. Every key is masked
    // with this result, on adding and on looking up alike, so two state words that differ only in
    // ignored bits share one shader. A lit word ignores the vertex-colour bit 14, an unlit one the
    // light counts in bits 4 to 10.
    const uint32_t t = (s >> 11) & 7;
    const bool lit = (s & 1) != 0;
    uint32_t m;
    if (t > 0) {
        m = lit ? 0x4000u : 0x380087F0u;
        // Bits 16 to 18 belong to one texture each, and those past the count are ignored: with one
        // texture, bits 17 and 18 drop out; with three or more, none does.
        for (uint32_t i = t; i <= 2; ++i)
            m |= 1u << (16 + i);
    } else {
        m = lit ? 0xFF4000u : 0x38FF87F0u;
    }
    // Bits 25 and 26 count only while bit 24 is set.
    if (!(s & (1u << 24)))
        m |= 0x6000000u;
    return m;
}

// The base is the first constant register of the matrix palette, after the lights. Directional
// lights take two registers each from c6, so three of them give 6 + 2 * 3 = 12. Point lights take
// three each, from c6 when alone and from c10 beside directional ones, so two with one directional
// give 10 + 3 * 2 = 16.
struct Variant {
    bool lit;
    int directional, point, tex, vcol, base;
};

// The thirty prebuilt shaders, in their order.
const Variant kVariants[30] = {
    {false, 0, 0, 0, 0, 6}, {false, 0, 0, 1, 0, 6}, {false, 0, 0, 0, 1, 6}, {false, 0, 0, 1, 1, 6},
    {true, 0, 0, 0, 0, 6},  {true, 0, 0, 1, 0, 6},  {true, 1, 0, 0, 0, 8},  {true, 1, 0, 1, 0, 8},
    {true, 2, 0, 0, 0, 10}, {true, 2, 0, 1, 0, 10}, {true, 3, 0, 0, 0, 12}, {true, 3, 0, 1, 0, 12},
    {true, 4, 0, 0, 0, 14}, {true, 4, 0, 1, 0, 14}, {true, 0, 1, 0, 0, 9},  {true, 0, 1, 1, 0, 9},
    {true, 0, 2, 0, 0, 12}, {true, 0, 2, 1, 0, 12}, {true, 0, 3, 0, 0, 15}, {true, 0, 3, 1, 0, 15},
    {true, 0, 4, 0, 0, 18}, {true, 0, 4, 1, 0, 18}, {true, 1, 1, 0, 0, 13}, {true, 1, 1, 1, 0, 13},
    {true, 2, 1, 0, 0, 13}, {true, 2, 1, 1, 0, 13}, {true, 1, 2, 0, 0, 16}, {true, 1, 2, 1, 0, 16},
    {true, 2, 2, 0, 0, 16}, {true, 2, 2, 1, 0, 16},
};

uint32_t stateWordOf(const Variant& v)
{
    // The fixed part holds bit 23 and a weight count of 4 in bits 1 to 3 (4 << 1 = 8). One texture
    // without lighting gives 0x800008 + 0x800 = 0x800808. The fields must stay where ignoredBits
    // and findShader look for them.
    return 0x800008u + (v.lit ? 1u : 0u) + 0x10u * uint32_t(v.directional) + 0x80u * uint32_t(v.point) +
           0x800u * uint32_t(v.tex) + 0x4000u * uint32_t(v.vcol);
}

// The vs.1.1 text of a variant. Inputs by the default list: v0 position, v1
// four weights, v2 four indices as a colour, v3 normal, v4 colour, v6 the
// first texture coordinates. Constants: c0 (1, 0.5, 0, 765.01), c1-c4 the
// model-view-projection rows, c5 the ambient sum, the lights in object space,
// and from the base three registers (the columns) per palette matrix.
std::string shaderText(const Variant& v)
{
    std::string t = "vs.1.1\n";
    char line[160];
    auto add = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        t += line;
        t += '\n';
    };
    // A colour input arrives with its first and third bytes exchanged, which .zyxw undoes, and
    // scaled to 0..1. Multiplying by 765.01 gives three registers per matrix: index 5 becomes 5 /
    // 255 * 765.01, just above 15, and the move to a0.x rounds it down to 15. The small excess
    // keeps rounding errors from landing on 14.
    add("mul r0, v2.zyxw, c0.wwww");  // palette register of each index
    const char* weight = "xyzw";
    for (int k = 0; k < 4; ++k) {
        add("mov a0.x, r0.%c", weight[k]);
        add("dp4 r1.x, v0, c[a0.x + %d]", v.base);
        add("dp4 r1.y, v0, c[a0.x + %d]", v.base + 1);
        add("dp4 r1.z, v0, c[a0.x + %d]", v.base + 2);
        // The first influence starts the sum with mul, as r2 holds nothing yet; the other three
        // add to it with mad.
        if (k == 0)
            add("mul r2.xyz, r1.xyz, v1.x");
        else
            add("mad r2.xyz, r1.xyz, v1.%c, r2.xyz", weight[k]);
        if (v.lit) {
            // Three-component products leave out the translation held in the fourth component,
            // which must not move a normal.
            add("dp3 r3.x, v3, c[a0.x + %d]", v.base);
            add("dp3 r3.y, v3, c[a0.x + %d]", v.base + 1);
            add("dp3 r3.z, v3, c[a0.x + %d]", v.base + 2);
            if (k == 0)
                add("mul r4.xyz, r3.xyz, v1.x");
            else
                add("mad r4.xyz, r3.xyz, v1.%c, r4.xyz", weight[k]);
        }
    }
    // The blending wrote only xyz, so w must become 1 before the projection rows use it.
    add("mov r2.w, c0.x");
    add("dp4 oPos.x, r2, c1");
    add("dp4 oPos.y, r2, c2");
    add("dp4 oPos.z, r2, c3");
    add("dp4 oPos.w, r2, c4");
    if (v.lit) {
        // The blended normal, normalised; the colour starts from every ambient term.
        add("dp3 r4.w, r4.xyz, r4.xyz");
        add("rsq r4.w, r4.w");
        add("mul r4.xyz, r4.xyz, r4.w");
        add("mov r5, c5");
        for (int j = 0; j < v.directional; ++j) {
            // Each directional light has its colour in the even register and its direction in the
            // next one. The max with 0 keeps a light behind the surface from darkening the sum.
            add("dp3 r6.x, r4.xyz, c%d", 7 + 2 * j);
            add("max r6.x, r6.x, c0.z");
            add("mad r5, c%d, r6.x, r5", 6 + 2 * j);
        }
        // This start must agree with the point-light binding made in configure and with the bases
        // in the variant table.
        const int first = v.directional > 0 ? 10 : 6;
        for (int j = 0; j < v.point; ++j) {
            const int c = first + 3 * j;
            add("add r7.xyz, c%d, -r2.xyz", c + 1);  // towards the light
            add("dp3 r7.w, r7.xyz, r7.xyz");
            add("rsq r8.w, r7.w");
            add("mul r7.xyz, r7.xyz, r8.w");
            add("dst r8, r7.w, r8.w");  // (1, d, d*d, 1/d)
            // The three attenuation factors times (1, d, d*d) give the divisor for the light's
            // strength at distance d.
            add("dp3 r8.x, r8.xyz, c%d", c + 2);
            add("rcp r8.x, r8.x");
            add("dp3 r6.x, r4.xyz, r7.xyz");
            add("max r6.x, r6.x, c0.z");
            add("mul r6.x, r6.x, r8.x");
            add("mad r5, c%d, r6.x, r5", c);
        }
        add("min oD0, r5, c0.x");
    } else if (v.vcol) {
        add("mov oD0, v4");
    } else {
        add("mov oD0, c0.x");
    }
    if (v.tex)
        add("mov oT0.xy, v6");
    return t;
}

bool settingPresent(const char* name)
{
    // The value read is dropped; only whether the key could be read matters. Nothing is stored for
    // a missing key, as that would make it look given the next time.
    int v = 0;
    return qxRegistryGetInt(qxGetCoreRegistry(), kGfxSection, name, &v, 0, false);
}

int intSetting(const char* name, int defaultValue)
{
    // Reads without storing the default, because readLimits asks afterwards whether the same keys
    // are present.
    int v = defaultValue;
    qxRegistryGetInt(qxGetCoreRegistry(), kGfxSection, name, &v, defaultValue, false);
    return v;
}

float floatSetting(const char* name, float defaultValue)
{
    float v = defaultValue;
    qxRegistryGetFloat(qxGetCoreRegistry(), kGfxSection, name, &v, defaultValue, true);
    return v;
}

qxVertexBlendShaderCapsInfoList* slotList(qxObject* table, int slot)
{
    // Null stands for a missing table, a slot out of range and an empty slot alike, so the
    // callers' loops simply find no records.
    auto* t = dynamic_cast<qxObjectList*>(table);
    if (!t || slot < 0 || slot >= t->getCount())
        return nullptr;
    return dynamic_cast<qxVertexBlendShaderCapsInfoList*>(t->get(slot));
}

qxVertexBlendShaderCapsInfo* records(qxVertexBlendShaderCapsInfoList* list)
{
    return list ? static_cast<qxVertexBlendShaderCapsInfo*>(list->getData()) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- the manager

void qxDxVertexBlendingShaderManager::attach(qxDxVisualContext* context)
{
    // The context holds the manager; the manager's link back does not count.
    _context = context;
    auto* table = dynamic_cast<qxObjectList*>(_shaderTable);
    if (!table) {
        qxRelease(_shaderTable);
        table = qxVertexBlendShaderCapsInfoListList::instantiateFromPool(nullptr);
        _shaderTable = table;
    }
    if (table) {
        // The slots are cleared through the list first, since the loop below then overwrites the
        // raw pointers.
        table->clear();
        table->setCount(kTableSlots);
        for (int i = 0; i < kTableSlots; ++i)
            table->data()[i] = nullptr;
    }
}

void qxDxVertexBlendingShaderManager::detach()
{
    // The programs are deleted through the context, so this must come before the link to it is
    // dropped. Clearing the configured mark lets a later attach and configure build the shaders
    // again.
    releaseShaders();
    if (auto* table = dynamic_cast<qxObjectList*>(_shaderTable))
        table->clear();
    _context = nullptr;
    _configured = false;
}

void qxDxVertexBlendingShaderManager::releaseShaders()
{
    auto* table = dynamic_cast<qxObjectList*>(_shaderTable);
    if (!table)
        return;
    // Records may share a program; the handles already deleted are remembered so that each is
    // deleted once. Records holding -1 have no program to delete.
    std::vector<int> deleted;
    for (int i = 0; i < table->getCount(); ++i) {
        qxVertexBlendShaderCapsInfoList* list = slotList(table, i);
        for (int k = 0; list && k < list->getCount(); ++k) {
            const int program = records(list)[k]._shaderHandle;
            if (program >= 0 && _context && std::find(deleted.begin(), deleted.end(), program) == deleted.end()) {
                _context->deleteVertexShader(program);
                deleted.push_back(program);
            }
        }
        if (list)
            table->set(i, nullptr);
    }
}

void qxDxVertexBlendingShaderManager::setLightLimits(int directional, int point, int total)
{
    // The old shaders go first, as the new limits may leave some of them out. A negative
    // directional limit means "not read yet" to configure, which then replaces all three limits
    // from the settings.
    releaseShaders();
    _maxDirectionalLights = directional;
    _maxPointLights = point;
    _maxTotalLights = total;
    _configured = false;
    configure();
}

void qxDxVertexBlendingShaderManager::configure()
{
    // These early exits leave the manager unconfigured, so a later call, such as the one from
    // restoreBlending, tries again.
    if (_configured || !_context || qxDxGetVertexBufferPolicy().vertexShaderBlendingDisabled)
        return;
    const int n = int(_context->getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS));
    if (n < 1)
        return;
    if (_maxDirectionalLights < 0)
        readLimits();
    _configured = true;
    const int d = _maxDirectionalLights, p = _maxPointLights, total = _maxTotalLights;
    // A variant is built when its own light counts fit the limits and their sum fits the total.
    // With limits of 8 directional, 2 point and 8 in total, only the four variants with three or
    // four point lights are left out, so 26 are built. A total of -1 builds none.
    for (int i = 0; i < 30; ++i) {
        const Variant& v = kVariants[i];
        bool wanted;
        if (i < 6)
            wanted = total >= 0;
        else if (v.point == 0)
            wanted = d > v.directional - 1 && total > v.directional - 1;
        else if (v.directional == 0)
            wanted = p > v.point - 1 && total > v.point - 1;
        else if (v.directional == 1 && v.point == 1)
            wanted = d > 0 && p > 0 && total > 1;
        else if (v.directional == 2 && v.point == 1)
            wanted = d > 1 && p > 0 && total > 2;
        else if (v.directional == 1 && v.point == 2)
            wanted = d > 0 && p > 1 && total > 2;
        else
            wanted = d >= 2 && p >= 2 && total >= 4;
        if (!wanted)
            continue;
        // Three registers per matrix are what remains after the base: 96 constants leave (96 - 6)
        // / 3 = 30 matrices for an unlit shader and (96 - 18) / 3 = 26 with four point lights.
        const int palette = std::max(0, (n - v.base) / 3);
        const std::string text = shaderText(v);
        ID3DXBuffer* tokens = nullptr;
        int program = -1;
        if (SUCCEEDED(D3DXAssembleShader(text.c_str(), UINT(text.size()), 0, nullptr, &tokens, nullptr)) && tokens) {
            // The bindings name the registers that shaderText reads: the palette at the base, the
            // projection at c1, ambient at c5 and lights from c6 or c10. A change to the layout
            // must be made in both places.
            std::vector<qxGfxLegacyStateBinding> bindings = {
                {TRACK_VERTEX_BLEND_MATRICES, v.base, palette}, {TRACK_PROJECTION_MODELVIEW, 1, 0}};
            if (v.lit)
                bindings.push_back({TRACK_AMBIENT_LIGHT, 5, 0});
            if (v.directional)
                bindings.push_back({TRACK_DIRECTIONAL_LIGHT_BUNDLE_WORLD, 6, v.directional});
            if (v.point)
                bindings.push_back({TRACK_POINT_LIGHT_BUNDLE_WORLD, v.directional ? 10 : 6, v.point});
            program = _context->createVertexShaderWithDefines(static_cast<const uint32_t*>(tokens->GetBufferPointer()),
                                                              int(tokens->GetBufferSize()), bindings.data(),
                                                              int(bindings.size()));
            tokens->Release();
        }
        // A program that could not be made is kept as -1: its draws blend on the CPU.
        addShader({stateWordOf(v), program, palette});
    }
}

int qxDxVertexBlendingShaderManager::findShader(uint32_t state, int paletteSize, unsigned weights)
{
    // The weight count replaces whatever bits 1 to 3 held, capped at 7 to fit them. The built-in
    // variants are keyed with four weights, so another count finds none of them.
    state = (state & ~(7u << 1)) | (std::min(weights, 7u) << 1);
    const uint32_t key = state & ~ignoredBits(state);
    qxVertexBlendShaderCapsInfoList* list = slotList(_shaderTable, int(key & 0x3FF));
    for (int k = 0; list && k < list->getCount(); ++k) {
        const qxVertexBlendShaderCapsInfo& r = records(list)[k];
        // A shader whose palette is too small answers -1 like a missing one: with room for 26
        // matrices, a draw needing 27 gets no program.
        if (r._shaderCaps == (key & ~0x3FFu))
            return r._maxPaletteSize >= paletteSize ? r._shaderHandle : -1;
    }
    return -1;
}

int qxDxVertexBlendingShaderManager::findShaderForStream(uint32_t state, int paletteSize, qxDxVertexStream* stream)
{
    return stream ? findShader(state, paletteSize, stream->_computedWeightCount) : -1;
}

int qxDxVertexBlendingShaderManager::findShaderForArray(uint32_t state, int paletteSize, qxDxVertexArray1_1* array)
{
    return array ? findShader(state, paletteSize, array->_internalWeightCount) : -1;
}

void qxDxVertexBlendingShaderManager::addShader(const qxVertexBlendShaderCapsInfo& record)
{
    auto* table = dynamic_cast<qxObjectList*>(_shaderTable);
    if (!table || table->getCount() < kTableSlots)
        return;
    // The key is split in two: 0x800808 goes to slot 8, and the remaining 0x800800 is kept in the
    // record for comparison. The four unlit variants all share slot 8 and differ only in that
    // remainder.
    const uint32_t key = record._shaderCaps & ~ignoredBits(record._shaderCaps);
    const int slot = int(key & 0x3FF);
    qxVertexBlendShaderCapsInfoList* list = slotList(table, slot);
    if (!list) {
        list = qxVertexBlendShaderCapsInfoList::instantiateFromPool(nullptr);
        if (!list)
            return;
        table->set(slot, list);
        // The table holds the list from here on, so the creating reference is given up.
        list->unref();
    }
    qxVertexBlendShaderCapsInfo stored = record;
    stored._shaderCaps = key & ~0x3FFu;
    // A record with the same key is replaced in place, so a lookup meets one record per key.
    for (int k = 0; k < list->getCount(); ++k)
        if (records(list)[k]._shaderCaps == stored._shaderCaps) {
            records(list)[k] = stored;
            return;
        }
    list->appendElement(&stored, int(sizeof stored));
}

qxVertexBlendShaderCapsInfo qxDxVertexBlendingShaderManager::removeShader(uint32_t state)
{
    // Unlike findShader, this takes the weight count from the state word itself, so the caller
    // must have put it in bits 1 to 3.
    const uint32_t key = state & ~ignoredBits(state);
    const int slot = int(key & 0x3FF);
    qxVertexBlendShaderCapsInfoList* list = slotList(_shaderTable, slot);
    for (int k = 0; list && k < list->getCount(); ++k) {
        if (records(list)[k]._shaderCaps != (key & ~0x3FFu))
            continue;
        // The record is copied out before its place in the list goes away. Its program is not
        // deleted: the handle passes to the caller.
        const qxVertexBlendShaderCapsInfo found = records(list)[k];
        list->removeElement(k, int(sizeof found));
        // An emptied list leaves its slot, which then reads as null again.
        if (list->getCount() == 0)
            static_cast<qxObjectList*>(_shaderTable)->set(slot, nullptr);
        return found;
    }
    return {0, 0, 0};
}

void qxDxVertexBlendingShaderManager::readLimits()
{
    int d = intSetting("maxVertexBlendDirLights", 8);
    int p = intSetting("maxVertexBlendPointLights", 8);
    int t = intSetting("maxVertexBlendTotalLights", 8);
    bool force = false;
    qxRegistryGetBool(qxGetCoreRegistry(), kGfxSection, "forceVertexShaderBlending", &force, false, true);
    const bool given = settingPresent("maxVertexBlendDirLights") || settingPresent("maxVertexBlendPointLights") ||
                       settingPresent("maxVertexBlendTotalLights");
    // The estimate is used only when no limit is in the settings and blending by shader is not
    // forced; otherwise the values read, or 8 for each absent key, stand.
    if (!given && !force)
        computeLimits(&d, &p, &t, cpuBlendEfficiency(), gpuVertexShaderRating(), gpuTLRating());
    _maxDirectionalLights = d;
    _maxPointLights = p;
    _maxTotalLights = t;
}

// Each search looks for the first light count at which the shader costs more than the CPU and
// allows one fewer; when none up to 8 does, the value passed in stays. With all ratings 1, three
// point lights cost 60 against 53.7, so two are allowed. When even zero lights cost more for both
// kinds, the total becomes -1 and no shader is built. The other two are raised to 0 because a
// negative directional limit would make configure read the settings again.
void qxDxVertexBlendingShaderManager::computeLimits(int* directional, int* point, int* total, float cpu,
                                                    float gpuVertexShader, float gpuTL)
{
    for (int i = 0; i <= 8; ++i)
        if (gpuCost(gpuVertexShader, i, 0) > cpuCost(cpu, gpuTL, i, 0)) {
            *directional = i - 1;
            break;
        }
    for (int i = 0; i <= 8; ++i)
        if (gpuCost(gpuVertexShader, 0, i) > cpuCost(cpu, gpuTL, 0, i)) {
            *point = i - 1;
            break;
        }
    *total = std::max(*directional, *point);
    *directional = std::max(*directional, 0);
    *point = std::max(*point, 0);
}

float qxDxVertexBlendingShaderManager::cpuBlendEfficiency()
{
    // The factor makes a clock reading of 1215 count as an efficiency of 1.0, before the setting
    // scales it.
    const float clock = float(qxGetCpuInfo(58));
    return clock * 0.00082304527f * floatSetting("CPUVertexBlendEfficiency", 1.0f);
}

float qxDxVertexBlendingShaderManager::gpuVertexShaderRating() { return floatSetting("GPUVertexShaderPerfRating", 1.0f); }
float qxDxVertexBlendingShaderManager::gpuTLRating() { return floatSetting("GPUTLPerfRating", 1.0f); }

float qxDxVertexBlendingShaderManager::cpuCost(float a, float b, int d, int p)
{
    // The lights' share is divided by the transform-and-lighting rating, the fixed blending share
    // by the CPU's.
    return float(d) * 2.5f / b + float(p) * 2.9f / b + 45.0f / a;
}

// The factors 3 and 11 match the instructions shaderText writes for one directional and one point
// light.
float qxDxVertexBlendingShaderManager::gpuCost(float x, int d, int p) { return float(3 * d + 11 * p + 27) / x; }

std::string qxDxVertexBlendingShaderManager::variantText(int variant)
{
    // Variants are numbered from 1 here, while the table starts at 0; a number outside 1 to 30
    // gives an empty text.
    return variant >= 1 && variant <= 30 ? shaderText(kVariants[variant - 1]) : std::string();
}

uint32_t qxDxVertexBlendingShaderManager::variantStateWord(int variant)
{
    return variant >= 1 && variant <= 30 ? stateWordOf(kVariants[variant - 1]) : 0;
}

// ---------------------------------------------------------------- on the context

void qxDxVisualContext::initializeBlending()
{
    // The field made the manager with the context; one made here when it did not.
    if (!_blendShaderManager)
        _blendShaderManager = qxDx8VertexBlendingShaderManager::instantiateFromPool(nullptr);
    if (_blendShaderManager)
        _blendShaderManager->attach(this);
}

void qxDxVisualContext::releaseBlending()
{
    if (_blendShaderManager) {
        // Detaching first deletes the programs while the context can still do it; releasing alone
        // would drop the last pointer to them.
        _blendShaderManager->detach();
        qxRelease(_blendShaderManager);
        _blendShaderManager = nullptr;
    }
}

void qxDxVisualContext::restoreBlending()
{
    // Does nothing when the shaders are already built, so it may be called after each restore.
    if (_blendShaderManager)
        _blendShaderManager->configure();
}

qxObject* qxDxVisualContext::getVertexBlendingShaderManager() { return _blendShaderManager; }

void qxDxVisualContext::setVertexBlendingShaderManager(qxObject* manager)
{
    auto* m = dynamic_cast<qxDxVertexBlendingShaderManager*>(manager);
    // An object of another class is refused and the present manager stays; null is accepted and
    // removes it.
    if (m == _blendShaderManager || (manager && !m))
        return;
    if (_blendShaderManager)
        _blendShaderManager->detach();
    // The new manager is referenced before the old one is released.
    if (m)
        m->ref();
    qxRelease(_blendShaderManager);
    _blendShaderManager = m;
    if (m) {
        m->attach(this);
        // Without a device the building is left to a later configure call.
        if (_device)
            m->configure();
    }
}

void qxDxVisualContext::updatePalette(bool fixedFunction)
{
    // The index moves on with each call, even one that derives nothing.
    ++_blendIndex;
    if (!getVertexBlendingEnabled() && fixedFunction)
        return;
    const int c = _blendMatricesCount;
    const auto* palette = static_cast<const qxMatrix44f*>(_blendMatrices);
    if (c <= 0 || !palette)
        return;
    qxMemoryPool* pool = getMemoryPool();
    // Both derived forms grow together (the base's palette call may have grown the first alone).
    uint32_t& blendCapacity = blendTransposeCapacity();
    // The arrays only grow: a smaller palette reuses them. A full matrix takes 64 bytes, the
    // three-register form 48.
    if (_inverseTransposeCount < uint32_t(c) || blendCapacity < uint32_t(c)) {
        if (_inverseTranspose)
            qxFree(_inverseTranspose);
        if (_blendTranspose)
            qxFree(_blendTranspose);
        _inverseTranspose = qxMallocAlignedInPool(uint64_t(c) * 64, 16, pool);
        _blendTranspose = qxMallocAlignedInPool(uint64_t(c) * 48 + 16, 16, pool);
        if (!_inverseTranspose || !_blendTranspose) {
            qxReportError("qxDxVisualContext: no memory for a palette of %d matrices", c);
            if (_inverseTranspose)
                qxFree(_inverseTranspose);
            if (_blendTranspose)
                qxFree(_blendTranspose);
            // Null pointers with zero capacities keep the pair consistent, and the next call
            // allocates again.
            _inverseTranspose = _blendTranspose = nullptr;
            _inverseTransposeCount = blendCapacity = 0;
            return;
        }
        _inverseTransposeCount = blendCapacity = uint32_t(c);
    }
    if (fixedFunction) {
        auto* out = static_cast<qxMatrix44f*>(_inverseTranspose);
        for (int i = 0; i < c; ++i) {
            qxMatrix44f m = palette[i];
            // Only the upper 3x3 part matters for normals, so the translation is cleared before
            // inverting.
            m.m[12] = m.m[13] = m.m[14] = 0;
            qxMatrix44f inverse;
            // A matrix without an inverse, such as one with a zero scale, is used itself in place
            // of the inverse.
            if (inverse.invert(m) != kSuccess)
                inverse = m;
            out[i].transposeFrom(inverse);
        }
    } else {
        // Each matrix becomes three registers with the translation in their fourth components: a
        // translation of (5, 6, 7) lands in floats 3, 7 and 11. This is the layout the dp4 lines
        // of shaderText expect.
        auto* out = static_cast<float*>(_blendTranspose);
        for (int i = 0; i < c; ++i)
            for (int row = 0; row < 3; ++row)
                for (int k = 0; k < 4; ++k)
                    out[12 * i + 4 * row + k] = palette[i].m[4 * k + row];
    }
}
