/*
 * Keeps vertices interleaved in one block laid out for Direct3D, and derives offsets, stride and
 * FVF flags from the kit's format bits. Arrays blended on the CPU also keep unblended vectors in
 * separate blocks; blendOnCpu reads those and writes its results into the interleaved block or the
 * kit's arrays. Writes raise a dirty state, and upload copies the whole block to the device buffer
 * and clears it. Around files and layout switches the data moves to the kit's block-per-component
 * form and back, so pointers taken before such a move are no longer valid after it.
 */
#include "qxDxVertexArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d8/D3D8.h"
#include "qxDx8Classes.h"
#include "qxDx8FrameStatistics.h"
#include "qxDxContextLink.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxReport.h"

using namespace qxVertexFormat;
using namespace d3d8;

namespace {

constexpr DWORD kUsagePoints = 0x40;
constexpr DWORD kLastBetaUbyte4 = 0x1000;
// Indexed by the number of weights, 0 to 4, to give the FVF position code that goes with them.
constexpr DWORD kFvfXyzB[5] = {0, 6, 8, 10, 12};
// Usage bit that lets attachToContext join a context when the policy does not force buffers.
constexpr uint32_t kForceVidMem = 0x1000000;
// Vertices meant for a vertex shader: createDeviceBuffer passes no FVF for them and asks for
// software processing if the device lacks shader hardware.
constexpr uint32_t kVertexShaderUsage = 0x2000000;
constexpr uint32_t kSoftwareProcessingUsage = 0x4000000;

// Kit RGBA order and Direct3D colour order differ in bytes 0 and 2.
inline uint32_t swapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }

// An FVF code keeps two size bits for each texture set, starting at bit 16, and the value 1 there
// means three floats. Set 2 gives 1 << 20.
inline DWORD texCoordSize3(unsigned set) { return DWORD(1) << (set * 2 + 16); }

}  // namespace

// ------------------------------------------------------------ layout

void qxDxVertexArray1_1::buildLayout()
{
    // Works out the layout without allocating, so callers go on to allocateInterleaved, which
    // sizes the block from _stride. The format must be stored first.
    const uint32_t f = format();
    const qxDxVertexBufferPolicy& policy = qxDxGetVertexBufferPolicy();
    const unsigned w = weightCount(f), k = indexCount(f), sets = texCoordCount(f);
    // The flag is both the request and the answer: a caller sets it, and it stays on only if the
    // policy allows it and the format has 1 to 4 weights and at least one index.
    _vertexShaderBlendingEnabled =
        !policy.vertexShaderBlendingDisabled && _vertexShaderBlendingEnabled && w >= 1 && w <= 4 && k > 0;
    // The shader layout reserves four weight floats whatever the format says. With 2 weights, the
    // other two floats start as zero.
    _internalWeightCount = uint8_t(_vertexShaderBlendingEnabled ? 4 : w);
    // Binormal and tangent travel as two more texture sets, so at most 6 real sets keep the total
    // within Direct3D's limit of 8.
    _vertexShaderBumpmapEnabled =
        !policy.vertexShaderBumpmapDisabled && _vertexShaderBumpmapEnabled && hasTangentSpace(f) && sets <= 6;

    // Direct3D expects FVF components in a fixed order, so the order of these steps is part of the
    // layout. Position, normal, colour and one texture set land at 0, 12, 24 and 28, with a stride
    // of 36.
    unsigned off = 0;
    DWORD fvf = 0;
    // Offsets start as kAbsent, and a component that is not in the layout keeps that value, which
    // vertexFloat answers with null.
    _positionOffset = _normalOffset = _colorOffset = _blendWeightOffset = _blendIndexOffset = kAbsent;
    _texCoordOffset = _pointSizeOffset = _binormalOffset = _tangentOffset = kAbsent;
    if (f & kPosition) {
        _positionOffset = uint8_t(off);
        off += 12;
    }
    if (_vertexShaderBlendingEnabled) {
        // After a position, the weights sit at 12, the four index bytes at 28, and a normal would
        // follow at 32.
        _blendWeightOffset = uint8_t(off);
        off += 4u * _internalWeightCount;
        _blendIndexOffset = uint8_t(off);
        off += 4;
        fvf |= (_internalWeightCount <= 4 ? kFvfXyzB[_internalWeightCount] : 0) | kLastBetaUbyte4;
    } else if (f & kPosition) {
        fvf |= D3DFVF_XYZ;
    }
    if (f & kNormal) {
        _normalOffset = uint8_t(off);
        off += 12;
        fvf |= D3DFVF_NORMAL;
    }
    if (f & kColor) {
        _colorOffset = uint8_t(off);
        off += 4;
        fvf |= D3DFVF_DIFFUSE;
    }
    // Counts the sets as Direct3D sees them. With 2 real sets and bump mapping, the binormal
    // becomes set 2, the tangent set 3, and the count in the flags is 4.
    unsigned fvfSets = sets;
    if (sets) {
        _texCoordOffset = uint8_t(off);
        off += 8 * sets;
    }
    if (_vertexShaderBumpmapEnabled) {
        _binormalOffset = uint8_t(off);
        fvf |= texCoordSize3(fvfSets++);
        off += 12;
        _tangentOffset = uint8_t(off);
        fvf |= texCoordSize3(fvfSets++);
        off += 12;
    }
    fvf |= DWORD(fvfSets) << D3DFVF_TEXCOUNT_SHIFT;
    // The widest layout (4 sets, blending, bump mapping) is 116 bytes: a byte holds it.
    _stride = uint8_t(off);
    _fvfFlags = fvf;
}

float* qxDxVertexArray1_1::vertexFloat(uint32_t v, uint8_t offset)
{
    ensureWorkingLayout();
    uint8_t* base = interleaved();
    // A missing block, an absent component or a vertex past the end gives null.
    if (!base || offset == kAbsent || v >= _numVerts)
        return nullptr;
    // The stride counts bytes: vertex 10 at stride 36 and offset 12 starts at byte 372.
    return reinterpret_cast<float*>(base + uint64_t(v) * _stride + offset);
}

float* qxDxVertexArray1_1::initial(void*& block, uint32_t v)
{
    // The block is passed by reference because this call may be what fills the field; a pointer
    // taken by value would be stale. Each vertex has four floats, so vertex 3 starts at float 12.
    ensureWorkingLayout();
    return block && v < _numVerts ? static_cast<float*>(block) + uint64_t(v) * 4 : nullptr;
}

qxResult qxDxVertexArray1_1::allocateInterleaved()
{
    const uint32_t f = format();
    const uint64_t n = _numVerts;
    // The table needs room for the kInterleaved entry before the block can be stored in it.
    if (growComponentTableTo(kDxTableEntries) != kSuccess)
        return kFailure;
    // At least one byte is asked for, so null can only mean a failed allocation. The memory is
    // zeroed, which gives unset components a defined value.
    void* block = qxCallocInPool(1, std::max<uint64_t>(1, n * _stride), pool());
    if (!block) {
        qxReportError("qxDxVertexArray: no memory for %llu vertices", (unsigned long long)n);
        return kFailure;
    }
    setEntry(kInterleaved, block);
    if (isCpuBlended()) {
        // Makes a block of unblended vectors, four floats to a vertex on a 16-byte boundary. A
        // block that is already there is kept.
        auto make4 = [&](void** field, bool wanted) {
            if (wanted && !*field)
                *field = qxCallocAlignedInPool(n, 16, 16, _memPool);
        };
        make4(&_initialPositions, f & kPosition);
        make4(&_initialNormals, f & kNormal);
        make4(&_initialBinormals, f & kBinormal);
        make4(&_initialTangents, f & kTangent);
        // Positions and normals carry 1 in the fourth float, as setPosition and setNormal write
        // it. Binormals and tangents keep the zero they were allocated with.
        for (void* p : {_initialPositions, _initialNormals})
            for (uint64_t v = 0; p && v < n; ++v)
                static_cast<float*>(p)[v * 4 + 3] = 1.0f;
    }
    // The mark goes on last, so an allocation that failed above does not leave the layout marked
    // as built.
    _reserved1 = kInterleavedBuilt;
    return kSuccess;
}

void qxDxVertexArray1_1::freeInterleaved()
{
    // Frees the interleaved block and the unblended vectors but not _blendWeights or
    // _blendIndices; toComponentLayout fills those just before it calls this.
    void* block = entry(kInterleaved);
    setEntry(kInterleaved, nullptr);
    qxFree(block);
    for (void** p : {&_initialPositions, &_initialNormals, &_initialBinormals, &_initialTangents}) {
        qxFree(*p);
        *p = nullptr;
    }
    _reserved1 = 0;
}

uint32_t qxDxVertexArray1_1::configure(uint32_t f, uint32_t n, uint32_t usage, qxVisualContext* context)
{
    ensureMemPool();
    // An array that already has vertices is not configured again; the answer is 0, with no report.
    if (_numVerts)
        return 0;
    if (n == 0 || n > kMaxVertices) {
        qxReportError("qxVertexArray::configure: %u vertices do not fit an array", n);
        return 0;
    }
    // The order matters: buildLayout reads the stored format, and allocateInterleaved reads both
    // the stride and _numVerts.
    storeFormat(f);
    buildLayout();
    _numVerts = n;
    _usageFlags = usage;
    if (allocateInterleaved() != kSuccess) {
        // Undoes the partial allocation and sets the count back to zero, so a later configure is
        // not turned away by the test at the top.
        freeInterleaved();
        _numVerts = 0;
        return 0;
    }
    uint64_t kitBytes = 0;
    const unsigned w = weightCount(f), k = indexCount(f);
    if (isCpuBlended()) {
        // The kit's weight and index arrays feed the blend.
        _blendWeights = qxCallocAlignedInPool(uint64_t(n) * w, 4, 16, _memPool);
        if (k)
            _blendIndices = qxCallocAlignedInPool(uint64_t(n) * k, 1, 16, _memPool);
        // 100 vertices with 2 weights and 2 indices add 100 * (8 + 2) = 1000 bytes.
        kitBytes += uint64_t(n) * (w * 4 + k);
    }
    kitBytes += allocatePointSizeArrays();
    // With bump mapping on, binormals and tangents live inside the vertex and need no arrays of
    // their own.
    if (!_vertexShaderBumpmapEnabled)
        kitBytes += allocateTangentSpaceArrays();
    markDirty();
    // Attaching comes last because a device buffer takes its size and flags from the finished
    // layout, and an array without vertices is refused.
    attachToContext(context);
    return uint32_t(interleavedBytes() + kitBytes + kDxTableEntries * sizeof(void*));
}

// ------------------------------------------------------------ accessors

void qxDxVertexArray1_1::markDirty(uint8_t how)
{
    // A pending kDirty is not weakened by a later kDirtyNoOverwrite, while kDirty replaces either
    // state.
    if (how == kDirty || _dxVertexBufferDirtyFlags == kClean)
        _dxVertexBufferDirtyFlags = how;
}

void qxDxVertexArray1_1::setPosition(uint32_t v, const qxVec3f& p)
{
    if (!checkVertex(v, "setPosition"))
        return;
    // A CPU-blended array stores the unblended position; the interleaved one is the output of
    // blendOnCpu. The dirty mark below makes that method run again even if its counter has not
    // changed.
    if (isCpuBlended()) {
        if (float* q = initial(_initialPositions, v)) {
            qxStoreVec3(q, p);
            q[3] = 1.0f;
        }
    } else {
        qxStoreVec3(vertexFloat(v, _positionOffset), p);
    }
    markDirty();
}
float* qxDxVertexArray1_1::getPositionPointer(uint32_t v)
{
    // The step to the next vertex differs: 16 bytes in the unblended block, _stride bytes in the
    // interleaved one. Code that walks over vertices should take the stride that lockComponent
    // reports.
    return isCpuBlended() ? initial(_initialPositions, v) : vertexFloat(v, _positionOffset);
}
void qxDxVertexArray1_1::getPosition(uint32_t v, qxVec3f* out)
{
    if (checkVertex(v, "getPosition"))
        qxLoadVec3(getPositionPointer(v), out);
}
void qxDxVertexArray1_1::setNormal(uint32_t v, const qxVec3f& n)
{
    if (!checkVertex(v, "setNormal"))
        return;
    // As with positions, the unblended normal is the one that is set, and the blended one follows
    // from it.
    if (isCpuBlended()) {
        if (float* q = initial(_initialNormals, v)) {
            qxStoreVec3(q, n);
            q[3] = 1.0f;
        }
    } else {
        qxStoreVec3(vertexFloat(v, _normalOffset), n);
    }
    markDirty();
}
float* qxDxVertexArray1_1::getNormalPointer(uint32_t v)
{
    return isCpuBlended() ? initial(_initialNormals, v) : vertexFloat(v, _normalOffset);
}
void qxDxVertexArray1_1::getNormal(uint32_t v, qxVec3f* out)
{
    if (checkVertex(v, "getNormal"))
        qxLoadVec3(getNormalPointer(v), out);
}

void qxDxVertexArray1_1::setBinormal(uint32_t v, const qxVec3f& n)
{
    // A binormal has three possible homes: the unblended block, the interleaved vertex, or the
    // kit's own array. getBinormalPointer tests them in the same order, and the two must agree or
    // a read would miss what was written.
    if (isCpuBlended() && (format() & kBinormal))
        qxStoreVec3(initial(_initialBinormals, v), n);
    else if (_vertexShaderBumpmapEnabled)
        qxStoreVec3(vertexFloat(v, _binormalOffset), n);
    else
        setSoftwareBinormal(v, n);
    markDirty();
}
float* qxDxVertexArray1_1::getBinormalPointer(uint32_t v)
{
    if (isCpuBlended() && (format() & kBinormal))
        return initial(_initialBinormals, v);
    if (_vertexShaderBumpmapEnabled)
        return vertexFloat(v, _binormalOffset);
    return getSoftwareBinormalPointer(v);
}
void qxDxVertexArray1_1::getBinormal(uint32_t v, qxVec3f* out) { qxLoadVec3(getBinormalPointer(v), out); }
void qxDxVertexArray1_1::setTangent(uint32_t v, const qxVec3f& n)
{
    // Tangents choose their home as binormals do, in step with getTangentPointer.
    if (isCpuBlended() && (format() & kTangent))
        qxStoreVec3(initial(_initialTangents, v), n);
    else if (_vertexShaderBumpmapEnabled)
        qxStoreVec3(vertexFloat(v, _tangentOffset), n);
    else
        setSoftwareTangent(v, n);
    markDirty();
}
float* qxDxVertexArray1_1::getTangentPointer(uint32_t v)
{
    if (isCpuBlended() && (format() & kTangent))
        return initial(_initialTangents, v);
    if (_vertexShaderBumpmapEnabled)
        return vertexFloat(v, _tangentOffset);
    return getSoftwareTangentPointer(v);
}
void qxDxVertexArray1_1::getTangent(uint32_t v, qxVec3f* out) { qxLoadVec3(getTangentPointer(v), out); }

void qxDxVertexArray1_1::setColor(uint32_t v, const qxVec4f& c)
{
    // The colour is packed in kit order here; the change to Direct3D order is left to
    // setColorPacked.
    setColorPacked(v, c.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA));
}
void qxDxVertexArray1_1::setColorPacked(uint32_t v, uint32_t rgba)
{
    if (!checkVertex(v, "setColor"))
        return;
    // If the format has no colour, the value is dropped and the array is not marked dirty.
    if (float* p = vertexFloat(v, _colorOffset)) {
        // 0x11223344 becomes 0x11443322. Swapping twice gives the first value back, so
        // getColorPacked uses the same helper.
        const uint32_t c = swapRedBlue(rgba);
        std::memcpy(p, &c, 4);
        markDirty();
    }
}
uint32_t qxDxVertexArray1_1::getColorPacked(uint32_t v)
{
    const float* p = checkVertex(v, "getColor") ? vertexFloat(v, _colorOffset) : nullptr;
    if (!p)
        return 0;
    uint32_t c;
    std::memcpy(&c, p, 4);
    return swapRedBlue(c);
}
void qxDxVertexArray1_1::getColor(uint32_t v, qxVec4f* out)
{
    if (out)
        out->unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, getColorPacked(v));
}

void qxDxVertexArray1_1::setBlendWeight(unsigned j, uint32_t v, float w)
{
    // The index is held to the format's weight count, not to the four floats the vertex reserves:
    // with 2 weights, a write to weight 2 is dropped.
    if (!_vertexShaderBlendingEnabled) {
        setSoftwareBlendWeight(j, v, w);
    } else if (float* p = j < weightCount(format()) ? vertexFloat(v, _blendWeightOffset) : nullptr) {
        p[j] = w;
    }
    markDirty();
}
float qxDxVertexArray1_1::getBlendWeight(unsigned j, uint32_t v)
{
    if (!_vertexShaderBlendingEnabled)
        return getSoftwareBlendWeight(j, v);
    const float* p = j < weightCount(format()) ? vertexFloat(v, _blendWeightOffset) : nullptr;
    return p ? p[j] : 0;
}
void qxDxVertexArray1_1::normalizeBlendWeights()
{
    const unsigned w = weightCount(format());
    if (!_vertexShaderBlendingEnabled) {
        normalizeSoftwareBlendWeights();
    } else if (w) {
        for (uint32_t v = 0; v < _numVerts; ++v) {
            float* p = vertexFloat(v, _blendWeightOffset);
            float sum = 0;
            // The last weight is replaced by what the others leave, and the others are not
            // rescaled. 0.5 and 0.3 give a third weight of 0.2; 0.7 and 0.6 already exceed 1, so
            // it becomes 0. A single weight becomes 1.
            for (unsigned j = 0; j + 1 < w; ++j)
                sum += p[j];
            p[w - 1] = std::clamp(1.0f - sum, 0.0f, 1.0f);
        }
    }
    markDirty();
}
void qxDxVertexArray1_1::setBlendIndex(unsigned j, uint32_t v, uint8_t index)
{
    // The vertex has four index bytes, so an index slot must be below 4 as well as within the
    // format.
    if (!_vertexShaderBlendingEnabled) {
        setSoftwareBlendIndex(j, v, index);
    } else if (float* p = j < indexCount(format()) && j < 4 ? vertexFloat(v, _blendIndexOffset) : nullptr) {
        reinterpret_cast<uint8_t*>(p)[j] = index;
    }
    markDirty();
}
uint8_t qxDxVertexArray1_1::getBlendIndex(unsigned j, uint32_t v)
{
    if (!_vertexShaderBlendingEnabled)
        return getSoftwareBlendIndex(j, v);
    const float* p = j < indexCount(format()) && j < 4 ? vertexFloat(v, _blendIndexOffset) : nullptr;
    return p ? reinterpret_cast<const uint8_t*>(p)[j] : 0;
}

float* qxDxVertexArray1_1::getTextureCoordPointer(unsigned set, uint32_t v)
{
    // The set is tested before the offset is formed, since adding to kAbsent would give an offset
    // that looks real.
    if (set >= texCoordCount(format()) || _texCoordOffset == kAbsent || !checkVertex(v, "textureCoord"))
        return nullptr;
    // A set is two floats, so set 2 starts 16 bytes after the first.
    return vertexFloat(v, uint8_t(_texCoordOffset + set * 8));
}
void qxDxVertexArray1_1::setTextureCoord(unsigned set, uint32_t v, const qxVec2f& t)
{
    if (float* p = getTextureCoordPointer(set, v)) {
        p[0] = t.x;
        p[1] = t.y;
        markDirty();
    }
}
void qxDxVertexArray1_1::getTextureCoord(unsigned set, uint32_t v, qxVec2f* out)
{
    // When the set or vertex does not exist, the output keeps its old value.
    if (const float* p = getTextureCoordPointer(set, v); p && out)
        out->set(p[0], p[1]);
}

// Point sizes stay in the kit's array and are not part of the interleaved vertex, so no dirty mark
// is made here.
void qxDxVertexArray1_1::setPointSize(uint32_t v, float size) { setSoftwarePointSize(v, size); }

// ------------------------------------------------------------ locks

qxResult qxDxVertexArray1_1::lockComponent(qxVertexComponentDesc* d, uint32_t editFlags)
{
    if (!d)
        return kFailure;
    // Offsets, stride and blocks below are read from the fields, so the working layout has to be
    // in place before they are used.
    ensureWorkingLayout();
    const uint32_t f = format();
    if (!qxVertexFormatHasComponent(f, d->component, d->componentIndex)) {
        qxReportError("qxVertexArray::lockComponent: component %d/%u is not in the format", d->component,
                      d->componentIndex);
        return kFailure;
    }
    const uint32_t first = d->firstVertex;
    // A count of 0 means up to the end: first vertex 10 of 100 gives 90. A start past the end
    // gives 0 and is refused by the next test.
    const uint32_t count = d->vertexCount ? d->vertexCount : (first < _numVerts ? _numVerts - first : 0);
    // The start is tested first so that the subtraction cannot wrap, and subtracting avoids the
    // overflow that first + count could have.
    if (first >= _numVerts || count > _numVerts - first) {
        qxReportError("qxVertexArray::lockComponent: vertices %u+%u of an array of %u", first, d->vertexCount,
                      _numVerts);
        // With a null data pointer, a later unlockComponent returns at once.
        d->data = nullptr;
        d->lockedCount = 0;
        return kFailure;
    }
    uint8_t* base = nullptr;
    uint32_t stride = _stride;
    const bool cpu = isCpuBlended();
    // Components inside the vertex keep the default stride, so this sets the base alone; inBlock
    // sets both.
    auto inVertex = [&](uint8_t offset, unsigned extra) {
        base = offset == kAbsent || !interleaved() ? nullptr : interleaved() + offset + extra;
    };
    auto inBlock = [&](void* block, unsigned extra, uint32_t blockStride) {
        base = block ? static_cast<uint8_t*>(block) + extra : nullptr;
        stride = blockStride;
    };
    switch (d->component) {
    case QX_GFX_POSITION:
        // Edits of a CPU-blended array go to the unblended vectors, since the next blend would
        // overwrite the interleaved ones.
        if (cpu)
            inBlock(_initialPositions, 0, 16);
        else
            inVertex(_positionOffset, 0);
        break;
    case QX_GFX_NORMAL:
        if (cpu)
            inBlock(_initialNormals, 0, 16);
        else
            inVertex(_normalOffset, 0);
        break;
    case QX_GFX_COLOR: inVertex(_colorOffset, 0); break;
    case QX_GFX_TEXTURE_COORD: inVertex(_texCoordOffset, 8 * d->componentIndex); break;
    case QX_GFX_BLEND_WEIGHT:
        // The separate block packs the weights of a vertex together. With 3 weights, weight 1
        // starts at byte 4 and steps by 12.
        if (_vertexShaderBlendingEnabled)
            inVertex(_blendWeightOffset, 4 * d->componentIndex);
        else
            inBlock(_blendWeights, 4 * d->componentIndex, 4 * weightCount(f));
        break;
    case QX_GFX_BLEND_INDEX:
        if (_vertexShaderBlendingEnabled)
            inVertex(_blendIndexOffset, d->componentIndex);
        else
            inBlock(_blendIndices, d->componentIndex, indexCount(f));
        break;
    case QX_GFX_POINT_SPRITE_SIZE:
        inBlock(entry(kPointSizes), 4 * d->componentIndex, 4 * pointSizeCount(f));
        break;
    case QX_GFX_BINORMAL:
    case QX_GFX_TANGENT: {
        const bool bi = d->component == QX_GFX_BINORMAL;
        // The homes are tried in the order the single-vertex accessors use; the kit's own arrays
        // are packed at 12 bytes.
        if (cpu)
            inBlock(bi ? _initialBinormals : _initialTangents, 0, 16);
        else if (_vertexShaderBumpmapEnabled)
            inVertex(bi ? _binormalOffset : _tangentOffset, 0);
        else
            inBlock(entry(bi ? kBinormals : kTangents), 0, 12);
        break;
    }
    default: break;
    }
    if (!base) {
        qxReportError("qxVertexArray::lockComponent: the component has no data");
        return kFailure;
    }
    d->data = base + uint64_t(first) * stride;
    d->stride = stride;
    d->lockedCount = count;
    // Colours are turned to kit order in place for the length of the edit, so the block is fit for
    // the device again only after unlockComponent.
    if (d->component == QX_GFX_COLOR) {
        // Discarded contents will be rewritten by the caller, so swapping them would be wasted
        // work.
        if (editFlags & QX_GFX_EDIT_DISCARD_CONTENTS) {
            markDirty(kDirtyNoOverwrite);
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t* c = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d->data) + uint64_t(i) * stride);
                *c = swapRedBlue(*c);
            }
        }
    }
    ++_editCount;
    return kSuccess;
}

void qxDxVertexArray1_1::unlockComponent(qxVertexComponentDesc* d, uint32_t commitFlags)
{
    // Unlocking clears the data pointer, so a second unlock of the same description stops here and
    // does not swap the colours twice.
    if (!d || !d->data || _editCount == 0)
        return;
    // The swap back happens even for a commit marked unchanged, because the lock altered the
    // stored colours. It relies on data, stride and lockedCount still being as lockComponent set
    // them.
    if (d->component == QX_GFX_COLOR)
        for (uint32_t i = 0; i < d->lockedCount; ++i) {
            uint32_t* c = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d->data) + uint64_t(i) * d->stride);
            *c = swapRedBlue(*c);
        }
    if (!(commitFlags & QX_GFX_COMMIT_UNCHANGED))
        markDirty((commitFlags & QX_GFX_COMMIT_NO_OVERWRITE) ? kDirtyNoOverwrite : kDirty);
    --_editCount;
    d->data = nullptr;
}

// ------------------------------------------------------------ device buffer

bool qxDxVertexArray1_1::createDeviceBuffer(const qxDxDeviceTarget& t)
{
    // The answer is whether a buffer exists, so a second call reports true without making another.
    if (_dxVertexBuffer || !t.device || _numVerts == 0 || _stride == 0)
        return _dxVertexBuffer != nullptr;
    const uint32_t u = _usageFlags;
    const qxDxVertexBufferPolicy& policy = qxDxGetVertexBufferPolicy();
    DWORD usage = D3DUSAGE_WRITEONLY;
    // CPU-blended arrays get a dynamic buffer whatever their usage says, because blending rewrites
    // the vertices repeatedly.
    if ((u & (QX_GFX_USAGE_UPDATE_AFTER_DRAW | QX_GFX_USAGE_FREQUENT_UPDATES)) ||
        (policy.dynamicByDefault && !(u & QX_GFX_USAGE_EDIT_ONCE)) || isCpuBlended())
        usage |= D3DUSAGE_DYNAMIC;
    const bool points = (u & QX_GFX_USAGE_POINT_SPRITES) || pointSizeCount(format()) > 0;
    if (points)
        usage |= kUsagePoints;
    // The last case covers devices that cannot draw points larger than 1; there, point sprites
    // need software processing.
    if ((u & kSoftwareProcessingUsage) || (t.deviceFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ||
        ((u & kVertexShaderUsage) && !t.hardwareVertexShaders) || (points && t.maxPointSize <= 1.0f))
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    // An FVF of 0 makes a buffer without a fixed vertex format, which suits vertices that a shader
    // reads through its own declaration.
    const DWORD fvf = (u & kVertexShaderUsage) || _vertexShaderBlendingEnabled ? 0 : _fvfFlags;
    IDirect3DVertexBuffer8* vb = nullptr;
    HRESULT hr = t.device->CreateVertexBuffer(interleavedBytes(), usage, fvf, D3DPOOL_DEFAULT, &vb);
    // Lack of memory is answered with one more try in system memory; another error is final.
    if (hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY)
        hr = t.device->CreateVertexBuffer(interleavedBytes(), usage, fvf, D3DPOOL_SYSTEMMEM, &vb);
    if (FAILED(hr) || !vb)
        return false;
    qxDxAddDeviceBufferBytes(int64_t(interleavedBytes()));
    _dxVertexBuffer = vb;
    _dxVertexBufferUsageFlags = usage;
    // The new buffer has no vertices in it yet, so it must count as dirty until the first upload.
    markDirty();
    return true;
}

void qxDxVertexArray1_1::releaseDeviceBuffer()
{
    // The device holds what is bound: let go of it there too.
    qxDxReleaseVertexBuffer(_context, getDeviceBuffer(), [this](int i) { return _context->_vertexArray[i] == this; });
    // Cleared after the helper has run, since it is given the buffer pointer. The vertices stay,
    // so a new buffer can be filled from them.
    _dxVertexBuffer = nullptr;
    _dxVertexBufferUsageFlags = 0;
}

bool qxDxVertexArray1_1::upload(IDirect3DDevice8* device)
{
    ensureWorkingLayout();
    IDirect3DVertexBuffer8* vb = getDeviceBuffer();
    // Without a buffer the result is false. A clean buffer, or one with nothing to copy, counts as
    // done.
    if (!vb || _dxVertexBufferDirtyFlags == kClean || !interleaved())
        return vb != nullptr;
    // The whole buffer is rewritten, so the old contents of a dynamic one can be discarded;
    // Direct3D takes that flag for dynamic buffers alone.
    const DWORD flags = (_dxVertexBufferUsageFlags & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
    BYTE* p = nullptr;
    if (FAILED(vb->Lock(0, 0, &p, flags))) {
        // Zero asks Direct3D to evict as many managed resources as it can, which may free the
        // memory that a second lock needs.
        if (device)
            device->ResourceManagerDiscardBytes(0);
        // A second failure leaves the dirty state as it was, so the next call starts over.
        if (FAILED(vb->Lock(0, 0, &p, 0)))
            return false;
    }
    std::memcpy(p, interleaved(), interleavedBytes());
    vb->Unlock();
    qxDx8Statistics::addVertexUpload();
    _dxVertexBufferDirtyFlags = kClean;
    return true;
}

void qxDxVertexArray1_1::blendOnCpu(uint32_t counter, const qxMatrix44f* palette, const qxMatrix44f* inverse,
                                    unsigned paletteCount, bool normals)
{
    ensureWorkingLayout();
    if (_numVerts == 0 || !isCpuBlended() || !palette || !interleaved())
        return;
    // The same counter on a clean array means the blended vertices are current. The blend marks
    // the array dirty itself, so calls before the next upload do the work again.
    if (counter == _blendIndex && !isDirty())
        return;
    _blendIndex = counter;
    markDirty();
    const uint32_t f = format();
    const unsigned w = weightCount(f), k = indexCount(f);
    const float* weights = static_cast<const float*>(_blendWeights);
    const uint8_t* indices = static_cast<const uint8_t*>(_blendIndices);
    // The source is the unblended block, so results do not build up from one blend to the next.
    if (_initialPositions && _positionOffset != kAbsent)
        qxBlendPositions(static_cast<const float*>(_initialPositions), 16, _numVerts, weights, indices, w, k, palette,
                         paletteCount, vertexFloat(0, _positionOffset), _stride);
    // Without inverse matrices, or when normals are not wanted, the directions keep the values of
    // the last blend.
    if (!normals || !inverse)
        return;
    // Normals, binormals and tangents go through the inverse-transposes, without translation.
    auto blendDirections = [&](const float* from, float* to, unsigned stride) {
        if (!from || !to)
            return;
        for (uint32_t v = 0; v < _numVerts; ++v) {
            const float* n = from + uint64_t(v) * 4;
            float sum[3] = {0, 0, 0};
            for (unsigned j = 0; j < w; ++j) {
                const float weight = weights[uint64_t(v) * w + j];
                // A weight that has no index gets paletteCount, which is out of range, and the
                // next test skips it.
                const unsigned m = j < k ? indices[uint64_t(v) * k + j] : paletteCount;
                // Weights up to 0.0001 and matrices outside the palette add nothing; the remaining
                // weights are not scaled up to make up for it.
                if (weight <= 0.0001f || m >= paletteCount)
                    continue;
                // The direction multiplies the matrix as a row, so elements 12 to 14, the
                // translation, are not read. A normal of (0, 1, 0) picks out elements 4, 5 and 6.
                const float* e = inverse[m].m;
                for (int c = 0; c < 3; ++c)
                    sum[c] += weight * (n[0] * e[c] + n[1] * e[4 + c] + n[2] * e[8 + c]);
            }
            // Under the weighted policy the plain sum is kept. Otherwise it is brought to length
            // 1, so (0, 3, 4) becomes (0, 0.6, 0.8), and a zero sum stays zero instead of being
            // divided by zero.
            if (!qxDxGetVertexBufferPolicy().weightedNormalsBlending) {
                const float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
                if (len > 0)
                    for (float& s : sum)
                        s /= len;
            }
            // The output step is in bytes because the target may be the interleaved block or a
            // packed array of 12 bytes per vertex.
            float* out = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(to) + uint64_t(v) * stride);
            out[0] = sum[0];
            out[1] = sum[1];
            out[2] = sum[2];
        }
    };
    blendDirections(static_cast<const float*>(_initialNormals), vertexFloat(0, _normalOffset), _stride);
    // The results go where the layout keeps them: into the vertex with bump mapping, into the
    // kit's arrays without it.
    if (_vertexShaderBumpmapEnabled) {
        blendDirections(static_cast<const float*>(_initialBinormals), vertexFloat(0, _binormalOffset), _stride);
        blendDirections(static_cast<const float*>(_initialTangents), vertexFloat(0, _tangentOffset), _stride);
    } else {
        blendDirections(static_cast<const float*>(_initialBinormals), static_cast<float*>(entry(kBinormals)), 12);
        blendDirections(static_cast<const float*>(_initialTangents), static_cast<float*>(entry(kTangents)), 12);
    }
}

// ------------------------------------------------------------ context

void qxDxVertexArray1_1::attachToContext(qxVisualContext* context)
{
    qxDxVisualContext* c = qxDxContextOrCurrent(context);
    if (!c || _numVerts == 0)
        return;
    // A device buffer needs the policy or the array's own usage bit; otherwise the array stays out
    // of the context.
    if (!qxDxGetVertexBufferPolicy().forceVertexBuffers && !(_usageFlags & kForceVidMem))
        return;
    // An array that belongs to this context but has no buffer goes on, so that it can get one.
    if (c == _context && _dxVertexBuffer)
        return;
    qxDxJoinContext(this, c, qxDxDeviceResource::kVertexArray);
}

void qxDxVertexArray1_1::leaveContext() { qxDxLeaveContext(this); }

void qxDxVertexArray1_1::releaseDeviceResource() { releaseDeviceBuffer(); }

bool qxDxVertexArray1_1::restoreDeviceResource() { return qxDxRestoreDeviceBuffer(this); }

void qxDxVertexArray1_1::detachFromContext() { leaveContext(); }

void qxDxVertexArray1_1::setUsage(uint32_t usage)
{
    if (usage == _usageFlags)
        return;
    _usageFlags = usage;
    qxDxVisualContext* c = _context;
    // Usage flags take effect when a buffer is created, so an existing one is dropped and the
    // array joins again. The reference holds the context through the leave.
    if (_dxVertexBuffer) {
        releaseDeviceBuffer();
        if (c)
            c->ref();
        leaveContext();
        attachToContext(c);
        qxRelease(c);
    } else {
        // The new usage may now allow a buffer that the old one did not.
        attachToContext(c);
    }
}

void qxDxVertexArray1_1::switchLayout(bool blending, bool bumpmap)
{
    // Nothing is laid out yet, so recording the wishes is enough; the next buildLayout takes them
    // up or turns them off.
    if (!isLayoutBuilt()) {
        _vertexShaderBlendingEnabled = blending;
        _vertexShaderBumpmapEnabled = bumpmap;
        return;
    }
    // This must run before the flags change, because they tell it where the components lie in the
    // current block.
    toComponentLayout();
    _vertexShaderBlendingEnabled = blending;
    _vertexShaderBumpmapEnabled = bumpmap;
    fromComponentLayout();
}

void qxDxVertexArray1_1::rebuildStorage()
{
    qxDxVisualContext* c = _context;
    if (c)
        c->ref();
    // The device buffer was made for the old stride, so the array leaves its context before the
    // layout changes.
    leaveContext();
    const uint32_t f = format();
    const qxDxVertexBufferPolicy& policy = qxDxGetVertexBufferPolicy();
    const bool blending = !policy.vertexShaderBlendingDisabled && weightCount(f) > 0;
    const bool bumpmap = !policy.vertexShaderBumpmapDisabled && hasTangentSpace(f);
    // The switch happens when the policy and format permit a shader feature that is not on yet,
    // and features already on are asked for again.
    if ((blending && !_vertexShaderBlendingEnabled) || (bumpmap && !_vertexShaderBumpmapEnabled))
        switchLayout(blending || _vertexShaderBlendingEnabled, bumpmap || _vertexShaderBumpmapEnabled);
    attachToContext(c);
    // An array bound at stream 0 is set there again because its stride and offsets may have
    // changed.
    if (c && c->_vertexArray[0] == this)
        c->setVertexStreamAt(this, 0);
    qxRelease(c);
}

void qxDxVertexArray1_1::setVertexShaderBlending(bool on)
{
    switchLayout(on, _vertexShaderBumpmapEnabled);
    attachToContext(_context);
    // The stream is set again so that the context works with the layout after the switch, not the
    // one it was first given.
    if (_context && _context->_vertexArray[0] == this)
        _context->setVertexStreamAt(this, 0);
}

void qxDxVertexArray1_1::setVertexShaderBumpmap(bool on)
{
    switchLayout(_vertexShaderBlendingEnabled, on);
    attachToContext(_context);
    if (_context && _context->_vertexArray[0] == this)
        _context->setVertexStreamAt(this, 0);
}

// ------------------------------------------------------------ object hooks

void qxDxVertexArray1_1::afterDeepCopy(qxObject* source)
{
    qxVertexArray1_1::afterDeepCopy(source);
    // The copied buffer pointer is the source's: the copy gets its own.
    _dxVertexBuffer = nullptr;
    // The fields are cleared without a release, since the source still owns that buffer.
    _dxVertexBufferUsageFlags = 0;
    markDirty();
    // The cast gives null when the source is of another class, and the helper is then handed null.
    qxDxRejoinAfterCopy(this, dynamic_cast<const qxDxVertexArray1_1*>(source));
}

void qxDxVertexArray1_1::afterShallowCopy(qxObject* source) { afterDeepCopy(source); }

void qxDxVertexArray1_1::destruct()
{
    // The array leaves its context while its fields are intact, then frees its own blocks, and
    // hands over to the base class last.
    leaveContext();
    freeInterleaved();
    qxVertexArray1_1::destruct();
}

// A file holds the kit's per-component layout: the array is brought into it
// when it joins a file's directory, and back when the directory is done.
void qxDxVertexArray1_1::beforeDataUpdate(qxMetaObject* meta)
{
    qxVertexArray1_1::beforeDataUpdate(meta);
    toComponentLayout();
}

void qxDxVertexArray1_1::afterDataUpdate(qxMetaObject* meta)
{
    qxVertexArray1_1::afterDataUpdate(meta);
    ensureWorkingLayout();
}

// If the array is already in the component layout, this does nothing, so it may follow
// beforeDataUpdate.
void qxDxVertexArray1_1::beforeFieldsWritten() { toComponentLayout(); }

// Blocks of a file are in place only once the whole file is read.
void qxDxVertexArray1_1::postProcessRead()
{
    qxVertexArray1_1::postProcessRead();
    // A pool pointer means nothing in a file, so it is set anew before the steps that allocate
    // from it.
    _memPool = getMemoryPool();
    growComponentTable();
    if (_vtype)
        allocateSoftwareData();
    // The conversion comes before attaching because a device buffer is sized from the working
    // layout.
    fromComponentLayout();
    if (!_dxVertexBuffer)
        attachToContext(nullptr);
}

// ------------------------------------------------------------ layout conversions

void qxDxVertexArray1_1::toComponentLayout()
{
    // Does nothing unless the interleaved layout is built, so repeated calls are allowed.
    if (!isLayoutBuilt())
        return;
    const uint32_t f = format();
    const uint32_t n = _numVerts;
    const bool cpu = isCpuBlended(), gpu = _vertexShaderBlendingEnabled, bump = _vertexShaderBumpmapEnabled;
    const unsigned w = weightCount(f), k = indexCount(f);
    // Read everything through the working accessors before the kit's blocks exist.
    uint8_t* block = interleaved();
    // A block that already exists is reused and written over. If an allocation fails, the pointer
    // stays null and the copy loop passes over that component.
    auto make = [&](int e, uint64_t bytes) -> uint8_t* {
        if (!entry(e) && bytes)
            setEntry(e, qxCallocInPool(1, bytes, pool()));
        return static_cast<uint8_t*>(entry(e));
    };
    uint8_t* positions = (f & kPosition) ? make(kPositions, uint64_t(n) * 12) : nullptr;
    // With tangent space, the kit spaces its normals 36 bytes apart, so the normal of vertex 2
    // starts at byte 72. The loop writes the first 12 bytes of each such group.
    uint8_t* normals = (f & kNormal) ? make(kNormals, uint64_t(n) * (hasTangentSpace(f) ? 36 : 12)) : nullptr;
    uint8_t* colors = (f & kColor) ? make(kColors, uint64_t(n) * 4) : nullptr;
    uint8_t* sets[kMaxSets] = {};
    for (unsigned s = 0; s < texCoordCount(f) && s < kMaxSets; ++s)
        sets[s] = make(kTexCoords + int(s), uint64_t(n) * 8);
    uint8_t* binormals = (f & kBinormal) ? make(kBinormals, uint64_t(n) * 12) : nullptr;
    uint8_t* tangents = (f & kTangent) ? make(kTangents, uint64_t(n) * 12) : nullptr;
    // A CPU-blended array already has its weights and indices in these blocks; the shader layout
    // keeps them in the vertex and needs the blocks made.
    if (gpu) {
        if (w && !_blendWeights)
            _blendWeights = qxCallocAlignedInPool(uint64_t(n) * w, 4, 16, pool());
        if (k && !_blendIndices)
            _blendIndices = qxCallocAlignedInPool(uint64_t(n) * k, 1, 16, pool());
    }
    for (uint32_t v = 0; v < n && block; ++v) {
        const uint8_t* vx = block + uint64_t(v) * _stride;
        // For a CPU-blended array the unblended position is taken. Storing the blended one would
        // bake in the current pose, and the next blend would be applied on top of it.
        if (positions)
            std::memcpy(positions + uint64_t(v) * 12,
                        cpu && _initialPositions ? static_cast<uint8_t*>(_initialPositions) + uint64_t(v) * 16
                                                 : vx + _positionOffset,
                        12);
        if (normals)
            std::memcpy(normals + uint64_t(v) * (hasTangentSpace(f) ? 36 : 12),
                        cpu && _initialNormals ? static_cast<uint8_t*>(_initialNormals) + uint64_t(v) * 16
                                               : vx + _normalOffset,
                        12);
        if (colors) {
            uint32_t c;
            std::memcpy(&c, vx + _colorOffset, 4);
            c = swapRedBlue(c);
            std::memcpy(colors + uint64_t(v) * 4, &c, 4);
        }
        for (unsigned s = 0; s < kMaxSets; ++s)
            if (sets[s])
                std::memcpy(sets[s] + uint64_t(v) * 8, vx + _texCoordOffset + 8 * s, 8);
        if (gpu) {
            for (unsigned j = 0; j < w && _blendWeights; ++j)
                std::memcpy(static_cast<float*>(_blendWeights) + uint64_t(v) * w + j, vx + _blendWeightOffset + 4 * j, 4);
            // The vertex holds four indices, so slots past the fourth are not written here.
            for (unsigned j = 0; j < k && j < 4 && _blendIndices; ++j)
                static_cast<uint8_t*>(_blendIndices)[uint64_t(v) * k + j] = vx[_blendIndexOffset + j];
        }
        // In the remaining case the kit's array already holds the binormals and the vertex has
        // none, so _binormalOffset is kAbsent and must not be used.
        if (binormals && (cpu || bump))
            std::memcpy(binormals + uint64_t(v) * 12,
                        cpu && _initialBinormals ? static_cast<uint8_t*>(_initialBinormals) + uint64_t(v) * 16
                                                 : vx + _binormalOffset,
                        12);
        if (tangents && (cpu || bump))
            std::memcpy(tangents + uint64_t(v) * 12,
                        cpu && _initialTangents ? static_cast<uint8_t*>(_initialTangents) + uint64_t(v) * 16
                                                : vx + _tangentOffset,
                        12);
    }
    // This has to come last, because the loop reads from the blocks it frees. It also clears the
    // built mark.
    freeInterleaved();
}

void qxDxVertexArray1_1::fromComponentLayout()
{
    if (isLayoutBuilt() || _numVerts == 0)
        return;
    ensureMemPool();
    const uint32_t f = format();
    const uint32_t n = _numVerts;
    // A count read from a file has not passed through the range test in configure, so it is tested
    // here before anything is changed.
    if (n > kMaxVertices) {
        qxReportError("qxDxVertexArray: %u stored vertices do not fit an array; the array stays as read", n);
        return;
    }
    // A layout that cannot be built leaves every field as it was.
    const uint32_t savedFvf = _fvfFlags;
    // The order must match the list of field pointers in the failure path, since values are put
    // back by position.
    const uint8_t savedBytes[] = {_stride, _positionOffset, _normalOffset, _colorOffset, _blendWeightOffset,
                                  _blendIndexOffset, _texCoordOffset, _pointSizeOffset, _internalWeightCount,
                                  _binormalOffset, _tangentOffset};
    // Saved because buildLayout may turn these flags off.
    const bool savedBlending = _vertexShaderBlendingEnabled, savedBumpmap = _vertexShaderBumpmapEnabled;
    buildLayout();
    if (allocateInterleaved() != kSuccess) {
        freeInterleaved();
        _fvfFlags = savedFvf;
        uint8_t* fields[] = {&_stride, &_positionOffset, &_normalOffset, &_colorOffset, &_blendWeightOffset,
                             &_blendIndexOffset, &_texCoordOffset, &_pointSizeOffset, &_internalWeightCount,
                             &_binormalOffset, &_tangentOffset};
        for (size_t i = 0; i < sizeof savedBytes; ++i)
            *fields[i] = savedBytes[i];
        _vertexShaderBlendingEnabled = savedBlending;
        _vertexShaderBumpmapEnabled = savedBumpmap;
        return;
    }
    const bool cpu = isCpuBlended(), gpu = _vertexShaderBlendingEnabled, bump = _vertexShaderBumpmapEnabled;
    const unsigned w = weightCount(f), k = indexCount(f);
    uint8_t* block = interleaved();
    const uint8_t* positions = static_cast<uint8_t*>(entry(kPositions));
    const uint8_t* normals = static_cast<uint8_t*>(entry(kNormals));
    const uint8_t* colors = static_cast<uint8_t*>(entry(kColors));
    const uint8_t* binormals = static_cast<uint8_t*>(entry(kBinormals));
    const uint8_t* tangents = static_cast<uint8_t*>(entry(kTangents));
    // Blocks read from a file may be short: take only what they hold.
    auto holds = [](const void* b, uint64_t bytes) { return b && qxGetMemorySize(b) >= bytes; };
    // The same spacing that toComponentLayout uses, so that both directions find the same normals.
    const uint64_t normalStride = hasTangentSpace(f) ? 36 : 12;
    for (uint32_t v = 0; v < n; ++v) {
        uint8_t* vx = block + uint64_t(v) * _stride;
        if ((f & kPosition) && holds(positions, uint64_t(n) * 12)) {
            std::memcpy(vx + _positionOffset, positions + uint64_t(v) * 12, 12);
            // The vertex gets a copy to show until the first blend, and the unblended block keeps
            // the source. The fourth float stays at the 1 that allocateInterleaved put there.
            if (cpu && _initialPositions)
                std::memcpy(static_cast<uint8_t*>(_initialPositions) + uint64_t(v) * 16, positions + uint64_t(v) * 12, 12);
        }
        if ((f & kNormal) && holds(normals, uint64_t(n) * normalStride)) {
            std::memcpy(vx + _normalOffset, normals + uint64_t(v) * normalStride, 12);
            if (cpu && _initialNormals)
                std::memcpy(static_cast<uint8_t*>(_initialNormals) + uint64_t(v) * 16, normals + uint64_t(v) * normalStride, 12);
        }
        if ((f & kColor) && holds(colors, uint64_t(n) * 4)) {
            uint32_t c;
            std::memcpy(&c, colors + uint64_t(v) * 4, 4);
            c = swapRedBlue(c);
            std::memcpy(vx + _colorOffset, &c, 4);
        }
        for (unsigned s = 0; s < texCoordCount(f) && s < kMaxSets; ++s) {
            const uint8_t* set = static_cast<uint8_t*>(entry(kTexCoords + int(s)));
            if (holds(set, uint64_t(n) * 8))
                std::memcpy(vx + _texCoordOffset + 8 * s, set + uint64_t(v) * 8, 8);
        }
        if (gpu) {
            // If the stored block is missing or too short, the weights keep the zeros of the new
            // block.
            if (holds(_blendWeights, uint64_t(n) * w * 4))
                for (unsigned j = 0; j < w; ++j)
                    std::memcpy(vx + _blendWeightOffset + 4 * j, static_cast<float*>(_blendWeights) + uint64_t(v) * w + j, 4);
            if (holds(_blendIndices, uint64_t(n) * k))
                for (unsigned j = 0; j < k && j < 4; ++j)
                    vx[_blendIndexOffset + j] = static_cast<uint8_t*>(_blendIndices)[uint64_t(v) * k + j];
        }
        if (binormals && holds(binormals, uint64_t(n) * 12)) {
            // The binormal goes into the vertex for bump mapping and into the unblended block for
            // CPU blending; an array with both gets two copies.
            if (bump)
                std::memcpy(vx + _binormalOffset, binormals + uint64_t(v) * 12, 12);
            if (cpu && _initialBinormals)
                std::memcpy(static_cast<uint8_t*>(_initialBinormals) + uint64_t(v) * 16, binormals + uint64_t(v) * 12, 12);
        }
        if (tangents && holds(tangents, uint64_t(n) * 12)) {
            if (bump)
                std::memcpy(vx + _tangentOffset, tangents + uint64_t(v) * 12, 12);
            if (cpu && _initialTangents)
                std::memcpy(static_cast<uint8_t*>(_initialTangents) + uint64_t(v) * 16, tangents + uint64_t(v) * 12, 12);
        }
    }
    // The interleaved vertices now hold what the kit's blocks held.
    for (int e : {int(kPositions), int(kNormals), int(kColors), int(kTexCoords), int(kTexCoords) + 1,
                  int(kTexCoords) + 2, int(kTexCoords) + 3}) {
        void* b = entry(e);
        // The slot is emptied before the block is freed, so the table does not point at released
        // memory.
        setEntry(e, nullptr);
        qxFree(b);
    }
    // The shader layout now holds the weights and indices in the vertex, so the kit's blocks would
    // be a second copy.
    if (gpu) {
        qxFree(_blendWeights);
        qxFree(_blendIndices);
        _blendWeights = _blendIndices = nullptr;
    } else if (cpu) {
        // blendOnCpu reads these blocks for each vertex, so ones the file did not supply are made
        // here, filled with zeros.
        if (!_blendWeights)
            _blendWeights = qxCallocAlignedInPool(uint64_t(n) * w, 4, 16, _memPool);
        if (k && !_blendIndices)
            _blendIndices = qxCallocAlignedInPool(uint64_t(n) * k, 1, 16, _memPool);
    }
    // Freeing comes before allocating: the stored vectors have been copied out, and a CPU-blended
    // array without bump mapping then gets fresh arrays as targets for its blends.
    if (bump || cpu)
        freeTangentSpaceArrays();
    if (!bump)
        allocateTangentSpaceArrays();
    if (cpu && !bump)
        for (uint32_t v = 0; v < n; ++v) {
            // Until the first blend the kit's binormals and tangents are the unblended ones.
            if (float* b = getSoftwareBinormalPointer(v); b && _initialBinormals)
                std::memcpy(b, static_cast<uint8_t*>(_initialBinormals) + uint64_t(v) * 16, 12);
            if (float* t = getSoftwareTangentPointer(v); t && _initialTangents)
                std::memcpy(t, static_cast<uint8_t*>(_initialTangents) + uint64_t(v) * 16, 12);
        }
    allocatePointSizeArrays();
    // Stride and offsets may differ from before, so what the device holds can no longer be relied
    // on.
    markDirty();
}
