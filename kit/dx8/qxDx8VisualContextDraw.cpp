// The Direct3D 8 context's vertex bindings, vertex-buffer policy and draw calls.
#include "qxDx8Classes.h"
#include "qxDx8Enums.h"
#include "qxDx8FrameStatistics.h"
#include "qxDx8RenderStateCache.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxReport.h"

#include <algorithm>
#include <cstdint>

using namespace d3d8;

namespace {

// Keeps the vertex, index and strip-length bindings of the context and turns draw requests into
// device calls. Vertices bind into one of two sets of 16 slots, and _usesVertexArray2 tells which
// set draws read; setters change a slot and raise dirty flags. A draw settles its bindings with
// prepareBindings, checks its range against them, lets flushState bring the device up to date,
// then reads the source again, because blending can lay the vertices out anew. After that it is
// either recorded or issued from device buffers or memory.
bool primitiveType(int type, D3DPRIMITIVETYPE* out)
{
    switch (type) {
    case QX_GFX_DRAW_POINTS: *out = D3DPT_POINTLIST; return true;
    case QX_GFX_DRAW_LINES: *out = D3DPT_LINELIST; return true;
    case QX_GFX_DRAW_LINE_STRIP: *out = D3DPT_LINESTRIP; return true;
    case QX_GFX_DRAW_TRIANGLES: *out = D3DPT_TRIANGLELIST; return true;
    case QX_GFX_DRAW_TRIANGLE_STRIP: *out = D3DPT_TRIANGLESTRIP; return true;
    case QX_GFX_DRAW_TRIANGLE_FAN: *out = D3DPT_TRIANGLEFAN; return true;
    default: return false;
    }
}

// Vertices (or indices) that n primitives of the type read.
uint64_t elementsFor(D3DPRIMITIVETYPE type, uint64_t n)
{
    // The arithmetic is 64-bit because n comes from an int, and 3 * n can pass 32 bits. Four
    // primitives read 12 elements as a triangle list but 6 as a strip or fan, which share the
    // default case.
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return 2 * n;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return 3 * n;
    default: return n + 2;
    }
}

// Moves a counted reference from the slot's old object to the new one; a null object empties the
// slot. The new object is referenced before the old one is released, so binding the object a slot
// already holds cannot destroy it in between.
template <class T>
void rebind(T** slot, T* object)
{
    if (object)
        object->ref();
    T* old = *slot;
    *slot = object;
    qxRelease(old);
}

}  // namespace

// ------------------------------------------------------------ policy

void qxDxVisualContext::applyVertexBufferPolicy()
{
    qxDxApplyVertexBufferPolicy(getCapability(QX_GFX_CAPABILITY_HARDWARE_VERTEX_SHADER_SUPPORT) != 0,
                                (_deviceFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0);
    _dirtyFlags |= DIRTY_VERTEX_ARRAY | DIRTY_INDEX_ARRAY;
}

void qxDxVisualContext::restoreDrawState() { applyVertexBufferPolicy(); }

qxDxDeviceTarget qxDxVisualContext::getDeviceTarget()
{
    qxDxDeviceTarget t;
    t.device = getDxDevice();
    t.deviceFlags = _deviceFlags;
    t.softwareVertexProcessing = _softwareVertexProcessing;
    if (_deviceCaps) {
        t.hardwareVertexShaders = getDxDeviceCaps().VertexShaderVersion >= 0x0101;
        t.maxPointSize = getDxDeviceCaps().MaxPointSize;
    }
    return t;
}

void qxDxVisualContext::setSoftwareVertexProcessing(bool enabled)
{
    // Direct3D can switch a running device only if it was created for mixed vertex processing. On
    // other devices the field keeps its value, though the buffer policy is still applied.
    if ((_deviceFlags & D3DCREATE_MIXED_VERTEXPROCESSING) && _device) {
        _softwareVertexProcessing = enabled;
        getDxDevice()->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, enabled ? 1 : 0);
        // Forces SetVertexShader at the next flush even if the handle is unchanged. The policy's
        // flags then lead to bindStreamsAndIndices, which remakes buffers of the wrong mode.
        _dirtyFlags |= DIRTY_VERTEX_SHADER;
    }
    applyVertexBufferPolicy();
}

bool qxDxVisualContext::getSoftwareVertexProcessing() { return _softwareVertexProcessing; }

void qxDxVisualContext::setVertexPipelineMode(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    qxVisualContext::setVertexPipelineMode(mode);
    _dirtyFlags |= DIRTY_VERTEX_SHADER;
}

int qxDxVisualContext::setVertexShaderEnabled(bool enabled)
{
    setVertexPipelineMode(enabled ? 1 : 0);
    return 0;
}

bool qxDxVisualContext::isVertexShaderEnabled() { return getVertexPipelineMode() == 1; }

// ------------------------------------------------------------ bindings

void qxDxVisualContext::setVertexStreamAt(qxVertexArray* array, int index)
{
    if (index < 0 || index >= 16) {
        qxReportError("qxDxVisualContext::setVertexStreamAt: stream %d of 16", index);
        return;
    }
    // A null array is a valid request to empty the slot. An array of another class fails the cast
    // and leaves the binding as it was.
    qxDxVertexArray1_1* a = array ? dynamic_cast<qxDxVertexArray1_1*>(array) : nullptr;
    if (array && !a) {
        qxReportError("qxDxVisualContext::setVertexStreamAt: not a Direct3D vertex array");
        return;
    }
    // Binding here makes the _vertexArray slots the current set. The objects in _vertexArray2 stay
    // referenced but are not drawn, and the discard flag makes the next flush bind the streams
    // again.
    if (_usesVertexArray2) {
        _usesVertexArray2 = false;
        _dirtyFlags |= DIRTY_DISCARD_VERTEX_ARRAY2;
    }
    rebind(&_vertexArray[index], a);
    _dirtyFlags |= DIRTY_VERTEX_ARRAY;
    // A new binding outranks a saved one, so prepareBindings must not put the old array back. When
    // prepareBindings itself passes the saved array, the slot above already holds a reference, so
    // the array survives this release.
    rebind<qxDxVertexArray1_1>(&_savedVertexArray, nullptr);
}

qxVertexArray* qxDxVisualContext::getVertexStreamAt(int index)
{
    return index >= 0 && index < 16 ? _vertexArray[index] : nullptr;
}

void qxDxVisualContext::setVertexStream(qxVertexArray* array) { setVertexStreamAt(array, 0); }
qxVertexArray* qxDxVisualContext::getVertexStream() { return getVertexStreamAt(0); }

void qxDxVisualContext::setIndexArray(qxIndexArray* array)
{
    qxDxIndexArray* x = array ? dynamic_cast<qxDxIndexArray*>(array) : nullptr;
    if (array && !x) {
        qxReportError("qxDxVisualContext::setIndexArray: not a Direct3D index array");
        return;
    }
    rebind(&_indexArray, x);
    _dirtyFlags |= DIRTY_INDEX_ARRAY;
    // The next draw keeps the index array just bound instead of going back to the saved one.
    rebind<qxDxIndexArray>(&_savedIndexArray, nullptr);
}

qxIndexArray* qxDxVisualContext::getIndexArray() { return _indexArray; }

void qxDxVisualContext::setPrimLengthArray(qxPrimLengthArray* array) { rebind(&_stripLengthArray, array); }

void qxDxVisualContext::setVertexArray(qxVertexArray2* array, int index)
{
    if (index < 0 || index >= 16) {
        qxReportError("qxDxVisualContext::setVertexArray: slot %d of 16", index);
        return;
    }
    if (!_usesVertexArray2) {
        _usesVertexArray2 = true;
        _dirtyFlags |= DIRTY_DISCARD_VERTEX_ARRAY1_1;
    }
    rebind(&_vertexArray2[index], array);
    _dirtyFlags |= DIRTY_VERTEX_ARRAY;
    rebind<qxDxVertexArray1_1>(&_savedVertexArray, nullptr);
}

qxVertexArray2* qxDxVisualContext::getVertexArrayAt(int index)
{
    return index >= 0 && index < 16 ? _vertexArray2[index] : nullptr;
}

qxVertexArray2* qxDxVisualContext::getVertexArray(int index) { return getVertexArrayAt(index); }

qxVertexStream* qxDxVisualContext::getVertexArrayStream(int index)
{
    qxVertexArray2* a = getVertexArrayAt(index);
    return a ? a->_vertexStream : nullptr;
}

void qxDxVisualContext::clearBindings()
{
    for (int i = 0; i < 16; ++i) {
        rebind<qxVertexArray2>(&_vertexArray2[i], nullptr);
        rebind<qxDxVertexArray1_1>(&_vertexArray[i], nullptr);
    }
    rebind<qxDxIndexArray>(&_indexArray, nullptr);
    rebind<qxPrimLengthArray>(&_stripLengthArray, nullptr);
    rebind<qxDxVertexArray1_1>(&_savedVertexArray, nullptr);
    rebind<qxVertexArray2>(&_savedVertexArray2, nullptr);
    rebind<qxDxIndexArray>(&_savedIndexArray, nullptr);
    _usesVertexArray2 = true;
}

uint32_t qxDxVisualContext::boundVertexCount()
{
    if (_usesVertexArray2) {
        qxVertexArray2* a = _vertexArray2[0];
        // A configured stream knows the count that will be drawn. Before prepareBindings has built
        // one, the array's own count is used; an empty slot counts 0, which the callers report as
        // an error.
        if (qxDxVertexStream* st = a ? dynamic_cast<qxDxVertexStream*>(a->_vertexStream) : nullptr;
            st && st->_isConfigured)
            return st->_count;
        return a ? a->getVertexCount(0) : 0;
    }
    return _vertexArray[0] ? _vertexArray[0]->getVertexCount() : 0;
}

// ------------------------------------------------------------ the per-draw flush

namespace {

// The vertices stream 0 supplies: an array in stream mode, a stream in array mode.
struct VertexSource {
    // Interleaved vertices in memory; both draw methods refuse a source where this is null.
    const uint8_t* data = nullptr;
    IDirect3DVertexBuffer8* buffer = nullptr;
    uint32_t count = 0;
    unsigned stride = 0;
    // The flexible vertex format word. With 0 the fixed-function pipeline cannot read the
    // vertices, so a vertex program must.
    uint32_t fvf = 0;
};

qxDxVertexStream* streamOf(qxVertexArray2* a)
{
    return a && a->_vertexStream ? dynamic_cast<qxDxVertexStream*>(a->_vertexStream) : nullptr;
}

// Takes a snapshot of slot 0 of the current set. It can go stale when the data is laid out anew,
// which is why both draws call this again after flushState. An empty slot or unconfigured stream
// gives null data and a count of 0.
VertexSource sourceOf(qxDxVisualContext* c)
{
    VertexSource s;
    if (c->_usesVertexArray2) {
        if (qxDxVertexStream* st = streamOf(c->_vertexArray2[0]); st && st->_isConfigured)
            s = {st->interleaved(), st->getDeviceBuffer(), st->_count, st->_stride, st->_fvfFlags};
    } else if (qxDxVertexArray1_1* a = c->_vertexArray[0]) {
        // The layout must be settled before the next line reads data, stride and format, so that
        // the values belong together.
        a->ensureWorkingLayout();
        s = {a->interleaved(), a->getDeviceBuffer(), a->getVertexCount(), a->_stride, a->_fvfFlags};
    }
    return s;
}

}  // namespace

void qxDxVisualContext::bindStreamsAndIndices()
{
    IDirect3DDevice8* device = getDxDevice();
    const uint32_t fvf = sourceOf(this).fvf;
    // The XOR picks out a change of the diffuse bit since the last draw: 0x012 (position and
    // normal) against 0x052 (the same with diffuse) gives 0x040. The default pixel pipeline is
    // then set up again, as it is for data without a format word.
    if (((_previousFVF ^ fvf) & D3DFVF_DIFFUSE) || fvf == 0)
        _dirtyFlags |= DIRTY_DEFAULT_PIXEL_PIPELINE;
    for (int i = 0; i < 16; ++i) {
        if (_usesVertexArray2) {
            qxDxVertexStream* st = streamOf(_vertexArray2[i]);
            if (!st)
                continue;
            // A buffer made for the other vertex-processing mode is made again.
            const bool software = (st->_dxVertexBufferUsageFlags & D3DUSAGE_SOFTWAREPROCESSING) != 0;
            if (st->getDeviceBuffer() && software != getSoftwareVertexProcessing()) {
                st->dropDeviceBuffer();
                st->createDeviceBuffer(getDeviceTarget());
            }
            device->SetStreamSource(UINT(i), st->getDeviceBuffer(), st->_stride);
        } else if (qxDxVertexArray1_1* a = _vertexArray[i]) {
            device->SetStreamSource(UINT(i), a->getDeviceBuffer(), a->_stride);
        }
    }
    // The 0 is the base vertex index, so indices count from the first vertex of the stream.
    // Without an index array the device keeps its old indices, which a non-indexed draw does not
    // read.
    if (_indexArray)
        device->SetIndices(_indexArray->getDeviceBuffer(), 0);
}

// Blends skinned vertices on the CPU where no blending shader does it, then uploads what is dirty.
// Blending comes first so that its result can go up in the same pass. The range and the pipeline
// flag are not used.
void qxDxVisualContext::prepareVertexData(uint32_t, uint32_t, bool)
{
    IDirect3DDevice8* device = getDxDevice();
    if (_usesVertexArray2) {
        qxDxVertexStream* st = streamOf(_vertexArray2[0]);
        // CPU blending needs weights in the data, blending switched on and a matrix palette; a
        // stream in the shader blending state leaves the work to the program. Inverse-transposes
        // are passed only if they cover the palette: 20 matrices with 12 inverse-transposes pass
        // null.
        if (st && (st->_compatibilityFlags & HAS_WEIGHT) && getVertexBlendingEnabled() &&
            st->_vertexBlendingState != VERTEX_BLENDING_SHADER && _blendMatrices && _blendMatricesCount > 0)
            st->blendOnCpu(_blendIndex, static_cast<const qxMatrix44f*>(_blendMatrices),
                           _inverseTransposeCount >= uint32_t(_blendMatricesCount)
                               ? static_cast<const qxMatrix44f*>(_inverseTranspose)
                               : nullptr,
                           unsigned(_blendMatricesCount), true);
        // Read after blending, which can change the format, and kept for the diffuse comparison at
        // a later flush.
        _previousFVF = sourceOf(this).fvf;
        for (int i = 0; i < 16 && _vertexArray2[i]; ++i)
            if (qxDxVertexStream* st = streamOf(_vertexArray2[i]); st && st->isDirty())
                st->upload();
    } else {
        if (qxDxVertexArray1_1* a = _vertexArray[0]) {
            // Normals are blended too; the inverse-transposes come with the palette.
            if (a->isCpuBlended() && getVertexBlendingEnabled() && _blendMatrices && _blendMatricesCount > 0)
                a->blendOnCpu(_blendIndex, static_cast<const qxMatrix44f*>(_blendMatrices),
                              _inverseTransposeCount >= uint32_t(_blendMatricesCount)
                                  ? static_cast<const qxMatrix44f*>(_inverseTranspose)
                                  : nullptr,
                              unsigned(_blendMatricesCount), true);
            _previousFVF = a->_fvfFlags;
        }
        for (int i = 0; i < 16 && _vertexArray[i]; ++i)
            if (_vertexArray[i]->isDirty())
                _vertexArray[i]->upload(device);
    }
    if (_indexArray && _indexArray->isDirty())
        _indexArray->upload();
}

// Brings the device in line with the context before a draw. The order matters: the program choice
// gives the shader handle, a new handle raises the flags that bind the streams, and the pipeline
// in use decides how palette, lighting and texture coordinates are set up.
void qxDxVisualContext::flushState(uint32_t first, uint32_t last)
{
    if (_dirtyFlags) {
        // The draw runs the fixed-function pipeline with the data's format
        // word, or a program: the caller's, or a blending shader for skinned data.
        updateStateWord();
        const int program = selectVertexProgram();
        bool fixedFunction = true;
        uint32_t shader = deviceShaderForDraw(program, &fixedFunction);
        if (!fixedFunction && shader == 0) {
            // A layout the program cannot take: the draw falls back on the fixed-function pipeline.
            qxReportError("qxDxVisualContext: vertex program %d takes no vertex layout of the bound data", program);
            fixedFunction = true;
            shader = sourceOf(this).fvf;
        }
        _internalVertexShaderHandle = fixedFunction ? -1 : program;
        // In Direct3D 8 SetVertexShader takes either a program handle or a format word, so one
        // comparison serves both pipelines. The two flags force the call even when the value is
        // the same.
        if (shader != _currentDXVertexShader || (_dirtyFlags & (DIRTY_VERTEX_SHADER | DIRTY_VERTEX_FORMAT))) {
            _currentDXVertexShader = shader;
            _dirtyFlags |= DIRTY_VERTEX_ARRAY | DIRTY_INDEX_ARRAY;
            // _useFixedFunction still holds the last draw's pipeline here. If it were updated
            // before this test, a switch of pipeline would go unnoticed and the palette would not
            // be sent for the new one.
            if (fixedFunction != _useFixedFunction)
                _dirtyFlags |= DIRTY_MATRIX_PALETTE | DIRTY_TEXTURE_COORD_SOURCE;
            getDxDevice()->SetVertexShader(shader);
        }
        if (_dirtyFlags & (DIRTY_VERTEX_ARRAY | DIRTY_INDEX_ARRAY | DIRTY_DISCARD_VERTEX_ARRAY1_1 |
                           DIRTY_DISCARD_VERTEX_ARRAY2))
            bindStreamsAndIndices();
        _useFixedFunction = fixedFunction;
        if (_dirtyFlags & DIRTY_MATRIX_PALETTE)
            updatePalette(fixedFunction);
        // A caller's program makes the diffuse colour the stages read; a
        // blending shader passes on the data's colour (skinned data for one has no format word).
        uint32_t fvf = sourceOf(this).fvf;
        if (!fixedFunction && (program == _currentVertexShaderHandle || (_fixedFunctionState & (1u << 14))))
            fvf |= D3DFVF_DIFFUSE;
        // validateLighting tests the diffuse bit to see whether the vertices bring a colour, so
        // the adjustment above has to come first.
        validateLighting(fvf);
        validatePixelPipeline(fvf);
        validatePixelShader();
        if (!fixedFunction && (_dirtyFlags & 0x403Fu))
            refreshVertexProgramConstants(program);
        validateTexCoordIndices(_useFixedFunction);
    }
    // Runs even when no dirty flag is up, because render states can change without one:
    // setAmbientColor sets its state and raises no flag.
    flushChangedState();
    prepareVertexData(first, last, _useFixedFunction);
    // Cleared last, because steps above raise further flags as they go, such as DIRTY_MATERIAL in
    // validateLighting, and later tests depend on them.
    _dirtyFlags = 0;
}

// ------------------------------------------------------------ draws

qxResult qxDxVisualContext::drawPrimitives(int type, int n, int first)
{
    if (!_indexArray)
        return drawNonIndexedPrimitives(type, n, first);
    const uint32_t count = boundVertexCount();
    // An empty binding must stop here: count - 1 would wrap around and give a last vertex of -1.
    if (count == 0) {
        qxReportError("qxDxVisualContext::drawPrimitives: no vertices bound");
        return kFailure;
    }
    return drawIndexedPrimitives(type, n, first, 0, int(count - 1));
}

namespace {

// Rebinds what a display-list replay saved and, in array mode, builds the
// streams of the bound arrays. Answers the vertices of stream 0.
// Whether a program may draw vertices that have no flexible format: the
// caller's in the shader pipeline, or a blending shader for skinned data.
bool programMayTake(qxDxVisualContext* c)
{
    if (c->getVertexPipelineMode() == 1 && c->_currentVertexShaderHandle >= 0)
        return true;
    if (c->_usesVertexArray2) {
        qxDxVertexStream* st = streamOf(c->_vertexArray2[0]);
        return st && st->_vertexBlendingState == VERTEX_BLENDING_SHADER;
    }
    qxDxVertexArray1_1* a = c->_vertexArray[0];
    return a && a->_vertexShaderBlendingEnabled && a->_internalWeightCount > 0;
}

// Settles what a draw will read and returns slot 0 as its source. It runs before the range checks,
// because restoring a saved array or building a stream can change the vertex count. Arrays whose
// stream is already configured are not built again.
VertexSource prepareBindings(qxDxVisualContext* c, int type)
{
    if (c->_savedIndexArray)
        c->setIndexArray(c->_savedIndexArray);
    if (c->_usesVertexArray2) {
        if (c->_savedVertexArray2)
            c->setVertexArray(c->_savedVertexArray2, 0);
        for (int i = 0; i < 16; ++i)
            if (qxVertexArray2* a = c->_vertexArray2[i]; a && !(a->_vertexStream && a->_vertexStream->_isConfigured))
                a->buildVertexArray(type, 0, 0, c);
        // The blending state must be current before the flush, where prepareVertexData uses it to
        // decide whether to blend on the CPU.
        if (qxDxVertexStream* st = streamOf(c->_vertexArray2[0]))
            st->updateBlendingState(c);
    } else if (c->_savedVertexArray) {
        c->setVertexStreamAt(c->_savedVertexArray, 0);
    }
    return sourceOf(c);
}

}  // namespace

qxResult qxDxVisualContext::drawNonIndexedPrimitives(int type, int n, int first)
{
    // Fewer than one primitive succeeds without drawing. drawMultiplePrimitives relies on this for
    // strips too short to hold one.
    if (n < 1)
        return kSuccess;
    D3DPRIMITIVETYPE pt;
    if (!primitiveType(type, &pt)) {
        qxReportError("qxDxVisualContext::drawNonIndexedPrimitives: unknown primitive type %d", type);
        return kFailure;
    }
    VertexSource v = prepareBindings(this, type);
    const uint64_t need = elementsFor(pt, uint64_t(n));
    // The 64-bit sum cannot wrap past the check. A strip of 10 triangles from vertex 5 needs 12
    // vertices, so at least 17 must be bound.
    if (!v.data || !_device || first < 0 || uint64_t(first) + need > v.count) {
        qxReportError("qxDxVisualContext::drawNonIndexedPrimitives: %d primitives from vertex %d pass the end of "
                      "the %u vertices bound",
                      n, first, v.count);
        return kFailure;
    }
    if (v.fvf == 0 && !programMayTake(this)) {
        qxReportError("qxDxVisualContext::drawNonIndexedPrimitives: vertices without a flexible format need a vertex "
                      "program (the vertex pipeline in shader mode with a program bound)");
        return kFailure;
    }
    flushState(uint32_t(first), v.count - 1);
    // The flush may have moved skinned data to the CPU, which lays its vertices out anew.
    v = sourceOf(this);
    if (!v.data || uint64_t(first) + need > v.count || (v.fvf == 0 && _useFixedFunction)) {
        qxReportError("qxDxVisualContext::drawNonIndexedPrimitives: no vertex program takes the bound vertices");
        return kFailure;
    }
    // While a display list is recorded, the device calls below are skipped. The test follows the
    // flush so that the recorded pointer and stride are those of the final layout.
    if (isRecordingDisplayList())
        return recordDraw(type, n, first, false, v.data, v.stride);
    qxDx8Statistics::addPrimitives(uint64_t(n));
    qxDx8Statistics::addDrawCall();
    HRESULT hr;
    if (v.buffer) {
        hr = getDxDevice()->DrawPrimitive(pt, UINT(first), UINT(n));
    } else {
        qxDx8Statistics::addVertexUpload();
        // DrawPrimitiveUP takes no start vertex, so the pointer moves instead: first 100 with a
        // stride of 32 skips 3200 bytes.
        hr = getDxDevice()->DrawPrimitiveUP(pt, UINT(n), v.data + uint64_t(first) * v.stride, v.stride);
    }
    // drawMultiplePrimitives holds _enableMVMRestore false during its loop, so the mark outlasts
    // the single strips and is cleared once after the last.
    if (_mvmSetToIdentity && _enableMVMRestore)
        _mvmSetToIdentity = false;
    if (FAILED(hr)) {
        qxReportError("qxDxVisualContext::drawNonIndexedPrimitives: the device refused the draw (0x%08X)", unsigned(hr));
        return kFailure;
    }
    return kSuccess;
}

qxResult qxDxVisualContext::drawIndexedPrimitives(int type, int n, int firstIndex, int low, int high)
{
    if (n < 1)
        return kSuccess;
    D3DPRIMITIVETYPE pt;
    if (!primitiveType(type, &pt)) {
        qxReportError("qxDxVisualContext::drawIndexedPrimitives: unknown primitive type %d", type);
        return kFailure;
    }
    VertexSource v = prepareBindings(this, type);
    qxDxIndexArray* x = _indexArray;
    const uint64_t need = elementsFor(pt, uint64_t(n));
    // high is the last vertex of the range, not one past it: with 24 vertices bound, 23 is the
    // largest accepted.
    if (!v.data || !x || !_device || firstIndex < 0 || low < 0 || high < low || uint64_t(high) >= v.count ||
        uint64_t(firstIndex) + need > x->getIndexCount()) {
        qxReportError("qxDxVisualContext::drawIndexedPrimitives: %d primitives from index %d over vertices %d-%d "
                      "pass the end of the %u indices or %u vertices bound",
                      n, firstIndex, low, high, x ? x->getIndexCount() : 0, v.count);
        return kFailure;
    }
    if (v.fvf == 0 && !programMayTake(this)) {
        qxReportError("qxDxVisualContext::drawIndexedPrimitives: vertices without a flexible format need a vertex "
                      "program (the vertex pipeline in shader mode with a program bound)");
        return kFailure;
    }
    // The whole range goes to the device: a range of more than 65536 vertices stays whole.
    const UINT count = UINT(high - low + 1);
    flushState(uint32_t(low), uint32_t(high));
    v = sourceOf(this);
    if (!v.data || uint64_t(high) >= v.count || (v.fvf == 0 && _useFixedFunction)) {
        qxReportError("qxDxVisualContext::drawIndexedPrimitives: no vertex program takes the bound vertices");
        return kFailure;
    }
    if (isRecordingDisplayList())
        return recordDraw(type, n, firstIndex, true, v.data, v.stride);
    qxDx8Statistics::addPrimitives(uint64_t(n));
    qxDx8Statistics::addDrawCall();
    HRESULT hr;
    // Both buffers are needed. If either is missing, vertices and indices both go from memory,
    // since the UP call takes two pointers.
    if (v.buffer && x->getDeviceBuffer()) {
        hr = getDxDevice()->DrawIndexedPrimitive(pt, UINT(low), count, UINT(firstIndex), UINT(n));
    } else {
        qxDx8Statistics::addVertexUpload();
        // Only the index pointer moves, by firstIndex times the index size: with 2-byte indices, a
        // firstIndex of 6 skips 12 bytes. The vertex pointer stays at vertex 0, from which the
        // indices count.
        const bool wide = x->_dataSize == QX_GFX_INDEX_SIZE_32_BIT;
        hr = getDxDevice()->DrawIndexedPrimitiveUP(
            pt, UINT(low), count, UINT(n), static_cast<const uint8_t*>(x->_indexData) + uint64_t(firstIndex) * x->indexBytes(),
            wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, v.data, v.stride);
    }
    if (_mvmSetToIdentity && _enableMVMRestore)
        _mvmSetToIdentity = false;
    if (FAILED(hr)) {
        qxReportError("qxDxVisualContext::drawIndexedPrimitives: the device refused the draw (0x%08X)", unsigned(hr));
        return kFailure;
    }
    return kSuccess;
}

qxResult qxDxVisualContext::drawMultiplePrimitives(int kind, int count, int first, int lengthStart)
{
    int type, minus;
    switch (kind) {
    // minus is how many vertices a strip has beyond its primitives: 5 vertices make 4 lines but 3
    // triangles.
    case QX_GFX_DRAW_MULTIPLE_LINE_STRIPS: type = QX_GFX_DRAW_LINE_STRIP, minus = 1; break;
    case QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS: type = QX_GFX_DRAW_TRIANGLE_STRIP, minus = 2; break;
    case QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS: type = QX_GFX_DRAW_TRIANGLE_FAN, minus = 2; break;
    default:
        qxReportError("qxDxVisualContext::drawMultiplePrimitives: unknown kind %d", kind);
        return kFailure;
    }
    if (count < 1)
        return kSuccess;
    qxPrimLengthArray* lengths = _stripLengthArray;
    if (!lengths || lengthStart < 0 || uint64_t(lengthStart) + uint64_t(count) > lengths->getCount()) {
        qxReportError("qxDxVisualContext::drawMultiplePrimitives: lengths %d+%d of the %u bound", lengthStart, count,
                      lengths ? lengths->getCount() : 0);
        return kFailure;
    }
    const uint32_t vertices = boundVertexCount();
    if (vertices == 0) {
        qxReportError("qxDxVisualContext::drawMultiplePrimitives: no vertices bound");
        return kFailure;
    }
    const int last = int(vertices - 1);
    _enableMVMRestore = false;
    qxResult result = kSuccess;
    // 64-bit, so adding a length cannot overflow before the test in the loop. Triangle strips of
    // 4, 3 and 5 vertices from 0 draw 2 primitives at 0, 1 at 4 and 3 at 7.
    int64_t at = first;
    for (int i = 0; i < count && result == kSuccess; ++i) {
        const uint32_t len = lengths->getLength(uint32_t(lengthStart + i));
        if (at > INT32_MAX || len > uint32_t(INT32_MAX)) {
            qxReportError("qxDxVisualContext::drawMultiplePrimitives: strip %d passes the largest vertex", i);
            result = kFailure;
            break;
        }
        // A triangle strip of 0, 1 or 2 vertices gives -2, -1 or 0. The draw counts that as
        // success, and at still moves past it.
        const int prims = int(len) - minus;
        if (_indexArray)
            result = drawIndexedPrimitives(type, prims, int(at), 0, last);
        else
            result = drawNonIndexedPrimitives(type, prims, int(at));
        at += len;
    }
    // Reached after a failed strip too, because the loop ends without returning.
    _enableMVMRestore = true;
    if (_mvmSetToIdentity)
        _mvmSetToIdentity = false;
    return result;
}

// ------------------------------------------------------------ vertex blending switches

void qxDxVisualContext::setVertexBlendMatrixCount(int count, const qxMatrix44f* matrices)
{
    qxVisualContext::setVertexBlendMatrixCount(count, matrices);
    _dirtyFlags |= DIRTY_MATRIX_PALETTE;
}

void qxDxVisualContext::setVertexBlendingEnabled(bool enabled)
{
    // The base stores it with the disable flag applied.
    qxVisualContext::setVertexBlendingEnabled(enabled);
    _vertexBlendingEnabled = qxVisualContext::getVertexBlendingEnabled();
    // Switching blending affects the palette, the vertices bound and the choice of program, so the
    // next flush must go through all three.
    _dirtyFlags |= DIRTY_MATRIX_PALETTE | DIRTY_VERTEX_ARRAY | DIRTY_VERTEX_SHADER;
}
