/*
 * Turns separate vertex components into one interleaved block in system memory and keeps a device
 * vertex buffer in step with it. configure() picks a blending state, sorts the components, works
 * out stride and format, and packs the block. Locking and unlocking a component edits it in place
 * and marks the buffer dirty, and upload() sends a dirty block to the device. For blending on the
 * CPU, unblended copies are kept apart and blendOnCpu() writes its results into the block. Offsets
 * follow from the sorted list and the blending state, so a new state means a reset() and a fresh
 * configure().
 */
#include "qxDxVertexStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "d3d8/D3D8.h"
#include "qxDx8Classes.h"
#include "qxDx8FrameStatistics.h"
#include "qxDxContextLink.h"
#include "qxDx8Enums.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMemory.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

// Sort keys of the component types in Direct3D's vertex order.
int orderOf(int type)
{
    // Tangents and binormals sort behind the texture coordinates because configure() passes them
    // on as further texture coordinate sets. Types not listed, custom ones among them, go last.
    switch (type) {
    case QX_VERTEX_COMPONENT_POSITION: return 0;
    case QX_VERTEX_COMPONENT_WEIGHT: return 1;
    case QX_VERTEX_COMPONENT_INDEX: return 2;
    case QX_VERTEX_COMPONENT_NORMAL: return 3;
    case QX_VERTEX_COMPONENT_SIZE: return 4;
    case QX_VERTEX_COMPONENT_COLOR: return 5;
    case QX_VERTEX_COMPONENT_TEXCOORD: return 6;
    case QX_VERTEX_COMPONENT_TANGENT: return 7;
    case QX_VERTEX_COMPONENT_BINORMAL: return 8;
    default: return 9;
    }
}

template <class L>
bool is(const qxObject* o)
{
    return o && o->isOfType(L::getMetaObject());
}

// Floats a vertex of a float or float-vector list holds (0 for other lists).
unsigned floatsOf(const qxDataList* l)
{
    if (is<qxFloatList>(l))
        return 1;
    if (is<qxVec2fList>(l))
        return 2;
    if (is<qxVec3fList>(l))
        return 3;
    if (is<qxVec4fList>(l))
        return 4;
    return 0;
}

DWORD texCoordSizeBits(unsigned floats, unsigned set)
{
    // A flexible vertex format spends two bits on each set from bit 16 on, and codes two floats as
    // 0. Three floats in set 1 give 1 << 18. Callers rule out a float count of 0 and a set above
    // 7.
    static const DWORD kCode[5] = {0, 3, 0, 1, 2};  // 1, 2, 3, 4 floats
    return kCode[floats] << (set * 2 + 16);
}

// Applying it twice gives the first value back: 0x11223344 becomes 0x11443322 and returns.
inline uint32_t swapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }

qxVertexDataList* listOf(qxObject* o) { return is<qxVertexDataList>(o) ? static_cast<qxVertexDataList*>(o) : nullptr; }

// Bytes a component takes in the vertex: weights and indices take none while
// the stream does not carry them (blending NONE or HOST).
unsigned sizeInVertex(const qxVertexData* d, int state)
{
    // Carried weights take four floats and carried indices four bytes, however many the source
    // holds. pack() fills the rest with zeros.
    if (d->_componentType == QX_VERTEX_COMPONENT_WEIGHT || d->_componentType == QX_VERTEX_COMPONENT_INDEX) {
        if (state != VERTEX_BLENDING_SHADER && state != VERTEX_BLENDING_CARRY_WEIGHT)
            return 0;
        return d->_componentType == QX_VERTEX_COMPONENT_WEIGHT ? 16 : 4;
    }
    return unsigned(d->_data->getElementSize()) * d->_componentSize;
}

// Walks the components of a configured list with their offset and size in
// the vertex, until visit answers true.
template <class Visit>
void forEachInVertex(qxVertexDataList* list, int state, Visit visit)
{
    if (!list)
        return;
    // A component that takes no bytes is still visited, with the offset of the one after it, so a
    // visitor has to check the size before it writes.
    unsigned off = 0;
    for (int i = 0; i < list->getCount(); ++i) {
        qxVertexData* d = list->entryAt(i);
        if (!d || !d->_data)
            continue;
        // With positions, weights and normals, the normals start at 12 + 16 = 28 when the shader
        // gets the weights, but at 12 under HOST blending.
        const unsigned s = sizeInVertex(d, state);
        if (visit(d, off, s))
            return;
        off += s;
    }
}

}  // namespace

// ------------------------------------------------------------ the stream-based array

void qxDxVertexArray2::destruct()
{
    reservedArrayHook();
    qxVertexArray2::destruct();
}

void qxDxVertexArray2::reservedArrayHook()
{
    // Only the contents of the stream go. The pointer stays, so a later buildVertexArray() takes
    // up the same object.
    if (_vertexStream)
        _vertexStream->reset();
}

bool qxDxVertexArray2::buildVertexArray(int primitive, int, int, qxVisualContext* context)
{
    // A configured stream is kept as it is, even when the primitive or the context differs from
    // that of the earlier call.
    if (_vertexStream && _vertexStream->_isConfigured)
        return true;
    qxVertexDataList* list = qxVertexDataList::instantiateFromPool(getMemoryPool());
    if (!list)
        return false;
    collectVertexData(list);
    if (list->getCount() == 0) {
        list->unref();
        return false;
    }
    if (!_vertexStream)
        _vertexStream = qxVertexStream::instantiateFromPool(getMemoryPool());
    if (!_vertexStream) {
        list->unref();
        return false;
    }
    _vertexStream->_primitive = primitive;
    // configure() uses up the reference to the list. Without a context it is not called, so the
    // reference is dropped here and the stream stays unconfigured.
    if (context)
        _vertexStream->configure(list, 0, 0, context);
    else
        list->unref();
    return true;
}

// ------------------------------------------------------------ the stream

void qxDxVertexStream::construct()
{
    qxVertexStream::construct();
    _vertexShaderBlendingEnabled = !qxDxGetVertexBufferPolicy().vertexShaderBlendingDisabled;
}

void qxDxVertexStream::setVertexShaderBlendingEnabled(bool on)
{
    // While the policy forbids shader blending the call changes nothing. A built layout does not
    // change here either: the switch takes effect when blendingStateFor() is next asked.
    if (!qxDxGetVertexBufferPolicy().vertexShaderBlendingDisabled)
        _vertexShaderBlendingEnabled = on;
}

void qxDxVertexStream::markDirty(uint8_t how)
{
    // kDirty always gets through, while another mark lands only on a clean buffer and so cannot
    // replace a pending kDirty. For the same reason this method cannot clean a dirty buffer;
    // upload() sets the field directly.
    if (how == kDirty || _dxVertexBufferDirtyFlags == kClean)
        _dxVertexBufferDirtyFlags = how;
}

// Takes over the caller's reference to the list: once the list is known not to be null, success
// and failure both release it. A caller that wants to go on using the list needs a reference of
// its own.
bool qxDxVertexStream::configure(qxVertexDataList* list, int, int, qxVisualContext* context)
{
    if (!list)
        return false;
    qxVisualContext* c = context ? context : qxDxVisualContext::getCurrentDxContext();
    // Settled before any size is computed, because the state decides whether weights and indices
    // take room in the vertex.
    _vertexBlendingState = blendingStateFor(c);
    std::vector<qxVertexData*> entries;
    for (int i = 0; i < list->getCount(); ++i)
        if (qxVertexData* d = list->entryAt(i); d && d->_data)
            entries.push_back(d);
    // Ordered by type, then by component index; equal entries keep their order in the list.
    // Offsets, texture set numbers and the format word below all rely on this order.
    std::stable_sort(entries.begin(), entries.end(), [](const qxVertexData* a, const qxVertexData* b) {
        const int ka = orderOf(a->_componentType), kb = orderOf(b->_componentType);
        return ka != kb ? ka < kb : a->_componentIndex < b->_componentIndex;
    });
    unsigned weights = 0, indices = 0;
    qxVertexData* weightData = nullptr;
    qxVertexData* indexData = nullptr;
    for (qxVertexData* d : entries) {
        // Only the first weight and the first index component count. A float list states its
        // weights per vertex in the component size, a vector list in its element type, so a float
        // list of size 3 and a list of three-float vectors both give 3.
        if (d->_componentType == QX_VERTEX_COMPONENT_WEIGHT && !weightData) {
            weightData = d;
            weights = is<qxFloatList>(d->_data) ? d->_componentSize : floatsOf(d->_data);
        } else if (d->_componentType == QX_VERTEX_COMPONENT_INDEX && !indexData) {
            indexData = d;
            indices = is<qxUnsignedCharList>(d->_data) ? d->_componentSize
                      : is<qxVec3ucList>(d->_data)     ? 3
                                                       : 4;
        }
    }
    // More than four weights or indices a vertex cannot go to a blending shader.
    if (_vertexShaderBlendingEnabled && (weights > 4 || indices > 4)) {
        // The switch goes off along with the state. Otherwise blendingStateFor() would answer
        // SHADER again, and updateBlendingState() would rebuild the stream on every call.
        _vertexShaderBlendingEnabled = false;
        if (_vertexBlendingState == VERTEX_BLENDING_SHADER)
            _vertexBlendingState = VERTEX_BLENDING_HOST;
    }
    // Packed means that the vertex itself holds the weights, widened to four.
    const bool packed = (_vertexBlendingState == VERTEX_BLENDING_SHADER ||
                         _vertexBlendingState == VERTEX_BLENDING_CARRY_WEIGHT) &&
                        weights >= 1 && weights <= 4;
    // The shortest component sets the vertex count: lists of 100, 100 and 80 vertices make a
    // stream of 80. With no components it is 0, which is refused below.
    uint64_t n = entries.empty() ? 0 : UINT64_MAX;
    for (const qxVertexData* d : entries)
        n = std::min<uint64_t>(n, d->vertexCount());
    // Sizes, offsets and the flexible format, in the sorted order.
    uint64_t stride = 0;
    unsigned t = 0;
    DWORD fvf = 0;
    uint32_t flags = 0;
    // fits says whether a flexible format word can describe the vertex. Clearing it is no failure:
    // the stream is still built, with a format word of 0.
    bool fits = true, normalSeen = false, sizeSeen = false;
    int colorsSeen = 0;
    _computedPositionOffset = _computedNormalOffset = 0;
    for (const qxVertexData* d : entries) {
        // Offsets are stored in a byte. The cap only bites when the stride is past 255 already,
        // and such a vertex is refused after the loop.
        const unsigned off = unsigned(std::min<uint64_t>(stride, 255));
        const unsigned floats = floatsOf(d->_data);
        switch (d->_componentType) {
        case QX_VERTEX_COMPONENT_POSITION:
            flags |= HAS_POSITION;
            _computedPositionOffset = uint8_t(off);
            fits = fits && d->_componentIndex == 0 && is<qxVec3fList>(d->_data);
            break;
        case QX_VERTEX_COMPONENT_COLOR:
            // Color 0 becomes the diffuse and color 1 the specular color, the only two a flexible
            // format has. A higher index clears fits.
            if (d->_componentIndex == 0 && colorsSeen == 0) {
                fvf |= D3DFVF_DIFFUSE;
                flags |= HAS_DIFFUSE;
            } else if (d->_componentIndex == 1 && colorsSeen < 2) {
                fvf |= D3DFVF_SPECULAR;
                flags |= HAS_SPECULAR;
            } else {
                fits = false;
            }
            ++colorsSeen;
            break;
        case QX_VERTEX_COMPONENT_NORMAL:
            fits = fits && !normalSeen && d->_componentIndex == 0;
            normalSeen = true;
            fvf |= D3DFVF_NORMAL;
            _computedNormalOffset = uint8_t(off);
            flags |= HAS_NORMAL;
            break;
        case QX_VERTEX_COMPONENT_SIZE:
            fits = fits && !sizeSeen && d->_componentIndex == 0 && is<qxFloatList>(d->_data);
            sizeSeen = true;
            fvf |= D3DFVF_PSIZE;
            flags |= HAS_SIZE;
            break;
        case QX_VERTEX_COMPONENT_TEXCOORD:
        case QX_VERTEX_COMPONENT_CUSTOM:
            // Texture coordinates have to number their sets from 0 without a gap: with sets 0 and
            // 2, the second meets t == 1 and clears fits. Custom components take the next free set
            // whatever their index. Direct3D allows eight sets.
            if (floats == 0 || (d->_componentType == QX_VERTEX_COMPONENT_TEXCOORD && d->_componentIndex != t) ||
                t >= 8) {
                fits = false;
            } else {
                fvf |= texCoordSizeBits(floats, t);
                ++t;
            }
            if (d->_componentType == QX_VERTEX_COMPONENT_TEXCOORD)
                flags |= HAS_TEXCOORD;
            break;
        case QX_VERTEX_COMPONENT_BINORMAL:
        case QX_VERTEX_COMPONENT_TANGENT:
            flags |= d->_componentType == QX_VERTEX_COMPONENT_BINORMAL ? HAS_BINORMAL : HAS_TANGENT;
            // These travel as three-float texture sets. After two sets of texture coordinates the
            // tangent becomes set 2 and the binormal set 3.
            if (is<qxVec3fList>(d->_data) && t < 8) {
                fvf |= texCoordSizeBits(3, t);
                ++t;
            } else {
                fits = false;
            }
            break;
        // The flag is set even when the state gives the weights no room in the vertex.
        // updateBlendingState() needs it to know that another state may call for another layout.
        case QX_VERTEX_COMPONENT_WEIGHT: flags |= HAS_WEIGHT; break;
        case QX_VERTEX_COMPONENT_INDEX: flags |= HAS_INDEX; break;
        default: fits = false; break;
        }
        // Positions and normals of 12 bytes each, a packed color of 4 and a texture coordinate of
        // two floats add up to 36.
        stride += sizeInVertex(d, _vertexBlendingState);
    }
    if (n == 0 || stride == 0 || stride > 255) {
        // A byte holds the stride: wider vertices are refused rather than wrapped.
        if (stride > 255)
            qxReportError("qxVertexStream::configure: a vertex of %llu bytes is wider than 255",
                          (unsigned long long)stride);
        qxRelease(list);
        return false;
    }
    // Keeps the whole block within a signed 32-bit size, so the 32-bit product in
    // createDeviceBuffer() cannot wrap. At a stride of 32 the limit is 67108863 vertices.
    if (n > 0x7FFFFFFF / stride) {
        qxReportError("qxVertexStream::configure: %llu vertices do not fit a stream", (unsigned long long)n);
        qxRelease(list);
        return false;
    }
    // The stream keeps the components in their sorted order.
    qxVertexDataList* sorted = qxVertexDataList::instantiateFromPool(getMemoryPool());
    if (!sorted) {
        qxRelease(list);
        return false;
    }
    // The entries are bare pointers borrowed from the caller's list, so they move into the sorted
    // list before that one is let go.
    for (qxVertexData* d : entries)
        sorted->append(d);
    qxRelease(list);
    qxObject* old = _componentOrderList;
    _componentOrderList = sorted;
    qxRelease(old);
    _count = uint32_t(n);
    _stride = uint8_t(stride);
    // Three weights count as 4 when packed, as 3 under HOST and as 0 under NONE. blendOnCpu()
    // steps through the copied weights by this number, so under HOST it has to match the source.
    _computedWeightCount = uint8_t(_vertexBlendingState == VERTEX_BLENDING_NONE ? 0 : packed ? 4 : weights);
    _computedIndexCount = uint8_t(packed ? 4 : indices);
    _computedTexCoordCount = uint8_t(t);
    // Weights and indices inside the vertex need a vertex shader declaration.
    _fvfFlags = fits && !packed ? fvf | D3DFVF_XYZ | (DWORD(t) << D3DFVF_TEXCOUNT_SHIFT) : 0;
    _compatibilityFlags = flags;
    _isConfigured = true;
    // Needs the sorted list and the count set above, and has to come before pack(), which takes
    // positions and normals from these copies when they exist.
    if (!_vertexShaderBlendingEnabled && weightData)
        makeBlendCopies(weightData, _vertexBlendingState == VERTEX_BLENDING_NONE ? 0 : weights, indexData, indices);
    qxFree(_stream);
    _stream = qxCallocInPool(_count, _stride, getMemoryPool());
    if (!_stream) {
        qxReportError("qxVertexStream::configure: no memory for %u vertices", _count);
        reset();
        return false;
    }
    // Packed before the stream joins a context, so that the vertices are in place once the context
    // wants them in a buffer.
    pack();
    markDirty();
    attachToContext(context);
    return true;
}

// Answers false both for a component the list lacks and for one that takes no room in the vertex,
// such as weights under HOST. The outputs are then left untouched.
bool qxDxVertexStream::componentPlace(int type, uint32_t index, unsigned* offset, unsigned* size) const
{
    bool found = false;
    forEachInVertex(listOf(_componentOrderList), _vertexBlendingState, [&](qxVertexData* d, unsigned off, unsigned s) {
        if (d->_componentType != type || d->_componentIndex != index)
            return false;
        if (s) {
            *offset = off;
            *size = s;
            found = true;
        }
        return true;
    });
    return found;
}

void qxDxVertexStream::pack()
{
    uint8_t* out = interleaved();
    if (!out)
        return;
    forEachInVertex(listOf(_componentOrderList), _vertexBlendingState, [&](qxVertexData* d, unsigned off, unsigned s) {
        const uint8_t* from = static_cast<const uint8_t*>(d->_data->getData());
        const unsigned elementBytes = unsigned(d->_data->getElementSize()) * d->_componentSize;
        // A size of 0 skips the component: without this test, weights under HOST would be written
        // over the component that follows.
        for (uint32_t v = 0; v < _count && s; ++v) {
            uint8_t* to = out + uint64_t(v) * _stride + off;
            const uint8_t* src = from + uint64_t(v) * elementBytes;
            const float* initial = nullptr;
            if (d->_componentIndex == 0 && d->_componentType == QX_VERTEX_COMPONENT_POSITION)
                initial = static_cast<const float*>(_initialPositions);
            if (d->_componentIndex == 0 && d->_componentType == QX_VERTEX_COMPONENT_NORMAL)
                initial = static_cast<const float*>(_initialNormals);
            if (initial) {
                // The unblended copies hold four floats a vertex, and only the first three belong
                // in the block.
                std::memcpy(to, initial + uint64_t(v) * 4, 12);
            } else if (d->_componentType == QX_VERTEX_COMPONENT_WEIGHT) {
                // Zero-filled to four.
                const unsigned w = std::min(4u, is<qxFloatList>(d->_data) ? d->_componentSize : floatsOf(d->_data));
                // Two weights 0.75 and 0.25 are stored as 0.75, 0.25, 0, 0. Only w floats are
                // read, since the next vertex's weights follow directly in the source.
                float four[4] = {0, 0, 0, 0};
                std::memcpy(four, static_cast<const float*>(d->_data->getData()) + uint64_t(v) * w, w * 4);
                std::memcpy(to, four, 16);
            } else if (d->_componentType == QX_VERTEX_COMPONENT_INDEX) {
                const unsigned k = std::min(4u, is<qxUnsignedCharList>(d->_data) ? d->_componentSize
                                                : is<qxVec3ucList>(d->_data)     ? 3u
                                                                                 : 4u);
                // Missing indices become 0: the bytes 5, 7, 2 are stored as 5, 7, 2, 0.
                uint8_t four[4] = {0, 0, 0, 0};
                std::memcpy(four, static_cast<const uint8_t*>(d->_data->getData()) + uint64_t(v) * k, k);
                std::memcpy(to, four, 4);
            } else if (d->_componentType == QX_VERTEX_COMPONENT_COLOR && is<qxUnsignedIntList>(d->_data)) {
                // Copied through a local because a component's offset in the vertex need not suit
                // a 32-bit access.
                uint32_t c;
                std::memcpy(&c, src, 4);
                c = swapRedBlue(c);
                std::memcpy(to, &c, 4);
            } else if (d->_componentType == QX_VERTEX_COMPONENT_COLOR && is<qxVec4ucList>(d->_data)) {
                // Bytes r, g, b, a to Direct3D's blue-green-red-alpha.
                const uint8_t bgra[4] = {src[2], src[1], src[0], src[3]};
                std::memcpy(to, bgra, 4);
            } else {
                // For these components s equals the source's bytes per vertex, so the data goes
                // over unchanged.
                std::memcpy(to, src, s);
            }
        }
        return false;
    });
}

qxResult qxDxVertexStream::lockComponent(qxVertexComponentDesc* d)
{
    if (!d)
        return kFailure;
    // The count works as an end, not as a length: first vertex 10 with a count of 30 locks 20
    // vertices. 0 or too large a count stands for the end of the stream.
    const uint32_t count = d->vertexCount == 0 || d->vertexCount > _count ? _count : d->vertexCount;
    uint8_t* base = nullptr;
    unsigned stride = _stride;
    // Unblended copies first: positions and normals, weights and indices.
    if (d->componentIndex == 0) {
        // Where an unblended copy exists the caller gets that one. Under HOST the block holds
        // blended results, and the next blendOnCpu() would overwrite an edit made there.
        auto* w = dynamic_cast<qxFloatList*>(_blendWeights);
        auto* k = dynamic_cast<qxUnsignedCharList*>(_blendIndices);
        if (d->component == QX_VERTEX_COMPONENT_POSITION && _initialPositions) {
            base = static_cast<uint8_t*>(_initialPositions);
            stride = 16;
        } else if (d->component == QX_VERTEX_COMPONENT_NORMAL && _initialNormals) {
            base = static_cast<uint8_t*>(_initialNormals);
            stride = 16;
        } else if (d->component == QX_VERTEX_COMPONENT_WEIGHT && w && w->getCount() > 0) {
            base = static_cast<uint8_t*>(w->getData());
            // Weight and index copies are tightly packed, so three weights a vertex give a stride
            // of 12, and three indices one of 3.
            stride = 4u * copiedPerVertex(w);
        } else if (d->component == QX_VERTEX_COMPONENT_INDEX && k && k->getCount() > 0) {
            base = static_cast<uint8_t*>(k->getData());
            stride = copiedPerVertex(k);
        }
    }
    unsigned offset = 0, size = 0;
    // With no copy to hand out, the component is edited directly in the block, provided it has
    // room there.
    if (!base && _isConfigured && interleaved() && componentPlace(d->component, d->componentIndex, &offset, &size))
        base = interleaved() + offset;
    if (!base) {
        qxReportError("qxVertexStream::lockComponent: the stream holds no component %d/%u", d->component,
                      d->componentIndex);
        // The null pointer makes a later unlockComponent() on this descriptor return without
        // touching the stream.
        d->data = nullptr;
        d->lockedCount = 0;
        return kFailure;
    }
    if (d->firstVertex >= count) {
        qxReportError("qxVertexStream::lockComponent: vertex %u of a stream of %u", d->firstVertex, _count);
        d->data = nullptr;
        d->lockedCount = 0;
        return kFailure;
    }
    d->data = base + uint64_t(d->firstVertex) * stride;
    d->stride = stride;
    d->lockedCount = count - d->firstVertex;
    return kSuccess;
}

void qxDxVertexStream::unlockComponent(qxVertexComponentDesc* d)
{
    if (!d || !d->data)
        return;
    // Marked whichever block was locked. After an edit of an unblended copy, the mark is also what
    // makes blendOnCpu() run again for an unchanged palette counter.
    markDirty();
    uint8_t* out = interleaved();
    // The range is held to the present vertex count: with 100 vertices, a lock of 20 from vertex
    // 90 covers 10, and one starting past the end covers none.
    const uint32_t first = d->firstVertex, n = std::min(d->lockedCount, _count - std::min(first, _count));
    const bool host = _vertexBlendingState == VERTEX_BLENDING_HOST;
    // What was locked in an unblended copy reaches the vertices (host blending writes them itself).
    auto copy3 = [&](const void* initial, int type) {
        unsigned offset = 0, size = 0;
        if (!initial || host || !out || !componentPlace(type, 0, &offset, &size))
            return;
        for (uint32_t v = first; v < first + n; ++v)
            std::memcpy(out + uint64_t(v) * _stride + offset, static_cast<const uint8_t*>(initial) + uint64_t(v) * 16, 12);
    };
    // Weights and indices carried to the application's shader sit in the vertex too.
    auto copyEach = [&](const qxDataList* copy, int type, unsigned bytes) {
        unsigned offset = 0, size = 0;
        const unsigned each = copiedPerVertex(copy);
        if (_vertexBlendingState != VERTEX_BLENDING_CARRY_WEIGHT || each == 0 || each > 4 || !out ||
            !componentPlace(type, 0, &offset, &size))
            return;
        const uint8_t* from = static_cast<const uint8_t*>(copy->getData());
        // Only the weights or indices the copy has are written. With three weights that is 12 of
        // the 16 bytes, and the zero pack() put in the fourth place stays.
        for (uint32_t v = first; v < first + n; ++v)
            std::memcpy(out + uint64_t(v) * _stride + offset, from + uint64_t(v) * each * bytes, each * bytes);
    };
    auto* w = dynamic_cast<qxFloatList*>(_blendWeights);
    auto* k = dynamic_cast<qxUnsignedCharList*>(_blendIndices);
    // Just these components can have a separate copy. Anything else was edited in the block itself
    // and has nothing left to carry over.
    if (d->componentIndex == 0) {
        if (d->component == QX_VERTEX_COMPONENT_POSITION)
            copy3(_initialPositions, QX_VERTEX_COMPONENT_POSITION);
        else if (d->component == QX_VERTEX_COMPONENT_NORMAL)
            copy3(_initialNormals, QX_VERTEX_COMPONENT_NORMAL);
        else if (d->component == QX_VERTEX_COMPONENT_WEIGHT && w && w->getCount() > 0)
            copyEach(w, QX_VERTEX_COMPONENT_WEIGHT, 4);
        else if (d->component == QX_VERTEX_COMPONENT_INDEX && k && k->getCount() > 0)
            copyEach(k, QX_VERTEX_COMPONENT_INDEX, 1);
    }
    // Makes a second unlock with the same descriptor do nothing.
    d->data = nullptr;
}

unsigned qxDxVertexStream::copiedPerVertex(const qxObject* copy) const
{
    const auto* list = dynamic_cast<const qxDataList*>(copy);
    // Derived rather than stored: 300 weights for 100 vertices give 3. No list or no vertices
    // gives 0, which also avoids a division by zero.
    return list && _count ? unsigned(uint64_t(list->getCount()) / _count) : 0;
}

void qxDxVertexStream::reset()
{
    // The context is left first, so that it no longer refers to a stream whose vertices are about
    // to be freed.
    leaveContext();
    qxFree(_stream);
    _stream = nullptr;
    // The copies have to go with the block: pack() prefers them to the components, so a leftover
    // copy would put old positions into a newly configured stream.
    for (void** p : {&_initialPositions, &_initialNormals}) {
        qxFree(*p);
        *p = nullptr;
    }
    // The field is cleared before the release, so it never points at an object that may be gone.
    for (qxObject** o : {&_blendWeights, &_blendIndices}) {
        qxObject* x = *o;
        *o = nullptr;
        qxRelease(x);
    }
    _compatibilityFlags = 0;
    _count = 0;
    qxObject* order = _componentOrderList;
    _componentOrderList = nullptr;
    qxRelease(order);
    qxVertexStream::reset();
}

void qxDxVertexStream::destruct()
{
    reset();
    qxVertexStream::destruct();
}

// ------------------------------------------------------------ device buffer

bool qxDxVertexStream::createDeviceBuffer(const qxDxDeviceTarget& t)
{
    // An existing buffer counts as success and is kept, even if the target differs from the one it
    // was made for.
    if (_dxVertexBuffer || !t.device || _count == 0 || _stride == 0)
        return _dxVertexBuffer != nullptr;
    // The access mode picks the memory. Managed buffers are the default and survive a device
    // reset, read access gets system memory, and write access gets a dynamic buffer in the default
    // pool, which has to be released before a reset and made again after it.
    D3DPOOL pool = D3DPOOL_MANAGED;
    DWORD usage = 0;
    if (_accessMode == QX_VERTEX_ACCESS_READ) {
        pool = D3DPOOL_SYSTEMMEM;
    } else if (_accessMode == QX_VERTEX_ACCESS_WRITE) {
        pool = D3DPOOL_DEFAULT;
        usage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;
    }
    // Direct3D wants this flag on buffers that are drawn with software vertex processing on a
    // device that can do both kinds.
    if (t.softwareVertexProcessing)
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    const UINT bytes = _count * _stride;
    IDirect3DVertexBuffer8* vb = nullptr;
    HRESULT hr = t.device->CreateVertexBuffer(bytes, usage, 0, pool, &vb);
    // Only a shortage of memory earns a second try, in system memory; other errors end the
    // attempt. The usage flags stay the same for both tries.
    if (pool != D3DPOOL_SYSTEMMEM && (hr == E_OUTOFMEMORY || hr == D3DERR_OUTOFVIDEOMEMORY))
        hr = t.device->CreateVertexBuffer(bytes, usage, 0, D3DPOOL_SYSTEMMEM, &vb);
    if (FAILED(hr) || !vb)
        return false;
    qxDxAddDeviceBufferBytes(int64_t(bytes));
    _dxVertexBuffer = vb;
    _dxVertexBufferUsageFlags = usage;
    // A new buffer has no defined contents, so the next upload() has to fill it.
    markDirty();
    return true;
}

void qxDxVertexStream::dropDeviceBuffer()
{
    // The test tells, for one array slot of the context, whether the array there draws from this
    // stream.
    qxDxReleaseVertexBuffer(_context, getDeviceBuffer(), [this](int i) {
        return _context->_vertexArray2[i] && _context->_vertexArray2[i]->_vertexStream == this;
    });
    _dxVertexBuffer = nullptr;
    _dxVertexBufferUsageFlags = 0;
}

bool qxDxVertexStream::upload()
{
    IDirect3DVertexBuffer8* vb = getDeviceBuffer();
    // True here means that a buffer exists and nothing has to be copied; false means that there is
    // no buffer to draw from.
    if (!vb || _dxVertexBufferDirtyFlags == kClean || !interleaved())
        return vb != nullptr;
    BYTE* p = nullptr;
    // The whole buffer is rewritten, so the old contents of a dynamic one may be discarded, which
    // spares waiting for draws still using them. If the lock fails the dirty mark stays and the
    // next call tries again.
    if (FAILED(vb->Lock(0, 0, &p, (_dxVertexBufferUsageFlags & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0)))
        return false;
    std::memcpy(p, interleaved(), uint64_t(_count) * _stride);
    vb->Unlock();
    qxDx8Statistics::addVertexUpload();
    _dxVertexBufferDirtyFlags = kClean;
    return true;
}

void qxDxVertexStream::attachToContext(qxVisualContext* context)
{
    qxDxVisualContext* c = qxDxContextOrCurrent(context);
    if (!c || _count == 0)
        return;
    // A stream that belongs to this context but has no buffer goes on, so that it can still get
    // one.
    if (c == _context && _dxVertexBuffer)
        return;
    qxDxJoinContext(this, c, qxDxDeviceResource::kVertexStream);
}

void qxDxVertexStream::leaveContext() { qxDxLeaveContext(this); }

// The block in system memory stays, so a buffer made later can be filled from it without
// configuring again.
void qxDxVertexStream::releaseDeviceResource() { dropDeviceBuffer(); }

bool qxDxVertexStream::restoreDeviceResource() { return qxDxRestoreDeviceBuffer(this); }

// ------------------------------------------------------------ blending

int qxDxVertexStream::blendingStateFor(qxVisualContext* c) const
{
    // With blending on in the context, the stream's own switch decides between the shader and the
    // CPU. With it off, pipeline mode 1 has the weights carried along in the vertex. No context
    // means NONE.
    if (c && c->getVertexBlendingEnabled())
        return _vertexShaderBlendingEnabled ? VERTEX_BLENDING_SHADER : VERTEX_BLENDING_HOST;
    return c && c->getVertexPipelineMode() == 1 ? VERTEX_BLENDING_CARRY_WEIGHT : VERTEX_BLENDING_NONE;
}

void qxDxVertexStream::makeBlendCopies(qxVertexData* weightData, unsigned wc, qxVertexData* indexData, unsigned kc)
{
    qxVertexDataList* list = listOf(_componentOrderList);
    const uint64_t n = _count;
    qxMemoryPool* pool = getMemoryPool();
    // Copies three-float vectors into aligned blocks of four floats, so 2, 3, 4 becomes 2, 3, 4,
    // 1. If the component is missing, of another type, or memory is short, the field keeps what it
    // had.
    auto unblended = [&](int type, void** field) {
        qxVertexData* d = list ? list->find(type, 0) : nullptr;
        if (!d || !is<qxVec3fList>(d->_data))
            return;
        float* block = static_cast<float*>(qxCallocAlignedInPool(n, 16, 16, pool));
        if (!block)
            return;
        const float* from = static_cast<const float*>(d->_data->getData());
        for (uint64_t v = 0; v < n; ++v) {
            std::memcpy(block + v * 4, from + v * 3, 12);
            block[v * 4 + 3] = 1.0f;
        }
        qxFree(*field);
        *field = block;
    };
    unblended(QX_VERTEX_COMPONENT_POSITION, &_initialPositions);
    unblended(QX_VERTEX_COMPONENT_NORMAL, &_initialNormals);
    qxFloatList* w = qxFloatList::instantiateFromPool(pool);
    qxUnsignedCharList* k = qxUnsignedCharList::instantiateFromPool(pool);
    // Copied as tightly as the source, wc floats a vertex: 100 vertices with three weights take
    // 300 floats, from which copiedPerVertex() gets the 3 back.
    if (w && weightData && wc && w->setCount(int(n * wc)) == kSuccess)
        std::memcpy(w->getData(), weightData->_data->getData(), n * wc * 4);
    if (k && indexData && kc && k->setCount(int(n * kc)) == kSuccess)
        std::memcpy(k->getData(), indexData->_data->getData(), n * kc);
    qxObject* oldW = _blendWeights;
    qxObject* oldK = _blendIndices;
    _blendWeights = w;
    _blendIndices = k;
    qxRelease(oldW);
    qxRelease(oldK);
}

void qxDxVertexStream::blendOnCpu(uint32_t counter, const qxMatrix44f* palette, const qxMatrix44f* inverse,
                                  unsigned paletteCount, bool normals)
{
    if (_count == 0 || !interleaved() || !palette || !_initialPositions)
        return;
    // Skips the work only when the palette is the one last used and no edit waits for upload. A
    // repeat before the upload does no harm: each pass starts from the unblended copies, so
    // blending never adds up.
    if (counter == _blendIndex && !isDirty())
        return;
    // The mark makes upload() send the blended vertices.
    _blendIndex = counter;
    markDirty();
    auto* w = dynamic_cast<qxFloatList*>(_blendWeights);
    auto* k = dynamic_cast<qxUnsignedCharList*>(_blendIndices);
    const unsigned wc = _computedWeightCount, kc = _computedIndexCount;
    // Copies too short for the computed counts end the call here instead of being read past their
    // end. Under HOST, 100 vertices with three weights need 300 floats.
    if (!w || !k || uint64_t(w->getCount()) < uint64_t(_count) * wc || uint64_t(k->getCount()) < uint64_t(_count) * kc)
        return;
    qxBlendPositions(static_cast<const float*>(_initialPositions), 16, _count, w->data(), k->data(), wc, kc, palette,
                     paletteCount, reinterpret_cast<float*>(interleaved() + _computedPositionOffset), _stride);
    if (normals && inverse && _initialNormals && (_compatibilityFlags & HAS_NORMAL)) {
        // Directions: the inverse-transposes without their translation row.
        std::vector<qxMatrix44f> directions(inverse, inverse + paletteCount);
        // The copied normals have 1 as their fourth float, so a translation left in the matrix
        // would shift them. The caller's matrices stay as they are, since directions is a copy.
        for (qxMatrix44f& m : directions)
            m.m[12] = m.m[13] = m.m[14] = 0;
        qxBlendPositions(static_cast<const float*>(_initialNormals), 16, _count, w->data(), k->data(), wc, kc,
                         directions.data(), paletteCount,
                         reinterpret_cast<float*>(interleaved() + _computedNormalOffset), _stride);
    }
}

void qxDxVertexStream::updateBlendingState(qxVisualContext* c)
{
    // A stream without weights, or one not yet configured, is left alone.
    if (!(_compatibilityFlags & HAS_WEIGHT) || !_isConfigured)
        return;
    const int wanted = blendingStateFor(c);
    if (wanted == _vertexBlendingState)
        return;
    // The layout depends on the state: configure afresh from the same components.
    qxObject* order = _componentOrderList;
    if (!order)
        return;
    // reset() gives up the stream's own reference to the list. This extra one keeps the components
    // alive until configure(), which uses it up.
    order->ref();
    // Read and referenced before reset(), which takes the stream out of its context. The stream's
    // own context is preferred to the one passed in.
    qxVisualContext* context = _context ? static_cast<qxVisualContext*>(_context) : c;
    if (context)
        context->ref();
    reset();
    configure(listOf(order), 0, 0, context);
    qxRelease(context);
}
