/*
 * Hands out equal elements of one caller-supplied memory block and keeps one bit per element, set
 * while it is in use. Block, sizes and alignment are set first; activate() then fixes the layout
 * and makes the bit array, and until deactivate() the setters refuse changes. The malloc functions
 * search onward from _lastAlloced for a clear bit, while free, realloc and getMemorySize go back
 * from an address to its element through indexOf(). Requested sizes are not recorded, so a block
 * counts as reaching to the end of its element. Nothing here takes a lock, so threads sharing a
 * pool need their own.
 */
#include "qxFixedSizeMemoryPool.h"

#include "qxMemory.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"

#include <cstring>

namespace {
void defaultAlignment(qxMetaField* field)
{
    uint16_t value = 4;
    field->setDefault(&value);
}

// The layout is fixed while the pool is active: a setting changes only before.
template <class F, class V>
qxResult setWhileInactive(bool active, F& field, V value)
{
    if (active)
        return kFailure;
    field = value;
    return kSuccess;
}
}  // namespace

QX_BEGIN_FIELDS(qxFixedSizeMemoryPool)
    QX_FIELD_BY_NAME(_alignment, "qxUnsignedShortMetaField", &defaultAlignment)
    QX_FIELD_BY_NAME(_rawMemory, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_totalSize, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_elementSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_offset, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_numBits, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_bitArray, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_lastAlloced, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_isActive, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_isKestrinMemory, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_eventTracker, "qxObjectRefMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxFixedSizeMemoryPool)

qxFixedSizeMemoryPool::qxFixedSizeMemoryPool()
    : _alignment(4), _rawMemory(nullptr), _totalSize(0), _elementSize(0), _offset(0), _numBits(0),
      _bitArray(nullptr), _lastAlloced(0), _isActive(false), _isKestrinMemory(false), _eventTracker(nullptr)
{
}

qxResult qxFixedSizeMemoryPool::setRawMemory(void* memory, uint64_t size, bool kitMemory)
{
    if (_isActive)
        return kFailure;
    _rawMemory = memory;
    _totalSize = size;
    _isKestrinMemory = kitMemory;
    return kSuccess;
}
bool qxFixedSizeMemoryPool::isKestrinMemory() { return _isKestrinMemory; }
void* qxFixedSizeMemoryPool::getRawMemory() { return _rawMemory; }
bool qxFixedSizeMemoryPool::isAddressRangePool() { return true; }

// Returns nothing, so a caller learns from isActive() whether it worked: with a bad alignment, no
// room for one element or no bit array the pool stays inactive.
void qxFixedSizeMemoryPool::activate()
{
    if (_isActive)
        return;
    uint32_t a = _alignment ? _alignment : 1;
    if (a & (a - 1))
        return;  // an alignment that is not a power of two lays out no element
    // A size of 0 is raised here too, which keeps the divisions below from dividing by zero.
    if (_elementSize < a)
        _elementSize = a;
    // Rounds up to a multiple of the alignment, so that every element starts aligned when the
    // first does: 10 at alignment 4 gives 12. getElementSize() reports the rounded size from then
    // on.
    _elementSize = uint32_t((uint64_t(_elementSize) + a - 1) / a * a);
    uintptr_t raw = reinterpret_cast<uintptr_t>(_rawMemory);
    // The bytes skipped to reach the first aligned address: 1 when the block's address leaves 3 at
    // alignment 4. With 100 bytes and 12-byte elements, 99 / 12 then gives 8 elements, and 3 bytes
    // at the end go unused.
    _offset = a == 1 ? 0 : uint32_t((a - raw % a) % a);
    uint64_t elements = _rawMemory && _totalSize > _offset ? (_totalSize - _offset) / _elementSize : 0;
    // The bit array and the indexes are 32-bit.
    if (elements > 0xFFFFFFF0u)
        elements = 0xFFFFFFF0u;
    _numBits = uint32_t(elements);
    if (_numBits == 0)
        return;
    _bitArray = static_cast<uint8_t*>(qxMalloc(_numBits / 8 + 1));
    if (!_bitArray) {
        _numBits = 0;
        return;
    }
    std::memset(_bitArray, 0, _numBits / 8 + 1);
    _isActive = true;
    // Makes the first allocation wrap round to element 0.
    _lastAlloced = _numBits - 1;
    // 16 gives 4, so indexOf() can shift instead of divide; 12 is no power of two and gives -1.
    _elementShift = (_elementSize & (_elementSize - 1)) ? -1 : __builtin_ctz(_elementSize);
}

// Frees every element at once; blocks handed out before must no longer be used. _lastAlloced
// stays, so the next search goes on from the same place.
void qxFixedSizeMemoryPool::reset()
{
    if (_bitArray)
        std::memset(_bitArray, 0, _numBits / 8 + 1);
}

void qxFixedSizeMemoryPool::deactivate()
{
    qxFree(_bitArray);
    _bitArray = nullptr;
    _isActive = false;
}

bool qxFixedSizeMemoryPool::isActive() { return _isActive; }
qxResult qxFixedSizeMemoryPool::setSize(uint64_t size) { return setWhileInactive(_isActive, _totalSize, size); }
uint64_t qxFixedSizeMemoryPool::getSize() { return _totalSize; }
qxResult qxFixedSizeMemoryPool::setAlignment(uint16_t alignment)
{
    return setWhileInactive(_isActive, _alignment, alignment);
}
uint16_t qxFixedSizeMemoryPool::getAlignment() { return _alignment; }
qxResult qxFixedSizeMemoryPool::setElementSize(uint64_t size)
{
    if (size > 0x7FFFFFFFu)
        return kFailure;
    return setWhileInactive(_isActive, _elementSize, uint32_t(size));
}
uint64_t qxFixedSizeMemoryPool::getElementSize() { return _elementSize; }
qxResult qxFixedSizeMemoryPool::setMaxSize(uint64_t) { return kFailure; }
uint64_t qxFixedSizeMemoryPool::getMaxSize() { return _totalSize; }

// Needs the bit array, so callers test _isActive first. Bits past _numBits are never set and do
// not disturb the count.
uint32_t qxFixedSizeMemoryPool::countInUse() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < _numBits / 8 + 1; ++i)
        n += uint32_t(__builtin_popcount(_bitArray[i]));
    return n;
}

uint64_t qxFixedSizeMemoryPool::getFreeBytes()
{
    return _isActive ? uint64_t(_numBits - countInUse()) * _elementSize : 0;
}
uint64_t qxFixedSizeMemoryPool::getAllocatedBytes() { return _isActive ? uint64_t(countInUse()) * _elementSize : 0; }
uint64_t qxFixedSizeMemoryPool::getAllocatedBytesWithOverhead() { return getAllocatedBytes(); }
uint64_t qxFixedSizeMemoryPool::getLargestFreeBlock()
{
    return _isActive && countInUse() < _numBits ? _elementSize : 0;
}

// Round robin from the element after the last one handed out; a whole byte
// of the bit array is skipped at once when all its elements are in use.
void* qxFixedSizeMemoryPool::mallocElement()
{
    if (!_isActive)
        return nullptr;
    uint32_t n = _numBits;
    uint32_t i = _lastAlloced + 1 >= n ? 0 : _lastAlloced + 1;
    if (__builtin_expect(!inUse(i), 1)) {
        take(i);
        _lastAlloced = i;
        return elementAddress(i);
    }
    for (uint32_t visited = 0; visited < n;) {
        // Only a byte that lies wholly below n may be skipped: with 20 elements, 16 to 19 are
        // tested one by one.
        if ((i & 7) == 0 && _bitArray[i >> 3] == 0xFF && i + 8 <= n) {
            visited += 8;
            i = i + 8 >= n ? 0 : i + 8;
            continue;
        }
        if (!inUse(i)) {
            take(i);
            _lastAlloced = i;
            return elementAddress(i);
        }
        ++visited;
        i = i + 1 >= n ? 0 : i + 1;
    }
    return nullptr;
}

void* qxFixedSizeMemoryPool::malloc(uint64_t size) { return size > _elementSize ? nullptr : qxFixedSizeMemoryPool::mallocElement(); }

void* qxFixedSizeMemoryPool::mallocAligned(uint64_t size, uint16_t alignment)
{
    if (!_isActive)
        return nullptr;
    uint64_t a = alignment > _alignment ? alignment : _alignment;
    if (a == 0)
        a = 1;
    if (size > _elementSize || (a & (a - 1)))
        return nullptr;
    // When the element size is a multiple of the alignment, every element is off by the same g, so
    // one test settles it for all. With 64-byte elements and alignment 32, g = 8 means 24 bytes of
    // padding and room for 40.
    if (_elementSize % a == 0) {
        uint64_t g = (reinterpret_cast<uintptr_t>(_rawMemory) + _offset) % a;
        if (g == 0)
            return mallocElement();
        if (_elementSize < size + a - g)
            return nullptr;
        char* e = static_cast<char*>(mallocElement());
        return e ? e + (a - g) : nullptr;
    }
    // Here the padding differs by element: 48-byte elements at alignment 32 can need 0 and 16
    // bytes in turn, so a request for 40 fits only every other one and each free element is
    // measured.
    uint32_t n = _numBits;
    uint32_t i = _lastAlloced + 1 >= n ? 0 : _lastAlloced + 1;
    for (uint32_t visited = 0; visited < n; ++visited, i = i + 1 >= n ? 0 : i + 1) {
        if (inUse(i))
            continue;
        uintptr_t e = reinterpret_cast<uintptr_t>(elementAddress(i));
        uint64_t pad = (a - e % a) % a;
        if (pad + size <= _elementSize) {
            take(i);
            _lastAlloced = i;
            return reinterpret_cast<char*>(e + pad);
        }
    }
    return nullptr;
}

void* qxFixedSizeMemoryPool::calloc(uint64_t count, uint64_t size)
{
    uint64_t n;
    if (!qxRawPoolProduct(count, size, &n) || n > _elementSize)
        return nullptr;
    void* e = mallocElement();
    if (e)
        std::memset(e, 0, _elementSize);
    return e;
}

void* qxFixedSizeMemoryPool::callocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    uint64_t n;
    if (!qxRawPoolProduct(count, size, &n) || n > _elementSize)
        return nullptr;
    void* e = mallocAligned(n, alignment);
    // Clears n bytes, not the whole element as calloc() does: the block may start past the
    // element's start, and a longer clear would run into the next element.
    if (e)
        std::memset(e, 0, n);
    return e;
}

// Accepts an address anywhere inside an element, since mallocAligned() may hand out one past its
// start: 30 bytes into 12-byte elements is element 2, offset 6. Whether the element is in use is
// not checked. The leftover bytes at the end of the block belong to no element and give false.
bool qxFixedSizeMemoryPool::indexOf(const void* block, uint32_t* index, uint64_t* offsetInElement) const
{
    uintptr_t b = reinterpret_cast<uintptr_t>(block);
    uintptr_t first = reinterpret_cast<uintptr_t>(_rawMemory) + _offset;
    if (!_isActive || !block || b < first)
        return false;
    uint64_t distance = b - first;
    uint64_t i = _elementShift >= 0 ? distance >> _elementShift : distance / _elementSize;
    if (i >= _numBits)
        return false;
    *index = uint32_t(i);
    *offsetInElement = distance - i * _elementSize;
    return true;
}

void* qxFixedSizeMemoryPool::realloc(void* block, uint64_t size)
{
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (size > _elementSize)
        return nullptr;
    if (!block)
        return mallocElement();
    uint32_t i;
    uint64_t d;
    if (!indexOf(block, &i, &d))
        return nullptr;
    // d is not 0 for a block moved up by its alignment, so the space behind the block counts, not
    // the element size.
    if (_elementSize >= size + d)
        return block;
    // On failure the old block stays valid and in use.
    void* moved = malloc(size);
    if (!moved)
        return nullptr;
    // The old size is unknown, so all bytes up to the element's end are kept, as far as the new
    // size allows.
    uint64_t keep = _elementSize - d;
    std::memcpy(moved, block, size < keep ? size : keep);
    release(i);
    return moved;
}

void* qxFixedSizeMemoryPool::reallocAligned(void* block, uint64_t size, uint16_t alignment)
{
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (size > _elementSize)
        return nullptr;
    if (!block)
        return mallocAligned(size, alignment);
    uint64_t a = alignment > _alignment ? alignment : _alignment;
    if (a == 0)
        a = 1;
    uint32_t i;
    uint64_t d;
    if (!indexOf(block, &i, &d) || (a & (a - 1)))
        return nullptr;
    uintptr_t b = reinterpret_cast<uintptr_t>(block);
    if (b % a == 0 && _elementSize >= size + d)
        return block;
    // Within its own element, at the next aligned address, when it fits there.
    uintptr_t e = reinterpret_cast<uintptr_t>(elementAddress(i));
    // Rounds up to the alignment: an address that leaves 8 at 16 moves by 8. The element's bit
    // stays set, and free() finds the same element from the new address.
    uintptr_t up = (b + a - 1) & ~uintptr_t(a - 1);
    if (up + size <= e + _elementSize) {
        uint64_t keep = e + _elementSize - up;
        // Old and new place may overlap, which memcpy does not allow.
        std::memmove(reinterpret_cast<void*>(up), block, size < keep ? size : keep);
        return reinterpret_cast<void*>(up);
    }
    void* moved = mallocAligned(size, alignment);
    if (!moved)
        return nullptr;
    uint64_t keep = _elementSize - d;
    std::memcpy(moved, block, size < keep ? size : keep);
    release(i);
    return moved;
}

qxResult qxFixedSizeMemoryPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    return mallocMultipleAligned(count, sizes, blocks, nullptr);
}

// Looks for count adjacent free elements, one for each block. Nothing is marked until the whole
// run has passed, so a failure leaves the pool and blocks as they were.
qxResult qxFixedSizeMemoryPool::mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,
                                                      const uint16_t* alignments)
{
    if (!_isActive || count == 0 || !sizes || !blocks || count > _numBits)
        return kFailure;
    for (uint16_t k = 0; k < count; ++k)
        if (sizes[k] > _elementSize)
            return kFailure;
    auto fits = [&](uint32_t element, uint16_t k, uintptr_t* where) {
        uintptr_t e = reinterpret_cast<uintptr_t>(elementAddress(element));
        uint64_t a = alignments ? (alignments[k] > _alignment ? alignments[k] : _alignment) : 1;
        if (a == 0 || (a & (a - 1)))
            return false;
        uintptr_t up = (e + a - 1) & ~uintptr_t(a - 1);
        *where = up;
        return up + sizes[k] <= e + _elementSize;
    };
    uint32_t n = _numBits;
    uint32_t startAt = _lastAlloced + 1 >= n ? 0 : _lastAlloced + 1;
    uint32_t i = startAt;
    for (uint32_t visited = 0; visited < n; ++visited) {
        // A run does not continue across the wrap.
        if (i + count <= n) {
            uint16_t k = 0;
            uintptr_t where = 0;
            while (k < count && !inUse(i + k) && fits(i + k, k, &where))
                ++k;
            if (k == count) {
                for (k = 0; k < count; ++k) {
                    take(i + k);
                    // Worked out again because the test above kept only the last address.
                    fits(i + k, k, &where);
                    blocks[k] = reinterpret_cast<void*>(where);
                }
                _lastAlloced = i + count - 1;
                return kSuccess;
            }
        }
        i = i + 1 >= n ? 0 : i + 1;
    }
    return kFailure;
}

void qxFixedSizeMemoryPool::freeMultiple(uint16_t count, void** blocks)
{
    for (uint16_t k = 0; blocks && k < count; ++k)
        free(blocks[k]);
}

// Null, an address outside the elements or an inactive pool is ignored, as indexOf() finds no
// element.
void qxFixedSizeMemoryPool::free(void* block)
{
    uint32_t i;
    uint64_t d;
    if (indexOf(block, &i, &d))
        release(i);
}

bool qxFixedSizeMemoryPool::canFree() { return true; }

uint64_t qxFixedSizeMemoryPool::getMemorySize(const void* block)
{
    uint32_t i;
    uint64_t d;
    return indexOf(block, &i, &d) ? _elementSize - d : 0;
}

// Covers the whole raw block, including the skipped first bytes and the leftover end, and answers
// for an inactive pool too.
bool qxFixedSizeMemoryPool::ownsMemory(const void* address)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t base = reinterpret_cast<uintptr_t>(_rawMemory);
    return _rawMemory && a >= base && a - base < _totalSize;
}

void qxFixedSizeMemoryPool::dump(int unit, int perLine, int addressDigits, const char* fileName)
{
    qxHexDump(unit, perLine, addressDigits, _rawMemory, _totalSize, fileName);
}

qxEventTracker* qxFixedSizeMemoryPool::getEventTracker() { return _eventTracker; }
void qxFixedSizeMemoryPool::setEventTracker(qxEventTracker* tracker) { qxSetPoolEventTracker(&_eventTracker, tracker); }
