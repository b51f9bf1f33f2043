/*
 * Serves allocations from one attached raw block by moving an address upward, in two variants that
 * share the templates at the top. In both, setRawMemory comes first, activate then starts the
 * stack at the block's base, and allocations end in push, which refuses while the pool is
 * inactive. The first variant also writes a record per push from the top down, so used bytes and
 * records grow toward each other; freeing, resizing and measuring find a block by walking those
 * records from the newest. The second frees nothing singly: its space comes back when the whole
 * stack is rewound.
 */
#include "qxStackMemoryPool.h"

#include "qxMemory.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxObject.h"

#include <cstring>

namespace {

// Bit 31 of a size record marks a block that was freed while newer blocks still lay above it; the
// other bits are the bytes to pop, padding included.
constexpr uint32_t kFreedBit = 0x80000000u;

void defaultAlignment(qxMetaField* field)
{
    uint16_t value = 4;
    field->setDefault(&value);
}

// The pool's own alignment acts as a floor, zero becomes 1, and anything else is rounded up to a
// power of two, which the fast stack's mask arithmetic depends on. A request of 12 with a minimum
// of 4 gives 12; __builtin_clzll(12) is 60, so the result is 1 << 4, or 16.
uint64_t effectiveAlignment(uint64_t requested, uint16_t minimum)
{
    uint64_t a = requested > minimum ? requested : minimum;
    if (a == 0)
        a = 1;
    if (a & (a - 1))
        a = uint64_t(1) << (64 - __builtin_clzll(a));
    return a;
}

// A zeroed block of count x size bytes (at least one) from a stack's push.
template <class Push>
void* pushZeroed(uint64_t count, uint64_t size, Push push)
{
    uint64_t n;
    if (!qxRawPoolProduct(count, size, &n))
        return nullptr;
    // A zero product still pushes one byte, so null from here means failure only.
    if (n == 0)
        n = 1;
    void* block = push(n);
    if (block)
        std::memset(block, 0, n);
    return block;
}

// All the blocks from a stack's push, or none: on a failure the stack is put
// back as it was and every entry is null.
template <class Push, class Restore>
qxResult pushAll(uint16_t count, const uint64_t* sizes, void** blocks, const uint16_t* alignments,
                 uint16_t minimum, Push push, Restore restore)
{
    if (!blocks || !sizes)
        return kFailure;
    for (uint16_t i = 0; i < count; ++i) {
        blocks[i] = push(sizes[i] ? sizes[i] : 1, effectiveAlignment(alignments ? alignments[i] : 0, minimum));
        if (!blocks[i]) {
            // Restoring the saved state drops the blocks already pushed, so the entries filled
            // before the failure point to free space and must be cleared too.
            restore();
            for (uint16_t j = 0; j < count; ++j)
                blocks[j] = nullptr;
            return kFailure;
        }
    }
    return kSuccess;
}

// A stack takes its memory only while inactive.
template <class Pool>
qxResult attachRawMemory(Pool& pool, void* memory, uint64_t size, bool kitMemory)
{
    // Swapping the block under live allocations would leave the stack address pointing into the
    // old memory.
    if (pool._isActive)
        return kFailure;
    pool._rawMemory = memory;
    pool._totalSize = size;
    pool._isKestrinMemory = kitMemory;
    return kSuccess;
}

bool inRawMemory(const void* rawMemory, uint64_t totalSize, const void* address)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t base = reinterpret_cast<uintptr_t>(rawMemory);
    // Comparing the offset with the size avoids forming base plus size, which could wrap; the end
    // address itself is outside.
    return rawMemory && a >= base && a - base < totalSize;
}

// The used part of a stack: from the raw memory up to the stack pointer.
void dumpStack(int unit, int perLine, int addressDigits, void* rawMemory, bool isActive, uintptr_t stackPtr,
               const char* fileName)
{
    uintptr_t base = reinterpret_cast<uintptr_t>(rawMemory);
    qxHexDump(unit, perLine, addressDigits, rawMemory, isActive ? stackPtr - base : 0, fileName);
}

}  // namespace

void qxSetPoolEventTracker(qxEventTracker** field, qxEventTracker* tracker)
{
    // The new tracker is referenced before the old one is released, so setting the same tracker
    // again cannot destroy it in between.
    if (tracker)
        reinterpret_cast<qxObject*>(tracker)->ref();
    qxRelease(reinterpret_cast<qxObject*>(*field));
    *field = tracker;
}

// ---------------------------------------------------------------- stack pool

QX_BEGIN_FIELDS(qxStackMemoryPool)
    QX_FIELD_BY_NAME(_alignment, "qxUnsignedShortMetaField", &defaultAlignment)
    QX_FIELD_BY_NAME(_rawMemory, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_totalSize, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_elementSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_stackPtr, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_nextInt, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_isActive, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_isKestrinMemory, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_eventTracker, "qxObjectRefMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxStackMemoryPool)

qxStackMemoryPool::qxStackMemoryPool()
    : _alignment(4), _rawMemory(nullptr), _totalSize(0), _elementSize(0), _stackPtr(0), _nextInt(0),
      _isActive(false), _isKestrinMemory(false), _eventTracker(nullptr)
{
}

// Records are 32-bit words, so the end is rounded down to a multiple of 4. A block at 0x1000 of
// 103 bytes ends at 0x1067, top is 0x1064 and the first record goes to 0x1060.
uintptr_t qxStackMemoryPool::top() const
{
    return (reinterpret_cast<uintptr_t>(_rawMemory) + _totalSize) & ~uintptr_t(3);
}

qxResult qxStackMemoryPool::setRawMemory(void* memory, uint64_t size, bool kitMemory)
{
    return attachRawMemory(*this, memory, size, kitMemory);
}
bool qxStackMemoryPool::isKestrinMemory() { return _isKestrinMemory; }
void* qxStackMemoryPool::getRawMemory() { return _rawMemory; }
bool qxStackMemoryPool::isAddressRangePool() { return true; }

void qxStackMemoryPool::activate()
{
    if (!_rawMemory || _totalSize < 4)
        return;
    _stackPtr = reinterpret_cast<uintptr_t>(_rawMemory);
    // _nextInt is the slot the next record will take, so the newest record is at _nextInt + 4, and
    // there are no records when _nextInt equals top() - 4.
    _nextInt = top() - 4;
    _isActive = true;
}

// Forgets every block at once by rewinding both addresses; the old bytes stay in memory until
// later pushes overwrite them. The active flag is left alone.
void qxStackMemoryPool::reset()
{
    if (!_rawMemory || _totalSize < 4)
        return;
    _stackPtr = reinterpret_cast<uintptr_t>(_rawMemory);
    _nextInt = top() - 4;
}

void qxStackMemoryPool::deactivate()
{
    reset();
    _isActive = false;
}
bool qxStackMemoryPool::isActive() { return _isActive; }
qxResult qxStackMemoryPool::setSize(uint64_t) { return kFailure; }
uint64_t qxStackMemoryPool::getSize() { return _totalSize; }
// Only later pushes are affected: the value is the floor given to effectiveAlignment, which rounds
// it to a power of two at each use.
qxResult qxStackMemoryPool::setAlignment(uint16_t alignment)
{
    _alignment = alignment;
    return kSuccess;
}
uint16_t qxStackMemoryPool::getAlignment() { return _alignment; }
qxResult qxStackMemoryPool::setElementSize(uint64_t size)
{
    if (size > 0xFFFFFFFFu)
        return kFailure;
    _elementSize = uint32_t(size);
    return kSuccess;
}
uint64_t qxStackMemoryPool::getElementSize() { return _elementSize; }
qxResult qxStackMemoryPool::setMaxSize(uint64_t) { return kFailure; }
uint64_t qxStackMemoryPool::getMaxSize() { return _totalSize; }

uint64_t qxStackMemoryPool::getFreeBytes()
{
    return _isActive && _nextInt > _stackPtr ? _nextInt - _stackPtr : 0;
}
uint64_t qxStackMemoryPool::getLargestFreeBlock() { return getFreeBytes(); }
uint64_t qxStackMemoryPool::getAllocatedBytes()
{
    return _isActive ? _stackPtr - reinterpret_cast<uintptr_t>(_rawMemory) : 0;
}
uint64_t qxStackMemoryPool::getAllocatedBytesWithOverhead() { return _isActive ? _totalSize - getLargestFreeBlock() : 0; }

// The gap is tested as a signed distance: after the last record the slot can
// lie below the stack pointer, and an unsigned gap would then wrap.
char* qxStackMemoryPool::push(uint64_t n, uint64_t a)
{
    // Requests above 0x7FFFFFFF are refused because bit 31 of the record is the freed mark.
    if (!_isActive || n > 0x7FFFFFFFu)
        return nullptr;
    // With _stackPtr at 0x1006, a = 8 and n = 10, pad is 2 and the block starts at 0x1008. The
    // record stores 12, padding included, so that popping it brings _stackPtr back to exactly
    // 0x1006.
    uint64_t pad = (a - (_stackPtr % a)) % a;
    if (_nextInt < _stackPtr || _nextInt - _stackPtr < pad + n)
        return nullptr;
    char* block = reinterpret_cast<char*>(_stackPtr + pad);
    _stackPtr += pad + n;
    *recordAt(_nextInt) = uint32_t(pad + n);
    _nextInt -= 4;
    return block;
}

void* qxStackMemoryPool::mallocElement() { return _elementSize ? push(_elementSize, effectiveAlignment(0, _alignment)) : nullptr; }
void* qxStackMemoryPool::malloc(uint64_t size) { return size ? push(size, effectiveAlignment(0, _alignment)) : nullptr; }
void* qxStackMemoryPool::mallocAligned(uint64_t size, uint16_t alignment)
{
    return push(size ? size : 1, effectiveAlignment(alignment, _alignment));
}
void* qxStackMemoryPool::calloc(uint64_t count, uint64_t size) { return callocAligned(count, size, _alignment); }
void* qxStackMemoryPool::callocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    return pushZeroed(count, size, [&](uint64_t n) { return push(n, effectiveAlignment(alignment, _alignment)); });
}

void* qxStackMemoryPool::realloc(void* block, uint64_t size) { return reallocAligned(block, size, _alignment); }
void* qxStackMemoryPool::reallocAligned(void* block, uint64_t size, uint16_t alignment)
{
    // The new block is pushed while the old one is still in place, so a failed push returns null
    // and leaves the old block intact. With size 0 nothing is pushed, the old block is freed and
    // null is returned.
    void* moved = size ? push(size, effectiveAlignment(alignment, _alignment)) : nullptr;
    if (!block)
        return moved;
    if (moved) {
        uint64_t old = getMemorySize(block);
        std::memcpy(moved, block, old < size ? old : size);
    }
    // After a successful push the old block lies below the new one, so free can only mark it; its
    // bytes come back when everything above has been popped.
    if (moved || size == 0)
        free(block);
    return moved;
}

qxResult qxStackMemoryPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    return mallocMultipleAligned(count, sizes, blocks, nullptr);
}

qxResult qxStackMemoryPool::mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,
                                                  const uint16_t* alignments)
{
    // Both addresses are saved, since each push moves both; putting them back also discards the
    // records written so far.
    uintptr_t savedPtr = _stackPtr, savedNext = _nextInt;
    return pushAll(
        count, sizes, blocks, alignments, _alignment, [&](uint64_t n, uint64_t a) { return push(n, a); },
        [&] {
            _stackPtr = savedPtr;
            _nextInt = savedNext;
        });
}

// Pops freed-but-kept records from the newest down.
void qxStackMemoryPool::popMarked()
{
    uintptr_t top4 = top() - 4;
    while (_nextInt < top4) {
        uint32_t r = *recordAt(_nextInt + 4);
        if (!(r & kFreedBit))
            break;
        _stackPtr -= r & ~kFreedBit;
        _nextInt += 4;
    }
}

void qxStackMemoryPool::free(void* block)
{
    uintptr_t b = reinterpret_cast<uintptr_t>(block);
    uintptr_t base = reinterpret_cast<uintptr_t>(_rawMemory);
    if (!block || !_isActive || b < base || b >= _stackPtr)
        return;
    uintptr_t top4 = top() - 4;
    if (_nextInt >= top4)
        return;  // no record
    uint32_t newest = *recordAt(_nextInt + 4) & ~kFreedBit;
    uintptr_t start = _stackPtr - newest;
    // Any address within the newest record pops it, and the marked run beneath goes with it. With
    // blocks of 16, 8 and 4 bytes and no padding, freeing the 8 only marks its record; freeing the
    // 4 then pops 4 and 8 and leaves 16 bytes in use.
    if (b >= start) {
        _stackPtr = start;
        _nextInt += 4;
        popMarked();
        return;
    }
    // An older block is found by subtracting record sizes from _stackPtr: the first record whose
    // start is at or below the address holds it. It is only marked, as the blocks above it cannot
    // move. The cost grows with the number of newer records.
    for (uintptr_t slot = _nextInt + 4; slot <= top4; slot += 4) {
        uint32_t r = *recordAt(slot);
        uintptr_t s = (slot == _nextInt + 4 ? _stackPtr : start) - (r & ~kFreedBit);
        start = s;
        if (s <= b) {
            *recordAt(slot) = r | kFreedBit;
            return;
        }
    }
}

// Reads only the last entry and the count, so the array must name blocks pushed one after another
// with the last one newest, as mallocMultiple leaves them. A null last entry or a zero count frees
// nothing.
void qxStackMemoryPool::freeMultiple(uint16_t count, void** blocks)
{
    if (!blocks || count == 0 || !blocks[count - 1] || !_isActive)
        return;
    uintptr_t b = reinterpret_cast<uintptr_t>(blocks[count - 1]);
    uintptr_t top4 = top() - 4;
    if (_nextInt >= top4)
        return;
    uint32_t newest = *recordAt(_nextInt + 4) & ~kFreedBit;
    if (b >= _stackPtr - newest) {
        for (uint16_t i = 0; i < count && _nextInt < top4; ++i) {
            _stackPtr -= *recordAt(_nextInt + 4) & ~kFreedBit;
            _nextInt += 4;
        }
        popMarked();
        return;
    }
    uintptr_t start = _stackPtr;
    for (uintptr_t slot = _nextInt + 4; slot <= top4; slot += 4) {
        uint32_t r = *recordAt(slot);
        start -= r & ~kFreedBit;
        if (start <= b) {
            // Higher slots hold older records, so stepping up from the last block's record marks
            // the earlier members of the group; they are popped once the newer blocks are gone.
            for (uint16_t i = 0; i < count && slot <= top4; ++i, slot += 4)
                *recordAt(slot) |= kFreedBit;
            return;
        }
    }
}

bool qxStackMemoryPool::canFree() { return true; }

// Gives the bytes from the address to the end of its record, so a block's own address yields the
// size it was pushed with, without the padding before it. An address 4 bytes into a 16-byte block
// gives 12. The freed mark is masked off, so a marked block still reports its size.
uint64_t qxStackMemoryPool::getMemorySize(const void* block)
{
    uintptr_t b = reinterpret_cast<uintptr_t>(block);
    if (!block || !_isActive || b >= _stackPtr || b < reinterpret_cast<uintptr_t>(_rawMemory))
        return 0;
    uintptr_t top4 = top() - 4;
    uintptr_t end = _stackPtr;
    for (uintptr_t slot = _nextInt + 4; slot <= top4; slot += 4) {
        uint32_t r = *recordAt(slot) & ~kFreedBit;
        uintptr_t start = end - r;
        if (start <= b)
            return end - b;
        end = start;
    }
    return 0;
}

bool qxStackMemoryPool::ownsMemory(const void* address) { return inRawMemory(_rawMemory, _totalSize, address); }

void qxStackMemoryPool::dump(int unit, int perLine, int addressDigits, const char* fileName)
{
    dumpStack(unit, perLine, addressDigits, _rawMemory, _isActive, _stackPtr, fileName);
}

qxEventTracker* qxStackMemoryPool::getEventTracker() { return _eventTracker; }
void qxStackMemoryPool::setEventTracker(qxEventTracker* tracker) { qxSetPoolEventTracker(&_eventTracker, tracker); }

// ----------------------------------------------------------- fast-stack pool

QX_BEGIN_FIELDS(qxFastStackMemoryPool)
    QX_FIELD_BY_NAME(_alignment, "qxUnsignedShortMetaField", &defaultAlignment)
    QX_FIELD_BY_NAME(_rawMemory, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_totalSize, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_elementSize, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_stackPtr, "qxUnsignedLongMetaField", nullptr)
    QX_FIELD_BY_NAME(_isActive, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_isKestrinMemory, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_eventTracker, "qxObjectRefMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxFastStackMemoryPool)

qxFastStackMemoryPool::qxFastStackMemoryPool()
    : _alignment(4), _rawMemory(nullptr), _totalSize(0), _elementSize(0), _stackPtr(0), _isActive(false),
      _isKestrinMemory(false), _eventTracker(nullptr)
{
}

qxResult qxFastStackMemoryPool::setRawMemory(void* memory, uint64_t size, bool kitMemory)
{
    return attachRawMemory(*this, memory, size, kitMemory);
}
bool qxFastStackMemoryPool::isKestrinMemory() { return _isKestrinMemory; }
void* qxFastStackMemoryPool::getRawMemory() { return _rawMemory; }
bool qxFastStackMemoryPool::isAddressRangePool() { return true; }
void qxFastStackMemoryPool::activate()
{
    _isActive = true;
    _stackPtr = reinterpret_cast<uintptr_t>(_rawMemory);
}
void qxFastStackMemoryPool::reset() { _stackPtr = reinterpret_cast<uintptr_t>(_rawMemory); }
void qxFastStackMemoryPool::deactivate()
{
    reset();
    _isActive = false;
}
bool qxFastStackMemoryPool::isActive() { return _isActive; }
// Unlike the stack pool this one keeps nothing at the top, so the end can change while it is
// inactive; the size must fit the attached raw block.
qxResult qxFastStackMemoryPool::setSize(uint64_t size)
{
    if (_isActive)
        return kFailure;
    _totalSize = size;
    return kSuccess;
}
uint64_t qxFastStackMemoryPool::getSize() { return _totalSize; }
qxResult qxFastStackMemoryPool::setAlignment(uint16_t alignment)
{
    _alignment = alignment;
    return kSuccess;
}
uint16_t qxFastStackMemoryPool::getAlignment() { return _alignment; }
qxResult qxFastStackMemoryPool::setElementSize(uint64_t size)
{
    if (size > 0xFFFFFFFFu)
        return kFailure;
    _elementSize = uint32_t(size);
    return kSuccess;
}
uint64_t qxFastStackMemoryPool::getElementSize() { return _elementSize; }
qxResult qxFastStackMemoryPool::setMaxSize(uint64_t) { return kFailure; }
uint64_t qxFastStackMemoryPool::getMaxSize() { return _totalSize; }
uint64_t qxFastStackMemoryPool::getFreeBytes()
{
    uintptr_t end = reinterpret_cast<uintptr_t>(_rawMemory) + _totalSize;
    return _isActive && end > _stackPtr ? end - _stackPtr : 0;
}
uint64_t qxFastStackMemoryPool::getLargestFreeBlock() { return getFreeBytes(); }
uint64_t qxFastStackMemoryPool::getAllocatedBytes()
{
    return _isActive ? _stackPtr - reinterpret_cast<uintptr_t>(_rawMemory) : 0;
}
uint64_t qxFastStackMemoryPool::getAllocatedBytesWithOverhead() { return getAllocatedBytes(); }

char* qxFastStackMemoryPool::push(uint64_t n, uint64_t a)
{
    if (!_isActive)
        return nullptr;
    // Rounds up with a mask, so a must be a power of two: from 0x1005 with a = 8 the block starts
    // at 0x1008, and 16 bytes move _stackPtr to 0x1018.
    uintptr_t p = (_stackPtr + a - 1) & ~uintptr_t(a - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(_rawMemory) + _totalSize;
    // The first test catches a rounding that wrapped past zero; the second must come before the
    // subtraction, which would otherwise wrap to a huge gap.
    if (p < _stackPtr || p > end || end - p < n)
        return nullptr;
    _stackPtr = p + n;
    return reinterpret_cast<char*>(p);
}

void* qxFastStackMemoryPool::mallocElement() { return _elementSize ? push(_elementSize, effectiveAlignment(0, _alignment)) : nullptr; }
void* qxFastStackMemoryPool::malloc(uint64_t size) { return push(size ? size : 1, effectiveAlignment(0, _alignment)); }
void* qxFastStackMemoryPool::mallocAligned(uint64_t size, uint16_t alignment)
{
    return push(size ? size : 1, effectiveAlignment(alignment, _alignment));
}
// A zero count is taken as 1, so calloc(0, 12) gives 12 zeroed bytes, while callocAligned with the
// same count and size gives a single byte from pushZeroed.
void* qxFastStackMemoryPool::calloc(uint64_t count, uint64_t size) { return callocAligned(count ? count : 1, size, _alignment); }
void* qxFastStackMemoryPool::callocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    return pushZeroed(count, size, [&](uint64_t n) { return push(n, effectiveAlignment(alignment, _alignment)); });
}
// An existing block cannot be resized, because its old size is not recorded and the copy length
// would be unknown. Null is returned and the block stays as it was.
void* qxFastStackMemoryPool::realloc(void* block, uint64_t size) { return block ? nullptr : malloc(size); }
void* qxFastStackMemoryPool::reallocAligned(void* block, uint64_t size, uint16_t alignment)
{
    return block ? nullptr : mallocAligned(size, alignment);
}
qxResult qxFastStackMemoryPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    return mallocMultipleAligned(count, sizes, blocks, nullptr);
}
qxResult qxFastStackMemoryPool::mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,
                                                      const uint16_t* alignments)
{
    // One address is the whole stack state here, so restoring it undoes every push of the group.
    uintptr_t saved = _stackPtr;
    return pushAll(
        count, sizes, blocks, alignments, _alignment, [&](uint64_t n, uint64_t a) { return push(n, a); },
        [&] { _stackPtr = saved; });
}
void qxFastStackMemoryPool::freeMultiple(uint16_t, void**) {}
void qxFastStackMemoryPool::free(void*) {}
bool qxFastStackMemoryPool::canFree() { return false; }
// Zero stands for an unknown size, not for an empty block.
uint64_t qxFastStackMemoryPool::getMemorySize(const void*) { return 0; }
bool qxFastStackMemoryPool::ownsMemory(const void* address) { return inRawMemory(_rawMemory, _totalSize, address); }
void qxFastStackMemoryPool::dump(int unit, int perLine, int addressDigits, const char* fileName)
{
    dumpStack(unit, perLine, addressDigits, _rawMemory, _isActive, _stackPtr, fileName);
}
qxEventTracker* qxFastStackMemoryPool::getEventTracker() { return _eventTracker; }
void qxFastStackMemoryPool::setEventTracker(qxEventTracker* tracker) { qxSetPoolEventTracker(&_eventTracker, tracker); }
