// Pixel and vertex shaders of the Direct3D 8 context: numbered records that
// keep their tokens (so they survive device resets), the tracked-state
// bindings of their constant registers, the per-draw choice between the
// fixed-function pipeline and a program, and the constant refresh.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3d8/D3DX8Shader.h"
#include "qxDx8Classes.h"
#include "qxDx8Enums.h"
#include "qxMetaObject.h"
#include "qxDx8VisualContext.h"
#include "qxDxVertexArray.h"
#include "qxDxVertexStream.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxVertexStream.h"

using namespace d3d8;

namespace {

constexpr int kGfxSection = 4;
constexpr int kPixelConstantRegisters = 8;
// Shader token blocks past this size are refused: no program of this generation comes near.
constexpr int kMaxShaderBytes = 1 << 20;

// Reads one switch from the core registry. The result starts as the default, so the default stands
// if the call leaves the variable untouched.
bool gfxBool(const char* name, bool defaultValue, bool store)
{
    bool v = defaultValue;
    qxRegistryGetBool(qxGetCoreRegistry(), kGfxSection, name, &v, defaultValue, store);
    return v;
}

// Once a warning's report returns 2, its flag is set and that warning is not raised again while
// the process runs. Assembler messages and the plain failure have separate flags, so silencing one
// leaves the other active.
bool gAssemblyWarningSilenced = false;
bool gAssemblyPlainWarningSilenced = false;

// Tells whether the text starts with one of the two high-level markers. The lengths 5 and 7 cover
// the marker alone, so whatever follows it does not matter; a null source has no marker.
bool hasMarker(const char* source)
{
    return source && (std::strncmp(source, "//!Cg", 5) == 0 || std::strncmp(source, "//!HLSL", 7) == 0);
}

template <class T>
void hold(T** slot, T* object)
{
    if (object)
        object->ref();
    qxRelease(*slot);
    *slot = object;
}

// A new list holding the entries of the given one (a null list gives an empty one).
template <class L>
L* listCopy(L* source)
{
    L* out = L::instantiateFromPool(nullptr);
    if (out && source)
        for (int i = 0; i < source->getCount(); ++i)
            out->append(source->get(i));
    return out;
}

// Keeps the list ascending and free of duplicates, so a collection named by several constants is
// updated once per refresh. Adding 5 to {3, 7} gives {3, 5, 7}; adding 7 again changes nothing.
void insertSorted(std::vector<int>& list, int value)
{
    auto at = std::lower_bound(list.begin(), list.end(), value);
    if (at == list.end() || *at != value)
        list.insert(at, value);
}

} // namespace

// One pixel shader as the context knows it. The tokens outlive the device shader: a handle of 0
// means there is none at the moment, and restoreShaderState makes it again from the tokens.
struct qxDxPixelShaderRecord {
    bool inUse = false;
    DWORD handle = 0;
    std::vector<DWORD> tokens;
    qxGfxShaderConstantList* constants = nullptr;
    // Sorted handles of the custom-state collections that the constants refer to, filled by
    // bindingsResolve and walked before the constants are read.
    std::vector<int> collections;
    qxTextureSamplerSourceList* samplers = nullptr;
};

// One vertex program, which may own several device shaders because Direct3D 8 ties the vertex
// declaration to the shader. A keyed record gets one for each layout key it meets; a record with
// its own declaration gets a single one.
struct qxDxVertexShaderRecord {
    bool inUse = false;
    uint32_t flags = 0; // 0x10: the device shaders were made for software vertex processing
    // In a keyed record, handles[i] was made for the layout keys[i], so the two vectors must grow
    // and be cleared together.
    std::vector<DWORD> handles;
    std::vector<uint32_t> keys;
    bool keyed = true; // false with an explicit declaration
    // The extra tokens go between the declaration and its end token when a device shader is made.
    // The stored declaration still includes its own end token.
    std::vector<DWORD> tokens, extra, declaration;
    qxGfxShaderConstantList* constants = nullptr;
    std::vector<int> collections;
    qxVertexDataList* vertexData = nullptr;
};

// Hands out records by id, the id being the index into the vector. Freed ids are used again, so an
// id kept after its record was deleted may later name a different shader.
template <class R>
struct qxDxShaderPool {
    std::vector<R> records;
    std::vector<int> freeIds;
    // Filled by the constant setters and sent back after a device reset, which would otherwise
    // lose the register contents.
    std::vector<float> shadow; // constant registers, 4 floats each, with "shadowShaderConstants"

    explicit qxDxShaderPool(size_t n) { grow(n); }
    void grow(size_t by)
    {
        const size_t first = records.size();
        records.resize(first + by);
        // Ids are pushed from the highest down so that the lowest is taken first: a new pool of 8
        // pushes 7 to 0, and take() returns 0. The test comes before the decrement, which keeps
        // the unsigned index from wrapping when first is 0.
        for (size_t i = first + by; i-- > first;)
            freeIds.push_back(int(i));
    }
    // Growing can move the records, so pointers from at() and references to records must not be
    // kept across a call to take().
    int take()
    {
        if (freeIds.empty())
            grow(4);
        const int id = freeIds.back();
        freeIds.pop_back();
        // The record is reset before use, so nothing from an earlier owner of this id shows
        // through.
        records[size_t(id)] = R{};
        records[size_t(id)].inUse = true;
        return id;
    }
    // Gives null for negative ids, ids past the end and records not in use, so callers can pass -1
    // for "no shader" without a check of their own.
    R* at(int id) { return id >= 0 && size_t(id) < records.size() && records[size_t(id)].inUse ? &records[size_t(id)] : nullptr; }
    void give(int id)
    {
        // Only a record in use goes back, so no id is on the stack twice.
        if (R* r = at(id)) {
            // The constants are the one list both record kinds share, so they are released here.
            // Device handles and the other lists must be gone already: the reset below just drops
            // their values.
            qxRelease(r->constants);
            r->constants = nullptr;
            *r = R{};
            freeIds.push_back(id);
        }
    }
};

struct qxDxShaderPools {
    qxDxShaderPool<qxDxPixelShaderRecord> pixel{8};
    qxDxShaderPool<qxDxVertexShaderRecord> vertex{8};
    uint32_t blendTransposeCapacity = 0;
};

namespace {

// The context holds the pools as an untyped pointer; null means initializeShaders has not run or
// releaseShaders has.
qxDxShaderPools* pools(void* p) { return static_cast<qxDxShaderPools*>(p); }

// Releases the list that only this kind of record has, which the shared give() cannot name. It has
// to run before give() resets the record.
void releaseLists(qxDxPixelShaderRecord& r)
{
    qxRelease(r.samplers);
    r.samplers = nullptr;
}
void releaseLists(qxDxVertexShaderRecord& r)
{
    qxRelease(r.vertexData);
    r.vertexData = nullptr;
}

} // namespace

// ---------------------------------------------------------------- life

uint32_t& qxDxVisualContext::blendTransposeCapacity()
{
    // Without pools the caller still gets a reference it can write to. It is set back to 0 on each
    // such call, so a value written earlier is not read back as a capacity.
    static uint32_t none = 0;
    qxDxShaderPools* p = pools(_pPixelShaders);
    return p ? p->blendTransposeCapacity : (none = 0);
}

void qxDxVisualContext::initializeShaders()
{
    auto* p = new qxDxShaderPools;
    _pPixelShaders = p;
    // Both pointers name the same object, which holds the pixel and the vertex pool. That is why
    // releaseShaders deletes once and clears both.
    _pVertexShaders = p;
    // The present value serves as the default, so the setting changes only if the registry says
    // otherwise.
    _shadowShaderConstants = gfxBool("shadowShaderConstants", _shadowShaderConstants, true);
    _currentPixelShaderHandle = -1;
    _currentVertexShaderHandle = -1;
    _internalVertexShaderHandle = -1;
    // The scratch lists are made once and kept, so running this again after releaseShaders does
    // not replace them.
    if (!_vectorScratch)
        _vectorScratch = qxVec4fList::instantiateFromPool(nullptr);
    if (!_matrixScratch)
        _matrixScratch = qxMatrix44fList::instantiateFromPool(nullptr);
    // Blending starts last, when the pools and the handles are already set up.
    initializeBlending();
}

void qxDxVisualContext::releaseShaders()
{
    qxDxShaderPools* p = pools(_pPixelShaders);
    if (!p)
        return;
    // Blending is shut down while the pools still exist; the records left over are deleted after
    // that.
    releaseBlending();
    // The ordinary delete methods are used so that device shaders, lists and current bindings are
    // all dealt with. Deleting never changes the size of the vector, so the index loop stays
    // valid.
    for (size_t i = 0; i < p->pixel.records.size(); ++i)
        if (p->pixel.records[i].inUse)
            deletePixelShader(int(i));
    for (size_t i = 0; i < p->vertex.records.size(); ++i)
        if (p->vertex.records[i].inUse)
            deleteVertexShader(int(i));
    delete p;
    _pPixelShaders = _pVertexShaders = nullptr;
    // These two pointed into the shadow vectors that were freed with the pools. Null also tells
    // the constant setters to stop writing shadows.
    _pixelShaderConstants = _vertexShaderConstants = nullptr;
}

// Drops everything that belongs to the device but keeps records, tokens and lists, so ids held by
// callers stay valid and restoreShaderState can rebuild. Without a device the handles are simply
// forgotten.
void qxDxVisualContext::releaseShaderDeviceObjects()
{
    qxDxShaderPools* p = pools(_pPixelShaders);
    IDirect3DDevice8* device = getDxDevice();
    if (!p)
        return;
    for (qxDxPixelShaderRecord& r : p->pixel.records) {
        if (r.inUse && r.handle && device)
            device->DeletePixelShader(r.handle);
        r.handle = 0;
    }
    for (qxDxVertexShaderRecord& r : p->vertex.records) {
        if (!r.inUse)
            continue;
        for (DWORD h : r.handles)
            if (h && device)
                device->DeleteVertexShader(h);
        // With no handles left, a keyed record makes its device shaders again as layouts come up
        // in draws.
        r.handles.clear();
        r.keys.clear();
    }
    if (device) {
        // In Direct3D 8 the same call takes either a vertex format or a shader handle. A plain
        // position format leaves no deleted shader selected.
        device->SetVertexShader(D3DFVF_XYZ);
        device->SetPixelShader(0);
    }
    _currentDXVertexShader = D3DFVF_XYZ;
    // The dirty bits make the next validation set the caller's shaders again.
    _dirtyFlags |= DIRTY_VERTEX_SHADER | DIRTY_PIXEL_SHADER;
}

void qxDxVisualContext::restoreShaderState()
{
    // Rebuilds the device side after a reset: pixel shaders, constant registers, the processing
    // mode, vertex shaders that have their own declaration, then blending. A pixel shader that
    // fails keeps its record with handle 0, so a later restore tries it again.
    qxDxShaderPools* p = pools(_pPixelShaders);
    IDirect3DDevice8* device = getDxDevice();
    if (!p || !device)
        return;
    // Pixel shaders come back from their tokens.
    for (qxDxPixelShaderRecord& r : p->pixel.records)
        if (r.inUse && !r.handle && !r.tokens.empty() && FAILED(device->CreatePixelShader(r.tokens.data(), &r.handle)))
            r.handle = 0;
    _dirtyFlags |= DIRTY_PIXEL_SHADER;
    if (_shadowShaderConstants && getCapability(QX_GFX_CAPABILITY_HARDWARE_PIXEL_SHADER_SUPPORT)) {
        // On the first run the shadow is only created, zeroed, with 8 registers of 4 floats. On
        // later runs its contents are sent, which brings back the values set before the reset.
        if (p->pixel.shadow.empty())
            p->pixel.shadow.assign(size_t(kPixelConstantRegisters) * 4, 0.0f);
        else
            device->SetPixelShaderConstant(0, p->pixel.shadow.data(), kPixelConstantRegisters);
        _pixelShaderConstants = p->pixel.shadow.data();
    }
    // The switch between hardware and software processing is sent only when the device reports
    // hardware transform and lighting.
    if (getDxDeviceCaps().DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
        device->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, _softwareVertexProcessing ? 1 : 0);
    // Programs with a declaration of their own are made at once; the others with their next layout.
    for (size_t i = 0; i < p->vertex.records.size(); ++i) {
        qxDxVertexShaderRecord& r = p->vertex.records[i];
        if (r.inUse && !r.keyed && r.handles.empty())
            deviceVertexShader(int(i), nullptr, _softwareVertexProcessing);
    }
    _dirtyFlags |= DIRTY_VERTEX_SHADER;
    if (_shadowShaderConstants) {
        // The number of registers comes from the device, so the shadow is sized here: 96
        // registers, for instance, take 384 floats. A later restore sends no more than both the
        // device and the existing shadow hold.
        const int n = int(getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS));
        if (p->vertex.shadow.empty())
            p->vertex.shadow.assign(size_t(std::max(n, 0)) * 4, 0.0f);
        else if (n > 0)
            device->SetVertexShaderConstant(0, p->vertex.shadow.data(),
                                            DWORD(std::min<size_t>(size_t(n), p->vertex.shadow.size() / 4)));
        _vertexShaderConstants = p->vertex.shadow.data();
    }
    restoreBlending();
}

// ---------------------------------------------------------------- pixel shaders

int qxDxVisualContext::createPixelShader(const char* source, qxTextureSamplerSourceList* samplers,
                                         qxGfxShaderConstantList* constants, const char* entryPoint,
                                         const char* profile, qxGfxShaderDefineList* defines)
{
    // Turns source text into a shader id, or -1. Marked text goes to the Cg path first when there
    // is a Cg context; if that yields no id, the text is still given to the assembler.
    if (!source)
        return -1;
    if (_cgContext && hasMarker(source)) {
        const int id = createCgPixelShader(source, samplers, constants, entryPoint, profile, defines);
        if (id >= 0)
            return id;
    }
    ID3DXBuffer *tokens = nullptr, *errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(source, UINT(std::strlen(source)), debugShaders() ? D3DXASM_DEBUG : 0,
                                          nullptr, &tokens, &errors);
    int id = -1;
    if (FAILED(hr) || !tokens) {
        if (errors) {
            // The flag is tested first, so a silenced warning is not even reported. The answer 2
            // from the report sets the flag.
            if (!gAssemblyWarningSilenced &&
                qxReportWarning("Failed assembling pixel shader. From Dx: %s",
                                static_cast<const char*>(errors->GetBufferPointer())) == 2)
                gAssemblyWarningSilenced = true;
        } else if (!gAssemblyPlainWarningSilenced && qxReportWarning("Failed assembling pixel shader.") == 2) {
            gAssemblyPlainWarningSilenced = true;
        }
    } else {
        id = createPixelShaderFromTokens(static_cast<const uint32_t*>(tokens->GetBufferPointer()),
                                         int(tokens->GetBufferSize()), samplers, constants);
    }
    // Both buffers are released on success and on failure alike. This is possible because the
    // record has made its own copy of the tokens by now.
    if (tokens)
        tokens->Release();
    if (errors)
        errors->Release();
    return id;
}

int qxDxVisualContext::createPixelShaderFromTokens(const uint32_t* tokens, int byteSize,
                                                   qxTextureSamplerSourceList* samplers,
                                                   qxGfxShaderConstantList* constants)
{
    qxDxShaderPools* p = pools(_pPixelShaders);
    // The smallest block accepted is two tokens, 8 bytes, and the size must be a whole number of
    // tokens: 10 bytes is refused. A device is needed because the shader is created at once.
    if (!p || !tokens || byteSize < 8 || byteSize > kMaxShaderBytes || byteSize % 4 || !_device) {
        qxReportError("qxDxVisualContext::createPixelShaderFromTokens: %d bytes of tokens%s", byteSize,
                      _device ? "" : " without a device");
        return -1;
    }
    const int id = p->pixel.take();
    // This reference is good until the next take(), which may move the records.
    qxDxPixelShaderRecord& r = p->pixel.records[size_t(id)];
    r.tokens.assign(tokens, tokens + byteSize / 4);
    if (FAILED(getDxDevice()->CreatePixelShader(r.tokens.data(), &r.handle))) {
        // No device shader or list exists yet at this point, so giving the record back is enough;
        // later failures go through deletePixelShader.
        p->pixel.give(id);
        return -1;
    }
    // A missing or empty sampler list is replaced by the default one, so assignSamplers has
    // something to work from.
    r.samplers = samplers && samplers->getCount() > 0 ? listCopy(samplers) : createDefaultTextureSamplerSources();
    r.constants = listCopy(constants ? constants : static_cast<qxGfxShaderConstantList*>(nullptr));
    if (!bindingsResolve(r.constants, r.collections)) {
        // The record and its device shader go again: nothing is kept for a refused binding.
        deletePixelShader(id);
        return -1;
    }
    return id;
}

void qxDxVisualContext::deletePixelShader(int id)
{
    qxDxShaderPools* p = pools(_pPixelShaders);
    qxDxPixelShaderRecord* r = p ? p->pixel.at(id) : nullptr;
    if (!r)
        return;
    // A deleted shader must not stay bound, since its id can be handed out again for another
    // program. An unknown id has already returned without effect.
    if (_currentPixelShaderHandle == id)
        _currentPixelShaderHandle = -1;
    if (r->handle && _device)
        getDxDevice()->DeletePixelShader(r->handle);
    releaseLists(*r);
    p->pixel.give(id);
}

int qxDxVisualContext::setPixelShaderEnabled(bool enabled)
{
    setPixelPipelineMode(enabled ? QX_GFX_PIXEL_PIPELINE_MODE_SHADER : QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT);
    return 0;
}

bool qxDxVisualContext::isPixelShaderEnabled() { return _pixelPipelineMode == QX_GFX_PIXEL_PIPELINE_MODE_SHADER; }

// Only notes the id. The device call waits for validatePixelShader, so several binds between two
// draws cost nothing, and an id that names no record goes unnoticed until then.
void qxDxVisualContext::bindPixelShader(int id)
{
    _currentPixelShaderHandle = id;
    _dirtyFlags |= DIRTY_PIXEL_SHADER;
}

int qxDxVisualContext::getBoundPixelShader() { return _currentPixelShaderHandle; }

int qxDxVisualContext::setPixelShaderConstants(int first, const float* values, int count)
{
    // The count is compared with what is left after first, which avoids an overflowing sum: first
    // 6 with count 3 fails, as only 2 of the 8 registers remain.
    if (!values || first < 0 || count < 0 || count > kPixelConstantRegisters - first) {
        qxReportError("qxDxVisualContext::setPixelShaderConstants: registers %d+%d of %d", first, count,
                      kPixelConstantRegisters);
        return -1;
    }
    // The shadow is written before the device check, so values set while there is no device are
    // kept for the next restore, even though the call then returns -1. A register takes 16 bytes.
    if (qxDxShaderPools* p = pools(_pPixelShaders); p && _pixelShaderConstants)
        std::memcpy(&p->pixel.shadow[size_t(first) * 4], values, size_t(count) * 16);
    if (!_device)
        return -1;
    return SUCCEEDED(getDxDevice()->SetPixelShaderConstant(DWORD(first), values, DWORD(count))) ? 0 : -1;
}

int qxDxVisualContext::getPixelShaderConstants(int first, float* values, int count)
{
    if (!values || first < 0 || count < 0 || count > kPixelConstantRegisters - first || !_device)
        return -1;
    return SUCCEEDED(getDxDevice()->GetPixelShaderConstant(DWORD(first), values, DWORD(count))) ? 0 : -1;
}

// Builds the table from texture unit to sampler stage. Explicit sources are placed first and the
// other units fill the free stages in order, so each of the 8 units ends on a stage of its own.
// With one source putting unit 0 on stage 2, units 1 and 2 get stages 0 and 1, and units 3 to 7
// keep their own numbers.
void qxDxVisualContext::assignSamplers(qxTextureSamplerSourceList* sources)
{
    bool stageUsed[8] = {}, unitAssigned[8] = {};
    uint32_t table[8];
    std::copy(std::begin(_textureSamplerTable), std::end(_textureSamplerTable), table);
    for (int i = 0; sources && i < sources->getCount(); ++i) {
        auto* s = dynamic_cast<qxTextureSamplerSource*>(sources->get(i));
        // Entries that are out of range, or that ask for a unit or stage already taken, are passed
        // over, so the earlier entry in the list wins.
        if (!s || s->_textureUnit >= 8 || s->_samplerNumber >= 8 || unitAssigned[s->_textureUnit] ||
            stageUsed[s->_samplerNumber])
            continue;
        table[s->_textureUnit] = s->_samplerNumber;
        stageUsed[s->_samplerNumber] = unitAssigned[s->_textureUnit] = true;
    }
    // The rest in order, each on the lowest free stage at or above the previous one's.
    uint32_t next = 0;
    for (int u = 0; u < 8; ++u) {
        if (unitAssigned[u])
            continue;
        while (next < 8 && stageUsed[next])
            ++next;
        // Stages below run out only when an earlier unit took a high one; take the lowest free then.
        uint32_t stage = next;
        if (stage >= 8)
            for (stage = 0; stage < 8 && stageUsed[stage]; ++stage) {
            }
        table[u] = stage;
        stageUsed[stage] = true;
    }
    // The new table is compared while it is stored. The texture state is marked and applied again
    // only for a real difference, so switching between shaders with the same samplers costs
    // little.
    bool changed = false;
    for (int u = 0; u < 8; ++u) {
        changed = changed || table[u] != _textureSamplerTable[u];
        _textureSamplerTable[u] = table[u];
    }
    if (changed) {
        _dirtyFlags |= DIRTY_TEXTURE_STATE;
        applyTextureSamplerTable();
    }
}

// ---------------------------------------------------------------- bindings of tracked state

bool qxDxVisualContext::bindingsResolve(qxGfxShaderConstantList* constants, std::vector<int>& collections)
{
    // Checks that the constants' states exist and gathers the collections of the custom ones.
    // Built-in states pass without a lookup, and a null list passes as well.
    for (int i = 0; constants && i < constants->getCount(); ++i) {
        auto* c = dynamic_cast<qxGfxShaderConstant*>(constants->get(i));
        if (!c)
            continue;
        const int s = c->getStateIndex(this);
        if (s >= kQxGfxBuiltInStateCount) {
            qxCustomStateField* f = customStateField(s);
            if (!f) {
                qxReportError("qxDxVisualContext: the shader constant %s names no custom state", c->getName());
                // The collections may be partly filled here; both create methods drop the whole
                // record when this returns false.
                return false;
            }
            insertSorted(collections, int(f->_stateCollectionHandle));
        }
    }
    return true;
}

void qxDxVisualContext::refreshShaderConstants(qxGfxShaderConstantList* constants, const std::vector<int>& collections,
                                               bool pixel)
{
    // Custom states are updated before any value is read, so the constants below see this draw's
    // values. Each collection is walked by index until no field comes back.
    for (int c : collections)
        for (int n = 0;; ++n) {
            qxObject* o = getCustomStateField(c, n);
            if (!o)
                break;
            if (auto* state = dynamic_cast<qxCustomState*>(o))
                state->update(this);
        }
    // One routine serves both shader kinds. Sending through the public setters also keeps their
    // range checks and the shadow copies.
    auto send = [&](int reg, const float* values, int count) {
        if (pixel)
            setPixelShaderConstants(reg, values, count);
        else
            setVertexShaderConstants(reg, values, count);
    };
    for (int i = 0; constants && i < constants->getCount(); ++i) {
        auto* b = dynamic_cast<qxGfxShaderConstant*>(constants->get(i));
        if (!b)
            continue;
        const int s = b->getStateIndex(this);
        qxMetaObject* type = getStateType(s);
        // An element count of 0 is treated as 1, and no constant asks for more than 256 elements.
        const int count = int(std::clamp<uint32_t>(b->_elementCount, 1u, 256u));
        if (type && type->isSubclassOf(qxVec4fMetaField::getMetaObject())) {
            _vectorScratch->resize(count, int(sizeof(qxVec4f)));
            _vectorScratch->ref();
            const int n = getStateValue({s, int(b->_elementIndex), _vectorScratch, b->_modifiers});
            // The number of vectors sent is the number the state delivered, not the number asked
            // for; with none the registers keep their old values.
            if (n > 0)
                send(int(b->_baseRegister), &_vectorScratch->data()[0].x, n);
        } else if (type && type->isSubclassOf(qxMatrix44fMetaField::getMetaObject())) {
            // An unmodified blend palette skips the general path, because _blendTranspose already
            // holds it in register form with three registers to a matrix.
            const bool plainPalette =
                s == QX_GFX_STATE_MATRIX_BLENDING && (!b->_modifiers || b->_modifiers->getCount() == 0);
            if (plainPalette) {
                // No more matrices are sent than the constant asks for or the context has: a count
                // of 20 with 12 blend matrices sends 12 * 3 = 36 registers.
                const int n = std::min(count, _blendMatricesCount);
                if (n > 0 && _blendTranspose)
                    send(int(b->_baseRegister), static_cast<const float*>(_blendTranspose), n * 3);
                continue;
            }
            // Entries added by the resize are set to identity before the state is read, so
            // matrices it does not fill are still usable. Entries from earlier use are left as
            // they were.
            const int before = _matrixScratch->getCount();
            _matrixScratch->resize(count, int(sizeof(qxMatrix44f)));
            for (int k = before; k < count; ++k)
                _matrixScratch->at(k).makeIdentity();
            _matrixScratch->ref();
            const int n = getMatrixStateValue({s, int(b->_elementIndex), _matrixScratch, b->_modifiers});
            int reg = int(b->_baseRegister);
            // This is the number of registers sent per matrix: a size of 3 leaves out the fourth,
            // and a size of 0 counts as 1.
            const int rows = int(std::clamp<uint32_t>(b->_elementSize, 1u, 4u));
            for (int k = 0; k < n; ++k) {
                qxMatrix44f m;
                // After the transpose each register holds one column of the source matrix, so the
                // program can find a result component with a single dot product.
                m.transposeFrom(_matrixScratch->get(k));
                // Floats 8 to 11 make the clip z and 12 to 15 the clip w. Replacing z by (z + w) /
                // 2 turns a depth range of -w to w into the 0 to w that Direct3D clips against: z
                // = -w becomes 0 and z = w stays w.
                if (s == QX_GFX_STATE_MATRIX_PROJECTION || s == QX_GFX_STATE_MATRIX_MVP)
                    for (int j = 0; j < 4; ++j)
                        m.m[8 + j] = (m.m[8 + j] + m.m[12 + j]) * 0.5f;
                send(reg, m.m, rows);
                // The next matrix starts right after the registers just sent: with base 10 and 4
                // rows, the second one begins at register 14.
                reg += rows;
            }
        }
    }
}

// ---------------------------------------------------------------- vertex shaders

int qxDxVisualContext::createVertexShader(const uint32_t* tokens, int byteSize, int, qxVertexDataList* vertexData,
                                          qxGfxShaderConstantList* constants, const uint32_t* declaration,
                                          const uint32_t* extraTokens, int extraByteSize)
{
    qxDxShaderPools* p = pools(_pVertexShaders);
    // The upper half of the first token must be 0xFFFE, which marks a vertex shader's version
    // token; a pixel shader's starts with 0xFFFF and is refused.
    if (!p || !tokens || byteSize < 8 || byteSize > kMaxShaderBytes || byteSize % 4 || extraByteSize < 0 ||
        extraByteSize > kMaxShaderBytes || extraByteSize % 4 || (tokens[0] & 0xFFFF0000u) != 0xFFFE0000u) {
        qxReportError("qxDxVisualContext::createVertexShader: %d bytes of tokens and %d extra", byteSize,
                      extraByteSize);
        return -1;
    }
    const int id = p->vertex.take();
    qxDxVertexShaderRecord& r = p->vertex.records[size_t(id)];
    r.vertexData = vertexData && vertexData->getCount() > 0 ? listCopy(vertexData) : createDefaultVertexDataList();
    r.constants = listCopy(constants);
    const int capacity = int(getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS));
    for (int i = 0; i < r.constants->getCount(); ++i) {
        auto* c = dynamic_cast<qxGfxShaderConstant*>(r.constants->get(i));
        // An element count of 0 on the blend palette asks for as many matrices as fit. With 96
        // registers, base 30 and first element 2, that is (96 - 30) / 3 - 2 = 20.
        if (c && c->_elementCount == 0 && c->getStateIndex(this) == QX_GFX_STATE_MATRIX_BLENDING) {
            // The palette takes the registers from its base to the last; never fewer than none.
            const int n = (capacity - int(c->_baseRegister)) / 3 - int(c->_elementIndex);
            c->_elementCount = uint32_t(std::max(n, 0));
        }
    }
    // From here on failures go through deleteVertexShader, because the record already owns its
    // lists.
    if (!bindingsResolve(r.constants, r.collections)) {
        deleteVertexShader(id);
        return -1;
    }
    r.tokens.assign(tokens, tokens + byteSize / 4);
    if (declaration) {
        // The caller gives no length, so the end token is searched for, and the limit of 256 stops
        // the search in a block without one. The copy takes n + 1 tokens to include the end.
        size_t n = 0;
        while (n < 256 && declaration[n] != D3DVSD_END())
            ++n;
        if (n == 256) {
            qxReportError("qxDxVisualContext::createVertexShader: the declaration has no end in 256 tokens");
            deleteVertexShader(id);
            return -1;
        }
        r.declaration.assign(declaration, declaration + n + 1);
        // An explicit declaration fixes the layout, so the program no longer depends on the vertex
        // array being drawn.
        r.keyed = false;
    }
    if (extraTokens && extraByteSize > 0)
        r.extra.assign(extraTokens, extraTokens + extraByteSize / 4);
    // The mode is software if the context asks for it or the device has no vertex shader hardware.
    // It is recorded because deviceVertexShader compares it with the mode of later draws.
    const bool software = _softwareVertexProcessing || !getCapability(QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT);
    r.flags = software ? 0x10u : 0u;
    // With its own declaration the device shader can be made now, so a failure reaches the caller
    // as -1. A keyed program has to wait for the first layout it is drawn with.
    if (!r.keyed && deviceVertexShader(id, nullptr, software) == 0) {
        deleteVertexShader(id);
        return -1;
    }
    return id;
}

int qxDxVisualContext::createVertexShaderFromText(const char* source, int unused, qxVertexDataList* vertexData,
                                                  qxGfxShaderConstantList* constants, const uint32_t* declaration,
                                                  const uint32_t* extraTokens, int extraByteSize)
{
    if (!source)
        return -1;
    // Marked text is tried as Cg first; when that gives no id, the text goes on to the assembler
    // below.
    if (hasMarker(source)) {
        const int id = createCgVertexShader(source, constants, nullptr, nullptr, nullptr, unused);
        if (id >= 0)
            return id;
    }
    ID3DXBuffer *defs = nullptr, *tokens = nullptr, *errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(source, UINT(std::strlen(source)), debugShaders() ? D3DXASM_DEBUG : 0,
                                          &defs, &tokens, &errors);
    int id = -1;
    if (SUCCEEDED(hr) && tokens) {
        // The def lines' constants follow the caller's extra declaration tokens.
        std::vector<uint32_t> extra;
        // Extra tokens whose size is not a whole number of tokens, or is too large, are left out,
        // and the shader is made without them.
        if (extraTokens && extraByteSize > 0 && extraByteSize % 4 == 0 && extraByteSize <= kMaxShaderBytes)
            extra.assign(extraTokens, extraTokens + extraByteSize / 4);
        // For vertex shaders the assembler returns def constants as declaration tokens, five for
        // each: one D3DVSD_CONST and four floats. Two caller tokens and one def line give 7
        // tokens, passed on as 28 bytes.
        if (defs) {
            const auto* d = static_cast<const uint32_t*>(defs->GetBufferPointer());
            extra.insert(extra.end(), d, d + defs->GetBufferSize() / 4);
        }
        id = createVertexShader(static_cast<const uint32_t*>(tokens->GetBufferPointer()), int(tokens->GetBufferSize()),
                                unused, vertexData, constants, declaration, extra.empty() ? nullptr : extra.data(),
                                int(extra.size() * 4));
    }
    // All three buffers are released whatever the outcome; createVertexShader has copied what it
    // needs.
    for (ID3DXBuffer* b : {defs, tokens, errors})
        if (b)
            b->Release();
    return id;
}

int qxDxVisualContext::createVertexShaderWithDefines(const uint32_t* tokens, int byteSize,
                                                     const qxGfxLegacyStateBinding* bindings, int bindingCount)
{
    // Older state bindings are turned into a constant list and then follow the normal path. The
    // record has a list of its own, so this one is released whether or not the shader was made.
    qxGfxShaderConstantList* constants = trackablesToShaderConstants(bindings, bindingCount);
    const int id = createVertexShader(tokens, byteSize, 0, nullptr, constants, nullptr, nullptr, 0);
    qxRelease(constants);
    return id;
}

int qxDxVisualContext::createVertexShaderFromTextWithDefines(const char* source,
                                                             const qxGfxLegacyStateBinding* bindings,
                                                             int bindingCount)
{
    qxGfxShaderConstantList* constants = trackablesToShaderConstants(bindings, bindingCount);
    const int id = createVertexShaderFromText(source, 0, nullptr, constants, nullptr, nullptr, 0);
    qxRelease(constants);
    return id;
}

int qxDxVisualContext::deleteVertexShader(int id)
{
    qxDxShaderPools* p = pools(_pVertexShaders);
    qxDxVertexShaderRecord* r = p ? p->vertex.at(id) : nullptr;
    if (!r)
        return -1;
    // The id is cleared because the pool may give it to another program later.
    if (_currentVertexShaderHandle == id)
        _currentVertexShaderHandle = -1;
    // The shader may be the one now selected on the device. A plain position format replaces it
    // before its device shaders are deleted, and the cached value follows.
    if (_internalVertexShaderHandle == id) {
        if (_device)
            getDxDevice()->SetVertexShader(D3DFVF_XYZ);
        _currentDXVertexShader = D3DFVF_XYZ;
        _internalVertexShaderHandle = -1;
        _dirtyFlags |= DIRTY_VERTEX_SHADER;
    }
    // Device shaders are deleted before the record goes back, since the reset there drops the last
    // copy of their handles.
    if (_device)
        for (DWORD h : r->handles)
            if (h)
                getDxDevice()->DeleteVertexShader(h);
    releaseLists(*r);
    p->vertex.give(id);
    return 0;
}

// As with pixel shaders, the device is not touched and the id is not checked here; the dirty bit
// leaves that to the draw.
void qxDxVisualContext::bindVertexShader(int id)
{
    _currentVertexShaderHandle = id;
    _dirtyFlags |= DIRTY_VERTEX_SHADER;
}

int qxDxVisualContext::getBoundVertexShader() { return _currentVertexShaderHandle; }

int qxDxVisualContext::setVertexShaderConstants(int first, const float* values, int count)
{
    // The limit is the device's register count, not a fixed number as for pixel shaders.
    const int capacity = int(getCapability(QX_GFX_CAPABILITY_MAX_NUM_VERTEX_SHADER_CONSTANTS));
    if (!values || first < 0 || count < 0 || count > capacity - first) {
        qxReportError("qxDxVisualContext::setVertexShaderConstants: registers %d+%d of %d", first, count, capacity);
        return -1;
    }
    // The shadow keeps the size it was first given, so a range that does not fit in it goes to the
    // device alone.
    if (qxDxShaderPools* p = pools(_pVertexShaders);
        p && _vertexShaderConstants && size_t(first + count) * 4 <= p->vertex.shadow.size())
        std::memcpy(&p->vertex.shadow[size_t(first) * 4], values, size_t(count) * 16);
    if (!_device)
        return -1;
    return SUCCEEDED(getDxDevice()->SetVertexShaderConstant(DWORD(first), values, DWORD(count))) ? 0 : -1;
}

int qxDxVisualContext::getVertexShaderConstants(int first, float* values, int count)
{
    if (!values || first < 0 || count < 0 || !_device)
        return -1;
    return SUCCEEDED(getDxDevice()->GetVertexShaderConstant(DWORD(first), values, DWORD(count))) ? 0 : -1;
}

// Tells how many device shaders a program has at present: 0 for a keyed one not yet drawn, -1 for
// an unknown id.
int qxDxVisualContext::getVertexShaderDeviceShaderCount(int id)
{
    qxDxShaderPools* p = pools(_pVertexShaders);
    qxDxVertexShaderRecord* r = p ? p->vertex.at(id) : nullptr;
    return r ? int(r->handles.size()) : -1;
}

// ---------------------------------------------------------------- declarations and device shaders

namespace {

// Finds the input register the program uses for a vertex component. The answer -1 means the
// program does not read it, and emit then writes a skip in its place.
int registerOf(qxVertexDataList* list, int type, uint32_t index)
{
    qxVertexData* d = list ? list->find(type, index) : nullptr;
    return d ? d->_userID : -1;
}

// One component of a vertex: where it lies, how many bytes it covers, and the register and D3DVSDT
// type it loads with.
struct DeclarationPart {
    unsigned offset;
    int reg;
    DWORD type;
    unsigned bytes;
};

// Tokens for parts sorted by offset, skips for the gaps and the parts the program takes no register for.
void emit(std::vector<DWORD>& out, std::vector<DeclarationPart> parts, unsigned stride)
{
    // The parts may come in any order, but a declaration runs through the vertex from front to
    // back. Position at 0 and colour at 24 in a 28-byte vertex give a register, a skip of 3 and
    // another register.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    unsigned at = 0;
    auto skip = [&](unsigned bytes) {
        while (bytes >= 4) {
            // A skip token counts 4-byte units and holds 15 at most, so longer gaps take several:
            // 68 bytes become skips of 15 and 2.
            const unsigned n = std::min(bytes / 4, 15u);
            out.push_back(D3DVSD_SKIP(n));
            bytes -= 4 * n;
        }
    };
    for (const DeclarationPart& p : parts) {
        // A part that starts inside the one before it is dropped, because the declaration cannot
        // step back.
        if (p.offset < at)
            continue;
        skip(p.offset - at);
        if (p.reg >= 0 && p.reg < 16)
            out.push_back(D3DVSD_REG(DWORD(p.reg), p.type));
        else
            skip(p.bytes);
        at = p.offset + p.bytes;
    }
    // The tail of the vertex is skipped as well, so the declaration covers the whole stride and
    // the next vertex starts in the right place.
    if (stride > at)
        skip(stride - at);
}

} // namespace

// Writes the declaration, without an end token, that feeds a program's inputs from a given vertex
// layout. The key is the layout's format flags, under which deviceVertexShader stores the result.
// False means the layout is of another type, or is a stream without configuration or inputs.
bool qxDxVisualContext::layoutDeclaration(qxVertexDataList* inputs, qxObject* layout, std::vector<DWORD>& out,
                                          uint32_t* key)
{
    if (auto* st = dynamic_cast<qxDxVertexStream*>(layout)) {
        // Each input the program names, where the stream holds it.
        if (!st->_isConfigured || !inputs)
            return false;
        std::vector<DeclarationPart> parts;
        // Weights and indices are passed to the program only when the shader does the blending;
        // packed indices are then read as a D3DCOLOR.
        const bool shaderBlended = st->_vertexBlendingState == VERTEX_BLENDING_SHADER;
        for (int i = 0; i < inputs->getCount(); ++i) {
            qxVertexData* d = inputs->entryAt(i);
            unsigned offset = 0, size = 0;
            // Inputs the stream does not hold are left out, so the program's registers for them
            // get no data from this declaration.
            if (!d || !st->componentPlace(d->_componentType, d->_componentIndex, &offset, &size) || size == 0)
                continue;
            DWORD type;
            if (d->_componentType == QX_VERTEX_COMPONENT_COLOR ||
                (d->_componentType == QX_VERTEX_COMPONENT_INDEX && shaderBlended))
                type = D3DVSDT_D3DCOLOR;
            else if ((d->_componentType == QX_VERTEX_COMPONENT_WEIGHT ||
                      d->_componentType == QX_VERTEX_COMPONENT_INDEX) && !shaderBlended)
                continue;
            else if (size % 4 == 0 && size >= 4 && size <= 16)
                type = D3DVSDT_FLOAT1 + (size / 4 - 1);
            else
                continue;
            // Other components get their type from their size: 12 bytes give D3DVSDT_FLOAT1 + 2,
            // which is FLOAT3. Components left out above end up as gaps that emit skips.
            parts.push_back({offset, d->_userID, type, type == D3DVSDT_D3DCOLOR ? 4u : size});
        }
        out.push_back(D3DVSD_STREAM(0));
        emit(out, parts, st->_stride);
        *key = st->_fvfFlags;
        return true;
    }
    auto* a = dynamic_cast<qxDxVertexArray1_1*>(layout);
    if (!a)
        return false;
    // The offsets read below belong to the working layout, so it has to be brought up to date
    // first.
    a->ensureWorkingLayout();
    constexpr uint8_t kAbsent = qxDxVertexArray1_1::kAbsent;
    std::vector<DeclarationPart> parts;
    // Absent components are not added at all. Present ones that the program does not read are
    // added with register -1, so their bytes are still skipped.
    auto add = [&](uint8_t offset, int type, uint32_t index, DWORD d, unsigned bytes) {
        if (offset != kAbsent)
            parts.push_back({offset, registerOf(inputs, type, index), d, bytes});
    };
    add(a->_positionOffset, QX_VERTEX_COMPONENT_POSITION, 0, D3DVSDT_FLOAT3, 12);
    // The weights are read as one float vector: 3 weights give FLOAT3 and 12 bytes, with the four
    // indices packed behind their own offset.
    if (a->_vertexShaderBlendingEnabled && a->_internalWeightCount >= 1 && a->_internalWeightCount <= 4) {
        const unsigned w = a->_internalWeightCount;
        add(a->_blendWeightOffset, QX_VERTEX_COMPONENT_WEIGHT, 0, D3DVSDT_FLOAT1 + (w - 1), 4 * w);
        add(a->_blendIndexOffset, QX_VERTEX_COMPONENT_INDEX, 0, D3DVSDT_D3DCOLOR, 4);
    }
    add(a->_normalOffset, QX_VERTEX_COMPONENT_NORMAL, 0, D3DVSDT_FLOAT3, 12);
    add(a->_colorOffset, QX_VERTEX_COMPONENT_COLOR, 0, D3DVSDT_D3DCOLOR, 4);
    if (a->_texCoordOffset != kAbsent) {
        // The number of coordinate sets comes from the format flags, unless a binormal follows:
        // then it is the room between the two, at 8 bytes a set. Coordinates at 32 and a binormal
        // at 48 give 2 sets.
        unsigned sets = (a->_fvfFlags & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
        if (a->_binormalOffset != kAbsent)
            sets = unsigned(std::max(0, int(a->_binormalOffset) - int(a->_texCoordOffset)) / 8);
        for (unsigned i = 0; i < sets; ++i)
            parts.push_back({a->_texCoordOffset + 8 * i, registerOf(inputs, QX_VERTEX_COMPONENT_TEXCOORD, i),
                             D3DVSDT_FLOAT2, 8});
    }
    add(a->_binormalOffset, QX_VERTEX_COMPONENT_BINORMAL, 0, D3DVSDT_FLOAT3, 12);
    add(a->_tangentOffset, QX_VERTEX_COMPONENT_TANGENT, 0, D3DVSDT_FLOAT3, 12);
    out.push_back(D3DVSD_STREAM(0));
    emit(out, parts, a->_stride);
    *key = a->_fvfFlags;
    return true;
}

// Returns the device shader for a program with a given layout, making it on first use. It returns
// 0 when the program is unknown, the layout cannot be declared or the device refuses.
DWORD qxDxVisualContext::deviceVertexShader(int id, qxObject* layout, bool software)
{
    qxDxShaderPools* p = pools(_pVertexShaders);
    qxDxVertexShaderRecord* r = p ? p->vertex.at(id) : nullptr;
    if (!r || !_device)
        return 0;
    IDirect3DDevice8* device = getDxDevice();
    // Device shaders are bound to the processing mode they were made for. When the mode changes,
    // all of them are deleted and made again on demand.
    if (software != ((r->flags & 0x10) != 0)) {
        for (DWORD h : r->handles)
            if (h)
                device->DeleteVertexShader(h);
        r->handles.clear();
        r->keys.clear();
        r->flags = software ? (r->flags | 0x10) : (r->flags & ~0x10u);
    }
    std::vector<DWORD> declaration;
    uint32_t key = 0;
    if (r->keyed && layout) {
        if (!layoutDeclaration(r->vertexData, layout, declaration, &key))
            return 0;
        // Layouts with equal format flags share one device shader, so most draws end in this short
        // search.
        for (size_t i = 0; i < r->keys.size(); ++i)
            if (r->keys[i] == key)
                return r->handles[i];
    } else {
        // This branch serves programs with their own declaration, and calls without a layout,
        // which get the first shader already made, if any.
        if (!r->handles.empty())
            return r->handles.front();
        if (r->declaration.empty())
            return 0;
        // The stored end token is left off, because the extra tokens have to come before the end
        // added below.
        declaration.assign(r->declaration.begin(), r->declaration.end() - 1);
    }
    declaration.insert(declaration.end(), r->extra.begin(), r->extra.end());
    declaration.push_back(D3DVSD_END());
    DWORD handle = 0;
    if (FAILED(device->CreateVertexShader(declaration.data(), r->tokens.data(), &handle,
                                          software ? D3DUSAGE_SOFTWAREPROCESSING : 0)))
        return 0;
    r->handles.push_back(handle);
    // A key is added only together with its handle, after the device has accepted the shader, so
    // the two vectors stay parallel and a failed layout is tried again.
    if (r->keyed)
        r->keys.push_back(key);
    return handle;
}

// ---------------------------------------------------------------- per draw

void qxDxVisualContext::updateStateWord()
{
    // Packs what the next draw needs from the fixed-function pipeline into one word, by which
    // selectVertexProgram looks up a blend program. Counts are capped at 7 to fit their 3-bit
    // fields.
    uint32_t s = _fixedFunctionState;
    if (_dirtyFlags & DIRTY_TEXTURE_COORD_SOURCE) {
        int highest = -1;
        bool same = true;
        const int unit0Source = getRenderState() ? getRenderState()->units[0].coordSource : 0;
        for (int u = 0; u < std::min(8, int(_maxTexBlendStage)); ++u) {
            // Only units that are enabled and have a texture count. Bit 23 says that they all use
            // unit 0's coordinate source and coordinate set 0; it is also set when no unit is
            // active.
            if (!_texEnable[u] || _currentTexture[u] < 0)
                continue;
            highest = u;
            const qxGfxTextureUnitState& t = getRenderState()->units[u];
            same = same && t.coordSource == unit0Source && t.coordSet == 0;
        }
        // Bits 11 to 13 hold the highest active unit plus one, not the number of active units:
        // with units 0 and 2 active the field is 3. Bits 20 to 22 hold unit 0's source.
        s &= ~((7u << 11) | (7u << 20) | (1u << 23));
        if (highest >= 0)
            s |= (uint32_t(std::min(highest + 1, 7)) << 11) | ((uint32_t(unit0Source) & 7u) << 20);
        if (same)
            s |= 1u << 23;
    }
    // The weight count and the presence of a vertex colour come from whichever kind of vertex
    // array is in use. With no array both stay at zero.
    unsigned weights = 0;
    bool colour = false;
    if (_usesVertexArray2) {
        if (qxVertexArray2* a = _vertexArray2[0])
            if (auto* st = dynamic_cast<qxDxVertexStream*>(a->_vertexStream)) {
                weights = st->_computedWeightCount;
                unsigned offset = 0, size = 0;
                colour = st->_isConfigured && st->componentPlace(QX_VERTEX_COMPONENT_COLOR, 0, &offset, &size);
            }
    } else if (qxDxVertexArray1_1* a = _vertexArray[0]) {
        a->ensureWorkingLayout();
        weights = a->_internalWeightCount;
        colour = a->_colorOffset != qxDxVertexArray1_1::kAbsent;
    }
    s = (s & ~(7u << 1)) | (uint32_t(std::min(weights, 7u)) << 1);
    s = (s & ~(1u << 14)) | (colour ? 1u << 14 : 0u);
    const D3DMATERIAL8& m = getCurrentMaterial();
    // Specular counts only if the material has a specular colour other than black.
    const bool specular = _specularEnabled && (m.Specular.r != 0 || m.Specular.g != 0 || m.Specular.b != 0);
    s = (s & ~(1u << 10)) | (specular ? 1u << 10 : 0u);
    // Directional lights go to bits 4 to 6 and point lights to bits 7 to 9, while bit 15 only says
    // whether there is a spot light. Two directional lights and one point light give 32 + 128 =
    // 160.
    s = (s & ~((7u << 4) | (7u << 7) | (1u << 15))) |
        (uint32_t(std::min(getActiveLightCount(QX_GFX_LIGHT_TYPE_DIRECTIONAL), 7)) << 4) |
        (uint32_t(std::min(getActiveLightCount(QX_GFX_LIGHT_TYPE_POINT), 7)) << 7) |
        (getActiveLightCount(QX_GFX_LIGHT_TYPE_SPOT) > 0 ? 1u << 15 : 0u);
    _fixedFunctionState = s;
}

// Chooses the program for the draw, -1 meaning the fixed-function pipeline. It reads the word
// built by updateStateWord, so that word has to be current.
int qxDxVisualContext::selectVertexProgram()
{
    qxDxVertexArray1_1* array = _usesVertexArray2 ? nullptr : _vertexArray[0];
    qxDxVertexStream* stream = nullptr;
    if (_usesVertexArray2 && _vertexArray2[0])
        stream = dynamic_cast<qxDxVertexStream*>(_vertexArray2[0]->_vertexStream);
    const bool shaderBlended = (array && array->_vertexShaderBlendingEnabled && array->_internalWeightCount > 0) ||
                               (stream && stream->_vertexBlendingState == VERTEX_BLENDING_SHADER);
    // With the caller's own program, arrays prepared for the blend shaders are switched to CPU
    // blending if blending is on; the bound id is returned unchecked.
    if (getVertexPipelineMode() == QX_GFX_VERTEX_PIPELINE_MODE_SHADER) {
        // The caller's program does its own skinning.
        if (getVertexBlendingEnabled() && shaderBlended)
            switchToCpuBlending(array, stream);
        return _currentVertexShaderHandle;
    }
    if (shaderBlended) {
        int program = -1;
        if (getVertexBlendingEnabled() && _blendShaderManager) {
            // A blend program is looked up by state word, number of matrices and layout. If none
            // fits or blending is off, the array goes back to CPU blending and the fixed pipeline
            // draws it.
            if (array)
                program = _blendShaderManager->findShaderForArray(_fixedFunctionState, _blendMatricesCount, array);
            else
                program = _blendShaderManager->findShaderForStream(_fixedFunctionState, _blendMatricesCount, stream);
        }
        if (program >= 0)
            return program;
        switchToCpuBlending(array, stream);
    }
    return -1;
}

// Takes the array or stream out of shader blending; either may be null.
void qxDxVisualContext::switchToCpuBlending(qxDxVertexArray1_1* array, qxDxVertexStream* stream)
{
    if (array && array->_vertexShaderBlendingEnabled)
        array->setVertexShaderBlending(false);
    if (stream && stream->_vertexBlendingState == VERTEX_BLENDING_SHADER) {
        // The flag is cleared first because updateBlendingState is what brings the stream's state
        // in line with it.
        stream->_vertexShaderBlendingEnabled = false;
        stream->updateBlendingState(this);
    }
    // Vertex data and format can both differ after the switch, so both have to be set again before
    // drawing.
    _dirtyFlags |= DIRTY_VERTEX_ARRAY | DIRTY_VERTEX_FORMAT;
}

void qxDxVisualContext::validatePixelShader()
{
    // Does nothing unless pixel shaders are switched on. An id that names no record sets nothing
    // on the device either.
    if (_pixelPipelineMode != QX_GFX_PIXEL_PIPELINE_MODE_SHADER)
        return;
    qxDxShaderPools* p = pools(_pPixelShaders);
    qxDxPixelShaderRecord* r = p ? p->pixel.at(_currentPixelShaderHandle) : nullptr;
    if (_dirtyFlags & DIRTY_PIXEL_SHADER) {
        if (r) {
            getDxDevice()->SetPixelShader(r->handle);
            // The samplers are arranged with the shader, because each program may expect its
            // textures on other stages.
            assignSamplers(r->samplers);
        }
    }
    // Constants are sent again only if one of the dirty bits in this mask is set, which spares
    // draws where no tracked state has changed.
    if (r && (_dirtyFlags & 0x73Fu))
        refreshShaderConstants(r->constants, r->collections, true);
}

void qxDxVisualContext::refreshVertexProgramConstants(int program)
{
    qxDxShaderPools* p = pools(_pVertexShaders);
    // A program of -1 names no record, so the fixed-function case falls through without effect.
    if (qxDxVertexShaderRecord* r = p ? p->vertex.at(program) : nullptr)
        refreshShaderConstants(r->constants, r->collections, false);
}

// Returns the value for the device's vertex shader slot: the array's format flags without a
// program, otherwise a shader handle. The fixedFunction flag tells the caller which of the two it
// got.
uint32_t qxDxVisualContext::deviceShaderForDraw(int program, bool* fixedFunction)
{
    qxObject* layout = nullptr;
    uint32_t fvf = 0;
    if (_usesVertexArray2) {
        if (qxVertexArray2* a = _vertexArray2[0])
            if (auto* st = dynamic_cast<qxDxVertexStream*>(a->_vertexStream)) {
                fvf = st->_fvfFlags;
                layout = st;
            }
    } else if (qxDxVertexArray1_1* a = _vertexArray[0]) {
        a->ensureWorkingLayout();
        fvf = a->_fvfFlags;
        layout = a;
    }
    if (program < 0) {
        *fixedFunction = true;
        return fvf;
    }
    *fixedFunction = false;
    // The result is 0 when no device shader can be made for this program and layout.
    return deviceVertexShader(program, layout, _softwareVertexProcessing);
}
