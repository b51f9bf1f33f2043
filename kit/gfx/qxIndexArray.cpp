/*
 * Holds vertex indices and strip lengths in CPU memory, read and written through bounds-checked
 * calls. An index array is allocated once by configure; a later change of count or width goes
 * through setIndices, which allocates a second block, converts the old values and only then frees
 * the first. Lock calls return pointers straight into the block, so unlocking, committing and
 * releasing a device buffer do nothing here and are left to overrides. Length arrays resize their
 * single block with a realloc instead.
 */
#include "qxIndexArray.h"

#include <algorithm>
#include <cstring>

#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxReport.h"

// ------------------------------------------------------------ index arrays

bool qxIndexArray::checkIndex(uint32_t i, const char* operation) const
{
    // Only this one index is tested, so a caller that locks a start position must itself keep its
    // accesses below _numIndices. An empty array refuses even index 0.
    if (i < _numIndices)
        return true;
    qxReportError("%s: index %u of an array of %u indices", operation, i, _numIndices);
    return false;
}

uint32_t qxIndexArray::allocateIndices(uint32_t count, uint32_t usage, int size)
{
    // A second allocation is turned down without a report, which keeps the existing block from
    // being lost. This is why setIndices nulls _indexData before it calls configure.
    if (_indexData)
        return 0;
    if (count == 0 || count > kMaxIndices) {
        qxReportError("qxIndexArray::configure: %u indices do not fit an array", count);
        return 0;
    }
    if (size != QX_GFX_INDEX_SIZE_16_BIT && size != QX_GFX_INDEX_SIZE_32_BIT) {
        qxReportError("qxIndexArray::configure: unknown index size %d", size);
        return 0;
    }
    if (!_memPool)
        _memPool = getMemoryPool();
    const uint32_t bytes = count * (size == QX_GFX_INDEX_SIZE_32_BIT ? 4u : 2u);
    void* data = qxCallocInPool(1, bytes, _memPool);
    if (!data) {
        qxReportError("qxIndexArray::configure: no memory for %u bytes of indices", bytes);
        return 0;
    }
    // The fields change only once the allocation has succeeded, so a refusal leaves count, usage
    // and size as they were.
    _numIndices = count;
    _usageFlags = usage;
    _dataSize = size;
    _indexData = data;
    return bytes;
}

uint32_t qxIndexArray::configure(uint32_t count, uint32_t usage, int size, qxVisualContext*)
{
    return allocateIndices(count, usage, size);
}

uint32_t qxIndexArray::setIndices(uint32_t n, uint32_t usage, int size, qxVisualContext* context)
{
    const uint32_t keep = std::min(_numIndices, n);
    // Must run before the fields are cleared, while an override can still see the old block and
    // its count.
    commit();
    void* old = _indexData;
    const int oldSize = _dataSize;
    const uint32_t oldCount = _numIndices;
    // From here the old block is known only to the local variable, until it is either put back or
    // freed below.
    _indexData = nullptr;
    _numIndices = 0;
    const uint32_t bytes = configure(n, usage, size, context);
    if (!_indexData) {
        // Refused: the old indices stay.
        _indexData = old;
        _numIndices = oldCount;
        _dataSize = oldSize;
        releaseDeviceBuffer();
        return 0;
    }
    // Copies value by value because the two widths can differ. Going from 5 indices to 3, or from
    // 3 to 5, copies 3; narrowing keeps the low 16 bits, so 70000 becomes 4464.
    for (uint32_t i = 0; i < keep; ++i) {
        const uint32_t value = oldSize == QX_GFX_INDEX_SIZE_32_BIT ? static_cast<const uint32_t*>(old)[i]
                                                                   : static_cast<const uint16_t*>(old)[i];
        if (_dataSize == QX_GFX_INDEX_SIZE_32_BIT)
            static_cast<uint32_t*>(_indexData)[i] = value;
        else
            static_cast<uint16_t*>(_indexData)[i] = uint16_t(value);
    }
    qxFree(old);
    releaseDeviceBuffer();
    return bytes;
}

uint16_t* qxIndexArray::lockIndices16(uint32_t, uint32_t first, uint32_t)
{
    // Only checkIndex reports; a different width or a missing block gives null silently. The
    // pointer goes stale when setIndices replaces the block.
    if (_dataSize != QX_GFX_INDEX_SIZE_16_BIT || !_indexData || !checkIndex(first, "lockIndices16"))
        return nullptr;
    return static_cast<uint16_t*>(_indexData) + first;
}

uint32_t* qxIndexArray::lockIndices32(uint32_t, uint32_t first, uint32_t)
{
    if (_dataSize != QX_GFX_INDEX_SIZE_32_BIT || !_indexData || !checkIndex(first, "lockIndices32"))
        return nullptr;
    return static_cast<uint32_t*>(_indexData) + first;
}

void qxIndexArray::unlockIndices16(uint32_t, uint32_t, uint32_t, uint32_t) {}
void qxIndexArray::unlockIndices32(uint32_t, uint32_t, uint32_t, uint32_t) {}

void qxIndexArray::setIndex16(uint32_t i, uint16_t value)
{
    if (_dataSize == QX_GFX_INDEX_SIZE_16_BIT && _indexData && checkIndex(i, "setIndex16"))
        static_cast<uint16_t*>(_indexData)[i] = value;
}

void qxIndexArray::setIndex32(uint32_t i, uint32_t value)
{
    if (_dataSize == QX_GFX_INDEX_SIZE_32_BIT && _indexData && checkIndex(i, "setIndex32"))
        static_cast<uint32_t*>(_indexData)[i] = value;
}

void qxIndexArray::setIndex(uint32_t i, uint32_t value)
{
    // Uses the virtual setters, so an override of either one also sees this write. In a 16-bit
    // array 65537 is stored as 1.
    if (_dataSize == QX_GFX_INDEX_SIZE_16_BIT)
        setIndex16(i, uint16_t(value));
    else if (_dataSize == QX_GFX_INDEX_SIZE_32_BIT)
        setIndex32(i, value);
}

uint16_t qxIndexArray::getIndex16(uint32_t i)
{
    if (_dataSize == QX_GFX_INDEX_SIZE_16_BIT && _indexData && checkIndex(i, "getIndex16"))
        return static_cast<const uint16_t*>(_indexData)[i];
    // Zero is also a valid index, so the result alone does not reveal a failed read.
    return 0;
}

uint32_t qxIndexArray::getIndex32(uint32_t i)
{
    if (_dataSize == QX_GFX_INDEX_SIZE_32_BIT && _indexData && checkIndex(i, "getIndex32"))
        return static_cast<const uint32_t*>(_indexData)[i];
    return 0;
}

uint32_t qxIndexArray::getIndex(uint32_t i)
{
    if (_dataSize == QX_GFX_INDEX_SIZE_16_BIT)
        return getIndex16(i);
    if (_dataSize == QX_GFX_INDEX_SIZE_32_BIT)
        return getIndex32(i);
    return 0;
}

void qxIndexArray::commit() {}
void qxIndexArray::releaseDeviceBuffer() {}

// ------------------------------------------------------------ primitive-length arrays

uint32_t qxPrimLengthArray1_1::configure(uint32_t count, uint32_t dataSize, uint32_t)
{
    if (count > kMaxLengths) {
        qxReportError("qxPrimLengthArray::configure: %u lengths do not fit an array", count);
        return 0;
    }
    if (count == 0) {
        qxFree(_lengthData);
        _lengthData = nullptr;
        _numStrips = 0;
        _dataSize = dataSize;
        return 0;
    }
    // The result goes to a local first: on failure the fields still name the earlier block and
    // count.
    void* block = qxReallocInPool(_lengthData, uint64_t(count) * 4, getMemoryPool());
    if (!block) {
        qxReportError("qxPrimLengthArray::configure: no memory for %u lengths", count);
        return 0;
    }
    // Clears just the added tail: growing from 3 to 5 lengths zeroes the 8 bytes after the first
    // 12.
    if (count > _numStrips)
        std::memset(static_cast<uint32_t*>(block) + _numStrips, 0, uint64_t(count - _numStrips) * 4);
    _lengthData = block;
    _numStrips = count;
    // Stored as given; each length takes 4 bytes whatever this value is.
    _dataSize = dataSize;
    return count * 4;
}

uint32_t* qxPrimLengthArray1_1::lockLengths(uint32_t, uint32_t first, uint32_t)
{
    if (!_lengthData || first >= _numStrips) {
        qxReportError("qxPrimLengthArray::lockLengths: length %u of %u", first, _numStrips);
        return nullptr;
    }
    return static_cast<uint32_t*>(_lengthData) + first;
}

void qxPrimLengthArray1_1::unlockLengths(uint32_t, uint32_t, uint32_t, uint32_t) {}

void qxPrimLengthArray1_1::setLength(uint32_t i, uint32_t value)
{
    if (_lengthData && i < _numStrips)
        static_cast<uint32_t*>(_lengthData)[i] = value;
    else
        qxReportError("qxPrimLengthArray::setLength: length %u of %u", i, _numStrips);
}

uint32_t qxPrimLengthArray1_1::getLength(uint32_t i)
{
    if (_lengthData && i < _numStrips)
        return static_cast<const uint32_t*>(_lengthData)[i];
    qxReportError("qxPrimLengthArray::getLength: length %u of %u", i, _numStrips);
    return 0;
}
