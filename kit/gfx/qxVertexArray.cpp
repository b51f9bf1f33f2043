/*
 * Keeps the vertex data of an array in pool memory, as one zero-filled block per component reached
 * through a table of pointers, plus two interleaved blocks for blend weights and blend indices. A
 * format word says which components a vertex has and how many; allocation, release and locking
 * follow it, so it has to match the storage. Configuring stores format and count first and then
 * allocates, after which accessors index straight into the blocks. Changing the layout fills a
 * second array and takes over its storage. The free functions combine format words, copy single
 * vertices between arrays and blend positions by a matrix palette.
 */
#include "qxVertexArray.h"

#include <algorithm>
#include <cstring>

#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxReport.h"

using namespace qxVertexFormat;

// ------------------------------------------------------------ the format word

uint32_t qxVertexFormatFromFields(uint32_t bits)
{
    // A group of bits turns into one presence flag if at least one bit of it is set. Binormal,
    // tangent and point size have no bits here, so the result never has them.
    uint32_t presence = 0;
    if (bits & 0x3)
        presence |= kPosition;
    if (bits & 0xC)
        presence |= kNormal;
    if (bits & 0xF0)
        presence |= kColor;
    // Counts are the number of set bits, not the value of the field. For bits 0x13311 the result
    // has position and colour, 2 weights (0x300), 2 indices (0x3000) and 1 texture set (0x10000).
    return make(presence, unsigned(__builtin_popcount(bits & 0xF00)), unsigned(__builtin_popcount(bits & 0xF000)),
                unsigned(__builtin_popcount(bits & 0xF0000)), 0);
}

// Takes the larger count of the two for weights, indices and texture sets, so 2 weights joined
// with 4 give 4, not 6.
uint32_t qxVertexFormatUnion(uint32_t a, uint32_t b)
{
    return make((a | b) & kPresenceBits, std::max(weightCount(a), weightCount(b)),
                std::max(indexCount(a), indexCount(b)), std::max(texCoordCount(a), texCoordCount(b)),
                pointSizeCount(a | b));
}

// Takes the smaller count, so what remains can be read from one array and written to the other.
// createConvertedCopy relies on this to pick what it copies.
uint32_t qxVertexFormatIntersection(uint32_t a, uint32_t b)
{
    return make(a & b & kPresenceBits, std::min(weightCount(a), weightCount(b)),
                std::min(indexCount(a), indexCount(b)), std::min(texCoordCount(a), texCoordCount(b)),
                pointSizeCount(a & b));
}

// The index matters just for counted components, where it is zero-based: with 2 texture sets, 0
// and 1 pass and 2 fails. For the flag components it is ignored.
bool qxVertexFormatHasComponent(uint32_t f, int component, unsigned index)
{
    switch (component) {
    case QX_GFX_POSITION: return (f & kPosition) != 0;
    case QX_GFX_NORMAL: return (f & kNormal) != 0;
    case QX_GFX_COLOR: return (f & kColor) != 0;
    case QX_GFX_BINORMAL: return (f & kBinormal) != 0;
    case QX_GFX_TANGENT: return (f & kTangent) != 0;
    case QX_GFX_TEXTURE_COORD: return index < texCoordCount(f);
    case QX_GFX_BLEND_WEIGHT: return index < weightCount(f);
    case QX_GFX_BLEND_INDEX: return index < indexCount(f);
    case QX_GFX_POINT_SPRITE_SIZE: return index < pointSizeCount(f);
    default: return false;
    }
}

// ------------------------------------------------------------ qxVertexArray1_1: storage

uint32_t qxVertexArray1_1::format() const { return _vertexFormat; }

// Changes the word and leaves the blocks alone. freeComponentArrays reads the word to find what to
// release, so free the old layout before storing a new format.
void qxVertexArray1_1::storeFormat(uint32_t f) { _vertexFormat = f; }

// The table's length is not stored but derived from the size of its allocation: 64 bytes with
// 8-byte pointers make 8 entries. Without a table it is 0, which makes entry() return null for
// every index.
unsigned qxVertexArray1_1::tableEntries() const
{
    return _vdata ? unsigned(qxGetMemorySize(_vdata) / sizeof(void*)) : 0;
}

void* qxVertexArray1_1::entry(int e) const
{
    // The negative test comes first because the cast would turn -1 into a huge unsigned number. A
    // table shorter than the current layout reads as null past its end.
    if (e < 0 || unsigned(e) >= tableEntries())
        return nullptr;
    return static_cast<void**>(_vdata)[e];
}

// Does not free the block it replaces; callers fetch the old pointer first. An index past the
// table is ignored, so grow the table before storing a new block.
void qxVertexArray1_1::setEntry(int e, void* block)
{
    if (e >= 0 && unsigned(e) < tableEntries())
        static_cast<void**>(_vdata)[e] = block;
}

void qxVertexArray1_1::ensureMemPool()
{
    if (!_memPool)
        _memPool = getMemoryPool();
}

qxMemoryPool* qxVertexArray1_1::pool()
{
    ensureMemPool();
    return _memPool;
}

// Valid vertices run from 0 to _numVerts - 1, so on an empty array every index is reported and
// refused.
bool qxVertexArray1_1::checkVertex(uint32_t v, const char* operation) const
{
    if (v < _numVerts)
        return true;
    qxReportError("%s: vertex %u of an array of %u vertices", operation, v, _numVerts);
    return false;
}

void qxVertexArray1_1::afterFieldsReset(bool) { _memPool = getMemoryPool(); }

void qxVertexArray1_1::destruct()
{
    // This has to run while the format still describes the storage. The entries it releases are
    // set to null, so the loop below does not free them a second time.
    freeComponentArrays();
    // Blocks the format no longer names (older layout, stray entries).
    for (unsigned e = 0; e < tableEntries(); ++e) {
        void* block = entry(int(e));
        setEntry(int(e), nullptr);
        qxFree(block);
    }
}

qxResult qxVertexArray1_1::growComponentTable() { return growComponentTableTo(kTableEntries); }

// Makes the table hold at least the given number of entries and never shrinks it. On failure the
// old table stays in place with its blocks.
qxResult qxVertexArray1_1::growComponentTableTo(unsigned entries)
{
    ensureMemPool();
    const unsigned have = tableEntries();
    if (_vdata && have >= entries)
        return kSuccess;
    // The new table is zero-filled, so entries beyond the copied ones read as null, which the
    // allocation code takes to mean "no block yet".
    void* table = qxCallocInPool(entries, sizeof(void*), _memPool);
    if (!table) {
        qxReportError("qxVertexArray: no memory for the component table");
        return kFailure;
    }
    if (_vdata) {
        // Just the pointers move; the blocks they refer to stay where they are, so pointers handed
        // out earlier remain valid.
        std::memcpy(table, _vdata, have * sizeof(void*));
        qxFree(_vdata);
    }
    _vdata = table;
    return kSuccess;
}

namespace {

void* allocIn(qxMemoryPool* pool, uint64_t bytes, bool aligned)
{
    // A request for no bytes gives null without a report, so null means an error only when bytes
    // is not 0.
    if (bytes == 0)
        return nullptr;
    // Both ways return zero-filled memory. New components therefore start at 0, and code that
    // fills just part of a block can rely on the rest.
    void* block = aligned ? qxCallocAlignedInPool(1, bytes, 16, pool) : qxCallocInPool(1, bytes, pool);
    if (!block)
        qxReportError("qxVertexArray: no memory for %llu bytes of vertex data", (unsigned long long)bytes);
    return block;
}

}  // namespace

void qxVertexArray1_1::afterDeepCopy(qxObject* source)
{
    qxObject::afterDeepCopy(source);
    auto* from = dynamic_cast<qxVertexArray1_1*>(source);
    _memPool = getMemoryPool();
    // There is nothing to separate when the source is another type, is this same array, or when no
    // table was copied.
    if (!from || from == this || !_vdata)
        return;
    const unsigned entries = tableEntries();
    // If both arrays point at one table, this one needs its own before any entry changes, or
    // setEntry below would rewrite the source's table too.
    if (_vdata == from->_vdata) {
        void* table = qxCallocInPool(entries, sizeof(void*), _memPool);
        if (!table) {
            qxReportError("qxVertexArray: no memory for the copied component table");
            // Without a table of its own the copy lets go of the shared one and reports no
            // vertices, so its accessors refuse every index and the source's table is left alone.
            _vdata = nullptr;
            _numVerts = 0;
            return;
        }
        std::memcpy(table, from->_vdata, entries * sizeof(void*));
        _vdata = table;
    }
    for (unsigned e = 0; e < entries; ++e) {
        void* shared = entry(int(e));
        // An entry that differs from the source's is already this array's own block and is kept.
        // After the table copy above, every entry that is not null counts as shared.
        if (!shared || shared != from->entry(int(e)))
            continue;
        // The size comes from the allocator, not from format and vertex count, so entries the
        // format does not name are copied in full as well.
        const uint64_t bytes = qxGetMemorySize(shared);
        void* own = allocIn(_memPool, bytes, true);
        if (own)
            std::memcpy(own, shared, size_t(bytes));
        // Also stored when the allocation failed: a null entry loses the component, while the
        // shared pointer would end up being freed by both arrays.
        setEntry(int(e), own);
    }
}

// A shallow copy gets its own table and table blocks too, since destruct frees every entry it
// finds. The qualified call is bound to this class and skips an override in a subclass.
void qxVertexArray1_1::afterShallowCopy(qxObject* source) { qxVertexArray1_1::afterDeepCopy(source); }

// Adds blocks for components that the format names and that have none yet, and returns the bytes
// added by this call. Running it again keeps existing data and returns 0 if nothing was lacking.
// For 100 vertices with position, plain normal and colour it returns 1200 + 1200 + 400 = 2800.
uint32_t qxVertexArray1_1::allocateComponentArrays()
{
    ensureMemPool();
    if (growComponentTable() != kSuccess)
        return 0;
    const uint32_t f = format();
    const uint64_t n = _numVerts;
    uint64_t bytes = 0;
    auto put = [&](int e, uint64_t size) {
        if (entry(e) || size == 0)
            return;
        // The entry is read back before its size is added, so a failed allocation does not count
        // towards the total.
        setEntry(e, allocIn(_memPool, size, false));
        if (entry(e))
            bytes += size;
    };
    if (f & kPosition)
        put(kPositions, n * 12);
    // With tangent space the block has 36 bytes per vertex instead of 12, yet the normal accessors
    // and lockComponent step through it by 12.
    if (f & kNormal)
        put(kNormals, n * (hasTangentSpace(f) ? 36 : 12));
    if (f & kColor)
        put(kColors, n * 4);
    // The weights of one vertex lie side by side: with 4 weights, vertex 0 takes floats 0 to 3 and
    // vertex 1 floats 4 to 7. The indices below follow the same scheme with one byte each.
    if (weightCount(f) && !_blendWeights) {
        _blendWeights = allocIn(_memPool, n * weightCount(f) * 4, true);
        if (_blendWeights)
            bytes += n * weightCount(f) * 4;
    }
    if (indexCount(f) && !_blendIndices) {
        _blendIndices = allocIn(_memPool, n * indexCount(f), true);
        if (_blendIndices)
            bytes += n * indexCount(f);
    }
    // Texture sets have consecutive entries from kTexCoords on. The kMaxSets limit keeps a larger
    // count in the format from running into entries beyond them.
    for (unsigned s = 0; s < texCoordCount(f) && s < kMaxSets; ++s)
        put(kTexCoords + int(s), n * 8);
    bytes += allocatePointSizeArrays();
    bytes += allocateTangentSpaceArrays();
    return uint32_t(bytes);
}

// Releases what the current format names and leaves the table, the vertex count and the format
// itself as they are. Each entry is cleared before its block is freed, so a second call finds
// nothing to free.
void qxVertexArray1_1::freeComponentArrays()
{
    const uint32_t f = format();
    auto drop = [&](int e) {
        void* block = entry(e);
        setEntry(e, nullptr);
        qxFree(block);
    };
    if (f & kPosition)
        drop(kPositions);
    if (f & kNormal)
        drop(kNormals);
    if (f & kColor)
        drop(kColors);
    qxFree(_blendWeights);
    _blendWeights = nullptr;
    qxFree(_blendIndices);
    _blendIndices = nullptr;
    for (unsigned s = 0; s < texCoordCount(f) && s < kMaxSets; ++s)
        drop(kTexCoords + int(s));
    freePointSizeArrays();
    freeTangentSpaceArrays();
}

uint32_t qxVertexArray1_1::allocatePointSizeArrays()
{
    const unsigned c = pointSizeCount(format());
    // Grows the table itself, so it also works when called apart from allocateComponentArrays.
    if (c == 0 || growComponentTable() != kSuccess)
        return 0;
    uint32_t bytes = 0;
    if (!entry(kPointSizes)) {
        // One block holds c floats per vertex, interleaved: with c = 2, vertex 3 has its values at
        // floats 6 and 7.
        setEntry(kPointSizes, allocIn(pool(), uint64_t(_numVerts) * c * 4, false));
        if (entry(kPointSizes))
            bytes = _numVerts * c * 4;
    }
    setEntry(kSpriteCentres, nullptr);
    return bytes;
}

uint32_t qxVertexArray1_1::allocateTangentSpaceArrays()
{
    const uint32_t f = format();
    if (!hasTangentSpace(f) || growComponentTable() != kSuccess)
        return 0;
    uint32_t bytes = 0;
    // Binormals and tangents get separate blocks, and each is added only if its own flag is set
    // and it has no block yet.
    if ((f & kBinormal) && !entry(kBinormals)) {
        setEntry(kBinormals, allocIn(pool(), uint64_t(_numVerts) * 12, false));
        bytes += entry(kBinormals) ? _numVerts * 12 : 0;
    }
    if ((f & kTangent) && !entry(kTangents)) {
        setEntry(kTangents, allocIn(pool(), uint64_t(_numVerts) * 12, false));
        bytes += entry(kTangents) ? _numVerts * 12 : 0;
    }
    return bytes;
}

void qxVertexArray1_1::freePointSizeArrays()
{
    // Goes by the entries and not by the format, so it also clears blocks that the format no
    // longer mentions. The tangent space version below does the same.
    for (int e : {int(kPointSizes), int(kSpriteCentres)}) {
        void* block = entry(e);
        setEntry(e, nullptr);
        qxFree(block);
    }
}

void qxVertexArray1_1::freeTangentSpaceArrays()
{
    for (int e : {int(kBinormals), int(kTangents)}) {
        void* block = entry(e);
        setEntry(e, nullptr);
        qxFree(block);
    }
}

void qxVertexArray1_1::allocateSoftwareData()
{
    // Converts the older layout, described by _vtype and with one array per weight or index, into
    // the format word and interleaved blocks. Since _vtype is cleared below, a second run would
    // read 0 and store a format without components.
    const uint32_t f = qxVertexFormatFromFields(_vtype);
    storeFormat(f);
    _vtype = 0;
    ensureMemPool();
    const uint32_t n = _numVerts;
    const unsigned w = weightCount(f), k = indexCount(f);
    if (w) {
        float* weights = static_cast<float*>(allocIn(_memPool, uint64_t(n) * w * 4, true));
        for (unsigned j = 0; j < w; ++j) {
            const float* old = static_cast<const float*>(entry(kOldWeights + int(j)));
            // An old array that is absent or too short for n vertices is passed over, and its
            // weight stays 0 from the zero-filled block.
            if (weights && old && qxGetMemorySize(old) >= uint64_t(n) * 4)
                for (uint32_t v = 0; v < n; ++v)
                    weights[uint64_t(v) * w + j] = old[v];
            // The old array goes whether it was copied or not, as nothing uses the separate layout
            // after this.
            setEntry(kOldWeights + int(j), nullptr);
            qxFree(const_cast<float*>(old));
        }
        qxFree(_blendWeights);
        _blendWeights = weights;
    }
    if (k) {
        uint8_t* indices = static_cast<uint8_t*>(allocIn(_memPool, uint64_t(n) * k, true));
        for (unsigned j = 0; j < k; ++j) {
            const uint8_t* old = static_cast<const uint8_t*>(entry(kOldIndices + int(j)));
            if (indices && old && qxGetMemorySize(old) >= n)
                for (uint32_t v = 0; v < n; ++v)
                    indices[uint64_t(v) * k + j] = old[v];
            setEntry(kOldIndices + int(j), nullptr);
            qxFree(const_cast<uint8_t*>(old));
        }
        qxFree(_blendIndices);
        _blendIndices = indices;
    }
}

// ------------------------------------------------------------ qxVertexArray1_1: operations

uint32_t qxVertexArray1_1::configure(uint32_t f, uint32_t n, uint32_t usage, qxVisualContext*)
{
    ensureMemPool();
    // An array is configured once: if it already has vertices, the call changes neither format nor
    // data and returns 0.
    if (_numVerts)
        return 0;
    if (n == 0 || n > kMaxVertices) {
        qxReportError("qxVertexArray::configure: %u vertices do not fit an array", n);
        return 0;
    }
    // Format and count have to be in place before allocation, which takes the block sizes from
    // them.
    storeFormat(f);
    _numVerts = n;
    _usageFlags = usage;
    return allocateComponentArrays();
}

uint32_t qxVertexArray1_1::configureFromDesc(uint32_t bits, uint32_t n, uint32_t usage, qxVisualContext* context)
{
    return configure(qxVertexFormatFromFields(bits), n, usage, context);
}

uint32_t qxVertexArray1_1::getVertexFormat() { return format(); }
void qxVertexArray1_1::setUsage(uint32_t usage) { _usageFlags = usage; }

namespace {

// Block, element size and stride of a component in the software storage.
struct SoftwareComponent {
    // For interleaved components this already points at the wanted weight, index or size within
    // vertex 0, so stepping by the stride stays on that one.
    uint8_t* base = nullptr;
    uint32_t stride = 0;
};

}  // namespace

// Hands out a pointer into the live blocks, without a copy, so writes take effect at once. Test
// the result before using the descriptor, since not every failure resets its data field.
qxResult qxVertexArray1_1::lockComponent(qxVertexComponentDesc* d, uint32_t)
{
    if (!d)
        return kFailure;
    const uint32_t f = format();
    if (!qxVertexFormatHasComponent(f, d->component, d->componentIndex)) {
        qxReportError("qxVertexArray::lockComponent: component %d/%u is not in the format", d->component,
                      d->componentIndex);
        return kFailure;
    }
    // A count of 0 means all vertices from the first one on: first 40 of 100 gives 60.
    const uint32_t count = d->vertexCount ? d->vertexCount : (d->firstVertex < _numVerts ? _numVerts - d->firstVertex : 0);
    // Comparing with the remainder avoids first + count, which could wrap around in 32 bits. The
    // left test runs first, so the subtraction cannot go below 0.
    if (d->firstVertex >= _numVerts || count > _numVerts - d->firstVertex) {
        qxReportError("qxVertexArray::lockComponent: vertices %u+%u of an array of %u", d->firstVertex,
                      d->vertexCount, _numVerts);
        d->data = nullptr;
        d->lockedCount = 0;
        return kFailure;
    }
    SoftwareComponent c;
    switch (d->component) {
    case QX_GFX_POSITION: c = {static_cast<uint8_t*>(entry(kPositions)), 12}; break;
    case QX_GFX_NORMAL: c = {static_cast<uint8_t*>(entry(kNormals)), 12}; break;
    case QX_GFX_COLOR: c = {static_cast<uint8_t*>(entry(kColors)), 4}; break;
    case QX_GFX_TEXTURE_COORD: c = {static_cast<uint8_t*>(entry(kTexCoords + int(d->componentIndex))), 8}; break;
    case QX_GFX_BLEND_WEIGHT:
        // With 4 weights per vertex, weight 2 starts 8 bytes in and repeats every 16 bytes.
        c = {static_cast<uint8_t*>(_blendWeights) + 4 * d->componentIndex, 4 * weightCount(f)};
        break;
    case QX_GFX_BLEND_INDEX:
        c = {static_cast<uint8_t*>(_blendIndices) + d->componentIndex, indexCount(f)};
        break;
    case QX_GFX_POINT_SPRITE_SIZE:
        // The block holds halved sizes, so a caller sees 4 here where getPointSize returns 8.
        c = {static_cast<uint8_t*>(entry(kPointSizes)) + 4 * d->componentIndex, 4 * pointSizeCount(f)};
        break;
    case QX_GFX_BINORMAL: c = {static_cast<uint8_t*>(entry(kBinormals)), 12}; break;
    case QX_GFX_TANGENT: c = {static_cast<uint8_t*>(entry(kTangents)), 12}; break;
    default: break;
    }
    if (!c.base) {
        qxReportError("qxVertexArray::lockComponent: the component has no data");
        return kFailure;
    }
    d->data = c.base + uint64_t(d->firstVertex) * c.stride;
    d->stride = c.stride;
    d->lockedCount = count;
    return kSuccess;
}

// Locking copied nothing, so there is nothing to write back.
void qxVertexArray1_1::unlockComponent(qxVertexComponentDesc*, uint32_t) {}

namespace {

// The offset counts floats, not bytes: vertex 5 begins at float 15.
float* vec3At(void* block, uint32_t v) { return block ? static_cast<float*>(block) + uint64_t(v) * 3 : nullptr; }

}  // namespace

void qxVertexArray1_1::setPosition(uint32_t v, const qxVec3f& p)
{
    if (checkVertex(v, "setPosition"))
        qxStoreVec3(vec3At(entry(kPositions), v), p);
}
float* qxVertexArray1_1::getPositionPointer(uint32_t v)
{
    // The pointer version returns null for a bad vertex without a report, unlike the set and get
    // calls. The pointer lasts until the storage is freed or replaced.
    return v < _numVerts ? vec3At(entry(kPositions), v) : nullptr;
}
void qxVertexArray1_1::getPosition(uint32_t v, qxVec3f* out)
{
    if (checkVertex(v, "getPosition"))
        qxLoadVec3(vec3At(entry(kPositions), v), out);
}
void qxVertexArray1_1::setNormal(uint32_t v, const qxVec3f& n)
{
    if (checkVertex(v, "setNormal"))
        qxStoreVec3(vec3At(entry(kNormals), v), n);
}
float* qxVertexArray1_1::getNormalPointer(uint32_t v)
{
    return v < _numVerts ? vec3At(entry(kNormals), v) : nullptr;
}
void qxVertexArray1_1::getNormal(uint32_t v, qxVec3f* out)
{
    if (checkVertex(v, "getNormal"))
        qxLoadVec3(vec3At(entry(kNormals), v), out);
}

void qxVertexArray1_1::setSoftwareBinormal(uint32_t v, const qxVec3f& n)
{
    // The format is tested first, so a call on an array without binormals does nothing and reports
    // nothing; a bad vertex is reported only if the component exists.
    if ((format() & kBinormal) && checkVertex(v, "setBinormal"))
        qxStoreVec3(vec3At(entry(kBinormals), v), n);
}
void qxVertexArray1_1::getSoftwareBinormal(uint32_t v, qxVec3f* out)
{
    // If the test fails, out keeps its earlier value, so the caller should preset it. The tangent
    // version behaves alike.
    if ((format() & kBinormal) && checkVertex(v, "getBinormal"))
        qxLoadVec3(vec3At(entry(kBinormals), v), out);
}
float* qxVertexArray1_1::getSoftwareBinormalPointer(uint32_t v)
{
    return (format() & kBinormal) && v < _numVerts ? vec3At(entry(kBinormals), v) : nullptr;
}
void qxVertexArray1_1::setSoftwareTangent(uint32_t v, const qxVec3f& n)
{
    if ((format() & kTangent) && checkVertex(v, "setTangent"))
        qxStoreVec3(vec3At(entry(kTangents), v), n);
}
void qxVertexArray1_1::getSoftwareTangent(uint32_t v, qxVec3f* out)
{
    if ((format() & kTangent) && checkVertex(v, "getTangent"))
        qxLoadVec3(vec3At(entry(kTangents), v), out);
}
float* qxVertexArray1_1::getSoftwareTangentPointer(uint32_t v)
{
    return (format() & kTangent) && v < _numVerts ? vec3At(entry(kTangents), v) : nullptr;
}
// In this class the plain accessors forward to the software ones, so both names reach the same
// blocks.
void qxVertexArray1_1::setBinormal(uint32_t v, const qxVec3f& n) { setSoftwareBinormal(v, n); }
float* qxVertexArray1_1::getBinormalPointer(uint32_t v) { return getSoftwareBinormalPointer(v); }
void qxVertexArray1_1::getBinormal(uint32_t v, qxVec3f* out) { getSoftwareBinormal(v, out); }
void qxVertexArray1_1::setTangent(uint32_t v, const qxVec3f& n) { setSoftwareTangent(v, n); }
float* qxVertexArray1_1::getTangentPointer(uint32_t v) { return getSoftwareTangentPointer(v); }
void qxVertexArray1_1::getTangent(uint32_t v, qxVec3f* out) { getSoftwareTangent(v, out); }

void qxVertexArray1_1::setColor(uint32_t v, const qxVec4f& c)
{
    setColorPacked(v, c.packColor(QX_MATH_COLORSPACE_FORMAT_RGBA));
}
void qxVertexArray1_1::setColorPacked(uint32_t v, uint32_t rgba)
{
    uint32_t* colors = static_cast<uint32_t*>(entry(kColors));
    // A missing colour block is passed over silently, while a bad vertex is reported.
    if (colors && checkVertex(v, "setColor"))
        colors[v] = rgba;
}
void qxVertexArray1_1::getColor(uint32_t v, qxVec4f* out)
{
    // Unlike getPosition, this writes out even when the colour cannot be read, because
    // getColorPacked then returns 0 and that is unpacked.
    if (out)
        out->unpackColor(QX_MATH_COLORSPACE_FORMAT_RGBA, getColorPacked(v));
}
uint32_t qxVertexArray1_1::getColorPacked(uint32_t v)
{
    const uint32_t* colors = static_cast<const uint32_t*>(entry(kColors));
    return colors && checkVertex(v, "getColor") ? colors[v] : 0;
}

void qxVertexArray1_1::setSoftwareBlendWeight(unsigned j, uint32_t v, float w)
{
    const unsigned count = weightCount(format());
    // The stride is the format's weight count, so the format must not change while the block stays
    // the same.
    if (_blendWeights && j < count && checkVertex(v, "setBlendWeight"))
        static_cast<float*>(_blendWeights)[uint64_t(v) * count + j] = w;
}
float qxVertexArray1_1::getSoftwareBlendWeight(unsigned j, uint32_t v)
{
    const unsigned count = weightCount(format());
    if (_blendWeights && j < count && checkVertex(v, "getBlendWeight"))
        return static_cast<const float*>(_blendWeights)[uint64_t(v) * count + j];
    return 0;
}
// Derives the last weight of each vertex from the others and does not rescale those. Weights 0.5,
// 0.3, x become 0.5, 0.3, 0.2; if the others add up to 1.3, the last is held at 0. With a single
// weight the result is 1.
void qxVertexArray1_1::normalizeSoftwareBlendWeights()
{
    const unsigned w = weightCount(format());
    if (!_blendWeights || w == 0)
        return;
    float* weights = static_cast<float*>(_blendWeights);
    for (uint32_t v = 0; v < _numVerts; ++v) {
        float* row = weights + uint64_t(v) * w;
        float sum = 0;
        for (unsigned j = 0; j + 1 < w; ++j)
            sum += row[j];
        row[w - 1] = std::max(0.0f, 1.0f - sum);
    }
}
void qxVertexArray1_1::setSoftwareBlendIndex(unsigned j, uint32_t v, uint8_t index)
{
    const unsigned count = indexCount(format());
    if (_blendIndices && j < count && checkVertex(v, "setBlendIndex"))
        static_cast<uint8_t*>(_blendIndices)[uint64_t(v) * count + j] = index;
}
uint8_t qxVertexArray1_1::getSoftwareBlendIndex(unsigned j, uint32_t v)
{
    const unsigned count = indexCount(format());
    if (_blendIndices && j < count && checkVertex(v, "getBlendIndex"))
        return static_cast<const uint8_t*>(_blendIndices)[uint64_t(v) * count + j];
    return 0;
}
void qxVertexArray1_1::setBlendWeight(unsigned j, uint32_t v, float w) { setSoftwareBlendWeight(j, v, w); }
float qxVertexArray1_1::getBlendWeight(unsigned j, uint32_t v) { return getSoftwareBlendWeight(j, v); }
void qxVertexArray1_1::normalizeBlendWeights() { normalizeSoftwareBlendWeights(); }
void qxVertexArray1_1::setBlendIndex(unsigned j, uint32_t v, uint8_t i) { setSoftwareBlendIndex(j, v, i); }
uint8_t qxVertexArray1_1::getBlendIndex(unsigned j, uint32_t v) { return getSoftwareBlendIndex(j, v); }

void qxVertexArray1_1::setTextureCoord(unsigned set, uint32_t v, const qxVec2f& t)
{
    float* p = getTextureCoordPointer(set, v);
    if (p) {
        p[0] = t.x;
        p[1] = t.y;
    }
}
float* qxVertexArray1_1::getTextureCoordPointer(unsigned set, uint32_t v)
{
    // Both the set and get calls go through here, so this one test covers the set number and the
    // vertex for them. A bad vertex is reported, a bad set just gives null.
    if (set >= texCoordCount(format()) || set >= kMaxSets || !checkVertex(v, "textureCoord"))
        return nullptr;
    float* block = static_cast<float*>(entry(kTexCoords + int(set)));
    return block ? block + uint64_t(v) * 2 : nullptr;
}
void qxVertexArray1_1::getTextureCoord(unsigned set, uint32_t v, qxVec2f* out)
{
    const float* p = getTextureCoordPointer(set, v);
    // When there is no coordinate to read, out is left as it was.
    if (p && out)
        out->set(p[0], p[1]);
}

// Point sizes are kept as half the size given.
void qxVertexArray1_1::setSoftwarePointSize(uint32_t v, float size)
{
    // Writes the first value only; in a format with two sizes per vertex the second keeps what it
    // had.
    const unsigned c = pointSizeCount(format());
    float* sizes = static_cast<float*>(entry(kPointSizes));
    if (sizes && c && checkVertex(v, "setPointSize"))
        sizes[uint64_t(v) * c] = size / 2;
}
void qxVertexArray1_1::setPointSize(uint32_t v, float size) { setSoftwarePointSize(v, size); }
float qxVertexArray1_1::getPointSize(uint32_t v)
{
    const unsigned c = pointSizeCount(format());
    const float* sizes = static_cast<const float*>(entry(kPointSizes));
    // Doubling undoes the halving of the setter: 8 is stored as 4 and comes back as 8. Without
    // data the size is 0.
    return sizes && c && checkVertex(v, "getPointSize") ? sizes[uint64_t(v) * c] * 2 : 0;
}
void qxVertexArray1_1::setPointSpriteSize2(uint32_t v, float width, float height)
{
    const unsigned c = pointSizeCount(format());
    float* sizes = static_cast<float*>(entry(kPointSizes));
    if (!sizes || !c || !checkVertex(v, "setPointSpriteSize2"))
        return;
    sizes[uint64_t(v) * c] = width / 2;
    // A format with one size per vertex has no place for the height, so just the width is kept.
    if (c > 1)
        sizes[uint64_t(v) * c + 1] = height / 2;
}
void qxVertexArray1_1::getPointSpriteSize2(uint32_t v, float* out2)
{
    const unsigned c = pointSizeCount(format());
    const float* sizes = static_cast<const float*>(entry(kPointSizes));
    if (!out2 || !sizes || !c || !checkVertex(v, "getPointSpriteSize2"))
        return;
    out2[0] = sizes[uint64_t(v) * c] * 2;
    // With one stored size the sprite counts as square and the width is returned for both.
    out2[1] = c > 1 ? sizes[uint64_t(v) * c + 1] * 2 : out2[0];
}

void qxVertexArray1_1::detachFromContext() {}
// createConvertedCopy calls this after exchanging the storage. Here the blocks are used as they
// were taken over, so nothing needs rebuilding.
void qxVertexArray1_1::rebuildStorage() {}

void qxVertexArray1_1::takeStorageFrom(qxVertexArray1_1* other)
{
    // The blocks go first because their pointers are in the table freed next, and because the old
    // format is needed to find them. other must be a different array and not null: passing this
    // array itself would lose its data.
    freeComponentArrays();
    qxFree(_vdata);
    _numVerts = other->_numVerts;
    _vdata = other->_vdata;
    _blendWeights = other->_blendWeights;
    _blendIndices = other->_blendIndices;
    _blendIndex = other->_blendIndex;
    storeFormat(other->format());
    _memPool = other->_memPool;
    // Ownership has moved, so the source is emptied; otherwise its destruction would free blocks
    // that this array now uses.
    other->_numVerts = 0;
    other->_vdata = nullptr;
    other->_blendWeights = nullptr;
    other->_blendIndices = nullptr;
    other->_blendIndex = 0;
    other->storeFormat(0);
}

// Changes the layout of this array in place, despite the name: a temporary array gets the new
// layout and the data, and its storage is then moved here. Returns the bytes configure allocated,
// or 0 if this array was left with its old data.
uint32_t qxVertexArray1_1::createConvertedCopy(uint32_t f, uint32_t n, uint32_t usage, qxVisualContext* context)
{
    ensureMemPool();
    qxMetaObject* meta = getMeta();
    qxObject* created = meta ? meta->createInstance(_memPool) : nullptr;
    // The cast is valid only after the type test; an object of another type is released below.
    qxVertexArray1_1* copy = created && created->isOfType(qxVertexArray1_1::getMetaObject())
                                 ? static_cast<qxVertexArray1_1*>(created)
                                 : nullptr;
    if (!copy) {
        qxRelease(created);
        qxReportError("qxVertexArray::createConvertedCopy: no array to convert into");
        return 0;
    }
    copy->_memPool = _memPool;
    const uint32_t bytes = copy->configure(f, n, usage, context);
    if (bytes == 0 || copy->_numVerts == 0) {
        // The array keeps its data when the new layout cannot be made.
        copy->unref();
        return 0;
    }
    const uint32_t common = qxVertexFormatIntersection(f, format());
    // With fewer vertices than before the tail is dropped: 100 to 60 copies the first 60. With
    // more, the added vertices receive no copied values.
    const uint32_t keep = std::min(_numVerts, copy->_numVerts);
    for (uint32_t i = 0; i < keep; ++i)
        copyVertexComponents(copy, i, this, i, common);
    // Needed when the weight count grows: going from 2 to 4, the copied pair sums to 1 and the new
    // last weight becomes 0. Vertices without copied weights get 1 in the last place.
    copy->normalizeBlendWeights();
    // Both into the per-component layout; this array takes the copy's storage
    // and goes back to its working layout.
    copy->beforeFieldsWritten();
    beforeFieldsWritten();
    takeStorageFrom(copy);
    postProcessRead();
    rebuildStorage();
    // The storage has already been moved out, so giving up the temporary array does not touch the
    // blocks taken over.
    copy->unref();
    return bytes;
}

// ------------------------------------------------------------ free functions

void copyVertexComponents(qxVertexArray* to, uint32_t dv, qxVertexArray* from, uint32_t sv, uint32_t f)
{
    // Goes through the accessors instead of copying memory, so the two arrays may have different
    // strides and counts. f should name only components that both have, such as the result of
    // qxVertexFormatIntersection.
    qxVec3f p;
    if (f & kPosition) {
        from->getPosition(sv, &p);
        to->setPosition(dv, p);
    }
    if (f & kNormal) {
        from->getNormal(sv, &p);
        to->setNormal(dv, p);
    }
    if (f & kColor)
        to->setColorPacked(dv, from->getColorPacked(sv));
    const unsigned w = weightCount(f);
    if (w) {
        float sum = 0;
        for (unsigned j = 0; j + 1 < w; ++j) {
            const float weight = from->getBlendWeight(j, sv);
            to->setBlendWeight(j, dv, weight);
            sum += weight;
        }
        // The last weight is recomputed, not copied, so that a shortened set still sums to 1: 0.4,
        // 0.3, 0.2, 0.1 cut to two weights becomes 0.4, 0.6.
        to->setBlendWeight(w - 1, dv, std::max(0.0f, 1.0f - sum));
    }
    for (unsigned j = 0; j < indexCount(f); ++j)
        to->setBlendIndex(j, dv, from->getBlendIndex(j, sv));
    for (unsigned s = 0; s < texCoordCount(f); ++s) {
        // Preset because getTextureCoord leaves t alone when it has nothing to read.
        qxVec2f t(0, 0);
        from->getTextureCoord(s, sv, &t);
        to->setTextureCoord(s, dv, t);
    }
    // The getters return full sizes and the setters halve them again, so the stored values come
    // through unchanged.
    if (pointSizeCount(f) == 1) {
        to->setPointSize(dv, from->getPointSize(sv));
    } else if (pointSizeCount(f) == 2) {
        float size[2] = {0, 0};
        from->getPointSpriteSize2(sv, size);
        to->setPointSpriteSize2(dv, size[0], size[1]);
    }
    if (f & kBinormal) {
        from->getBinormal(sv, &p);
        to->setBinormal(dv, p);
    }
    if (f & kTangent) {
        from->getTangent(sv, &p);
        to->setTangent(dv, p);
    }
}

void qxBlendPositions(const float* positions, unsigned positionStride, uint32_t count, const float* weights,
                      const uint8_t* indices, unsigned w, unsigned indexStride, const qxMatrix44f* palette,
                      unsigned paletteCount, float* out, unsigned outStride)
{
    // Weights and indices may be null only when w is 0; in that case every output position is the
    // origin.
    if (!positions || !out || !palette || (w && (!weights || !indices)))
        return;
    for (uint32_t v = 0; v < count; ++v) {
        // The position and output strides are in bytes, so positions may sit inside larger vertex
        // records; tightly packed ones use 12. Weights are packed with w floats per vertex.
        const float* src = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(positions) +
                                                          uint64_t(v) * positionStride);
        const qxVec3f p(src[0], src[1], src[2]);
        qxVec3f sum(0, 0, 0);
        for (unsigned j = 0; j < w; ++j) {
            const float weight = weights[uint64_t(v) * w + j];
            // If a vertex has fewer indices than weights, the surplus weights get paletteCount as
            // matrix number, which the next test rejects.
            const unsigned m = j < indexStride ? indices[uint64_t(v) * indexStride + j] : paletteCount;
            // Skipped influences are not made up for by the others, so the result shrinks towards
            // the origin by the weight left out.
            if (weight <= 0.0001f || m >= paletteCount)
                continue;
            qxVec3f q;
            q.transformPoint(p, palette[m]);
            // Weights 0.75 and 0.25 on transformed points (4, 0, 0) and (0, 8, 0) add up to (3, 2,
            // 0).
            sum.set(sum.x + weight * q.x, sum.y + weight * q.y, sum.z + weight * q.z);
        }
        float* dst = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(out) + uint64_t(v) * outStride);
        // Written after the source point was read into p, so out may be the same buffer as
        // positions if both strides are equal.
        dst[0] = sum.x;
        dst[1] = sum.y;
        dst[2] = sum.z;
    }
}
