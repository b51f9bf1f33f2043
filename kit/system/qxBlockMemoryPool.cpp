/*
 * Hands out pieces of one fixed block of memory and keeps the bookkeeping in a separate list of
 * run descriptors. A block given to setRawMemory becomes usable on activate, which describes it as
 * one free run. Allocations go through reallocAligned, which scores the free runs and has place
 * split the chosen one; free uses findRun to turn an address into a run index and freeRun to merge
 * that run with its neighbours. The descriptors tile the block in address order, so a run's
 * address is the block's start plus the lengths before it.
 */
#include "qxBlockMemoryPool.h"

#include "qxDataList.h"
#include "qxMemory.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

#include <climits>
#include <cstring>

namespace {

// One word holds both facts about a run: 0x80000010 is 16 bytes in use, 0x00000010 is 16 bytes
// free. Free descriptors can be added as plain words because their top bit is clear.
constexpr uint32_t kUsedBit = 0x80000000u;
constexpr uint32_t kLengthMask = 0x7FFFFFFFu;

// The local whose address goes to setDefault is as wide as the field: 16 bits here, 32 in
// defaultElementSize. The constructor repeats both values of 4, so change them together.
void defaultAlignment(qxMetaField* field)
{
    uint16_t value = 4;
    field->setDefault(&value);
}
void defaultElementSize(qxMetaField* field)
{
    uint32_t value = 4;
    field->setDefault(&value);
}

}  // namespace

QX_BEGIN_FIELDS(qxBlockMemoryPool)
    QX_FIELD_BY_NAME(_size, "qxUnsignedIntMetaField", nullptr)
    QX_FIELD_BY_NAME(_block, "qxRawRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_descriptors, "qxObjectRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_defaultAlignment, "qxUnsignedShortMetaField", &defaultAlignment)
    QX_FIELD_BY_NAME(_isKestrin, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_isActive, "qxBoolMetaField", nullptr)
    QX_FIELD_BY_NAME(_elementSize, "qxUnsignedIntMetaField", &defaultElementSize)
    QX_FIELD_BY_NAME(_eventTracker, "qxObjectRefMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxBlockMemoryPool)

qxBlockMemoryPool::qxBlockMemoryPool()
    : _size(0), _block(nullptr), _descriptors(nullptr), _defaultAlignment(4), _isKestrin(false), _isActive(false),
      _elementSize(4), _eventTracker(nullptr)
{
}

void qxBlockMemoryPool::afterFieldsConstructed(bool newObject)
{
    qxMemoryPool::afterFieldsConstructed(newObject);
    ensureDescriptors();
}

void qxBlockMemoryPool::beforeFieldsDestroyed()
{
    qxMemoryPool::beforeFieldsDestroyed();
}

// The list is a kit object: it needs the meta system, so a pool built
// without it makes its list on first use.
bool qxBlockMemoryPool::ensureDescriptors()
{
    if (_descriptors)
        return true;
    if (!qxIsCoreRegistered())
        return false;
    // The list is made in the pool getMemoryPool answers, or else in the default pool, and not in
    // the managed block.
    qxMemoryPool* home = getMemoryPool();
    _descriptors = qxMemoryDescriptorList::instantiateFromPool(home ? home : qxGetDefaultMemoryPool());
    return _descriptors != nullptr;
}

int qxBlockMemoryPool::getDescriptorCount() const { return _descriptors ? _descriptors->getCount() : 0; }
uint32_t qxBlockMemoryPool::getDescriptor(int index) const
{
    // The 0 for a bad index cannot be mistaken for a run, since runs of length 0 are not stored.
    return _descriptors && index >= 0 && index < _descriptors->getCount() ? _descriptors->get(index) : 0;
}

// Refused while active, because the descriptors still describe the old block; call deactivate
// first. The new block gets its descriptors on the next activate.
qxResult qxBlockMemoryPool::setRawMemory(void* memory, uint64_t size, bool kitMemory)
{
    if (_isActive)
        return kFailure;
    // A run length holds 31 bits.
    if (size > kLengthMask)
        return kFailure;
    _block = memory;
    _size = uint32_t(size);
    _isKestrin = kitMemory;
    return kSuccess;
}
bool qxBlockMemoryPool::isKestrinMemory() { return _isKestrin; }
void* qxBlockMemoryPool::getRawMemory() { return _block; }
bool qxBlockMemoryPool::isAddressRangePool() { return true; }

// Starts with a single free run over the whole block; the bare size is a valid free descriptor
// because setRawMemory keeps it within 31 bits. A size of 0 leaves the list empty, so allocations
// find no run and return null.
void qxBlockMemoryPool::activate()
{
    if (_isActive || !ensureDescriptors())
        return;
    _descriptors->resize(0, 4);
    if (_size)
        _descriptors->append(_size);
    _isActive = true;
}

void qxBlockMemoryPool::deactivate()
{
    if (_descriptors)
        _descriptors->resize(0, 4);
    _isActive = false;
}

// Forgets the runs without touching the bytes of the block. Pointers handed out earlier must not
// be used or freed afterwards, since a new run may start at the same address. An inactive pool
// comes out of this active.
void qxBlockMemoryPool::reset()
{
    deactivate();
    activate();
}

bool qxBlockMemoryPool::isActive() { return _isActive; }
qxResult qxBlockMemoryPool::setSize(uint64_t) { return kFailure; }
qxResult qxBlockMemoryPool::setMaxSize(uint64_t) { return kFailure; }
qxResult qxBlockMemoryPool::setLocking(bool) { return kFailure; }
uint64_t qxBlockMemoryPool::getSize() { return 0; }
uint64_t qxBlockMemoryPool::getMaxSize() { return _size; }
qxResult qxBlockMemoryPool::setAlignment(uint16_t alignment)
{
    // Values under 4, 0 included, become 4. A power of two is not required, since reallocAligned
    // pads with a remainder and not with a bit mask.
    _defaultAlignment = alignment < 4 ? 4 : alignment;
    return kSuccess;
}
uint16_t qxBlockMemoryPool::getAlignment() { return _defaultAlignment; }
qxResult qxBlockMemoryPool::setElementSize(uint64_t size)
{
    if (size > kLengthMask)
        return kFailure;
    _elementSize = uint32_t(size);
    return kSuccess;
}
uint64_t qxBlockMemoryPool::getElementSize() { return _elementSize; }

// The lengths of the used (or the free) runs, each with perRun bytes added.
uint64_t qxBlockMemoryPool::sumRuns(bool used, uint64_t perRun) const
{
    uint64_t sum = 0;
    for (int i = 0; i < getDescriptorCount(); ++i) {
        uint32_t d = _descriptors->get(i);
        // The bool cast turns the masked bit into true or false before the comparison. Used runs
        // of 16 and 24 bytes sum to 40, or to 48 when perRun is 4.
        if (bool(d & kUsedBit) == used)
            sum += (d & kLengthMask) + perRun;
    }
    return sum;
}
uint64_t qxBlockMemoryPool::getFreeBytes() { return sumRuns(false, 0); }
uint64_t qxBlockMemoryPool::getAllocatedBytes() { return sumRuns(true, 0); }
uint64_t qxBlockMemoryPool::getAllocatedBytesWithOverhead() { return sumRuns(true, 4); }
// An upper bound for one request: the padding an alignment needs can make even this run too short.
uint64_t qxBlockMemoryPool::getLargestFreeBlock()
{
    uint64_t best = 0;
    for (int i = 0; i < getDescriptorCount(); ++i) {
        uint32_t d = _descriptors->get(i);
        if (!(d & kUsedBit) && (d & kLengthMask) > best)
            best = d & kLengthMask;
    }
    return best;
}

void* qxBlockMemoryPool::mallocElement() { return malloc(_elementSize); }
void* qxBlockMemoryPool::malloc(uint64_t size) { return reallocAligned(nullptr, size, _defaultAlignment); }
void* qxBlockMemoryPool::realloc(void* block, uint64_t size) { return reallocAligned(block, size, _defaultAlignment); }
void* qxBlockMemoryPool::calloc(uint64_t count, uint64_t size) { return callocAligned(count, size, _defaultAlignment); }
void* qxBlockMemoryPool::mallocAligned(uint64_t size, uint16_t alignment) { return reallocAligned(nullptr, size, alignment); }
void* qxBlockMemoryPool::callocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    uint64_t n;
    if (!qxRawPoolProduct(count, size, &n))
        return nullptr;
    void* block = mallocAligned(n, alignment);
    // The pool does not clear memory, so a reused run still holds its former bytes until this
    // memset.
    if (block)
        std::memset(block, 0, n);
    return block;
}

// Walks the runs from the start of the block and matches run starts alone. With runs of 16, 32 and
// 8 bytes the starts are at offsets 0, 16 and 48, so offset 20 answers -1. The run found may be
// free, so callers that need a used one test the bit themselves.
int qxBlockMemoryPool::findRun(const void* address, uintptr_t* start) const
{
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t s = reinterpret_cast<uintptr_t>(_block);
    for (int i = 0; i < getDescriptorCount(); ++i) {
        if (s == a) {
            if (start)
                *start = s;
            return i;
        }
        // Starts only grow along the list, so once past the address there is nothing left to
        // match.
        if (s > a)
            break;
        s += _descriptors->get(i) & kLengthMask;
    }
    return -1;
}

// Frees run i and merges it with free neighbours; answers the merged run's index.
int qxBlockMemoryPool::freeRun(int i)
{
    _descriptors->set(i, _descriptors->get(i) & kLengthMask);
    if (i > 0 && !(_descriptors->get(i - 1) & kUsedBit)) {
        // Both words have bit 31 clear here, so adding them adds the lengths. The earlier run
        // absorbs this one, and the index steps back to follow it.
        _descriptors->set(i - 1, _descriptors->get(i - 1) + _descriptors->get(i));
        _descriptors->removeElement(i, 4);
        --i;
    }
    while (i + 1 < _descriptors->getCount() && !(_descriptors->get(i + 1) & kUsedBit)) {
        _descriptors->set(i, _descriptors->get(i) + _descriptors->get(i + 1));
        _descriptors->removeElement(i + 1, 4);
    }
    return i;
}

// Splits free run i into up to three: pos bytes free, n bytes used, the rest free. A run of 100
// with pos 2 and n 10 becomes 2, 10 in use, 88. The caller guarantees that pos + n fits in the
// run; empty pieces are left out, which keeps zero lengths out of the list.
void qxBlockMemoryPool::place(int i, uint64_t pos, uint64_t n)
{
    uint32_t length = _descriptors->get(i) & kLengthMask;
    if (pos > 0) {
        uint32_t before = uint32_t(pos);
        _descriptors->insert(i, before);
        ++i;
    }
    _descriptors->set(i, uint32_t(n) | kUsedBit);
    uint64_t after = length - pos - n;
    if (after)
        _descriptors->insert(i + 1, uint32_t(after));
}

// Serves malloc and realloc alike: a null block means a new allocation. On failure a null comes
// back and an existing block stays allocated with its contents, except that a size of 0 frees it.
void* qxBlockMemoryPool::reallocAligned(void* block, uint64_t n, uint16_t alignment)
{
    if (!_isActive || !_descriptors)
        return nullptr;
    int oldIndex = -1;
    uint32_t oldLength = 0;
    uintptr_t oldStart = 0;
    if (block) {
        oldIndex = findRun(block, &oldStart);
        // The block must be the exact start of a used run; otherwise the list is left untouched.
        if (oldIndex < 0 || !(_descriptors->get(oldIndex) & kUsedBit))
            return nullptr;
        oldLength = _descriptors->get(oldIndex) & kLengthMask;
    }
    // Tested before the old run is freed, so an oversized request leaves the block as it was. It
    // also keeps n + l below from overflowing.
    if (n > kLengthMask)
        return nullptr;
    // The descriptors as they were, to put back when nothing fits.
    int savedCount = getDescriptorCount();
    uint32_t* saved = nullptr;
    if (block) {
        saved = static_cast<uint32_t*>(qxMalloc(uint64_t(savedCount) * 4));
        if (!saved)
            return nullptr;
        std::memcpy(saved, _descriptors->data(), size_t(savedCount) * 4);
        // Freeing first lets the block grow into its own space: a used run of 16 followed by a
        // free one of 32 merges to 48, enough for a request of 40. The bytes stay in place,
        // because descriptors are kept outside the block.
        freeRun(oldIndex);
    }
    if (n == 0) {
        qxFree(saved);
        return nullptr;
    }
    // The larger of the two alignments wins, so a caller cannot ask for less than the pool's
    // default.
    uint64_t h = alignment > _defaultAlignment ? alignment : _defaultAlignment;
    if (h == 0)
        h = 1;
    int64_t best = INT64_MAX;
    int bestIndex = -1;
    uint64_t bestOffset = 0;
    uintptr_t p = reinterpret_cast<uintptr_t>(_block);
    for (int i = 0; i < getDescriptorCount(); ++i) {
        uint32_t d = _descriptors->get(i);
        uint64_t f = d & kLengthMask;
        if (!(d & kUsedBit)) {
            // Padding that brings the run's start up to a multiple of h: with p % h at 2 and h at
            // 4, l is 2.
            uint64_t l = (h - (p % h)) % h;
            if (f >= n + l) {
                // The score is the square of the run's length less the squares of the free pieces
                // left over; the lowest wins, which favours keeping large pieces whole. For f 100,
                // n 10, h 4 and l 2, the front leaves 2 and 88 and scores 10000 - 4 - 7744 = 2252;
                // the back leaves 90 and 0 and scores 1900, so the back is taken.
                int64_t ff = int64_t(f) * int64_t(f);
                uint64_t frontAfter = f - n - l;
                int64_t front = ff - int64_t(l * l) - int64_t(frontAfter * frontAfter);
                uint64_t backAfter = (f - l - n) % h;
                // The offset stays aligned, because it differs from l by a multiple of h.
                uint64_t backOffset = f - n - backAfter;
                int64_t back = ff - int64_t(backOffset * backOffset) - int64_t(backAfter * backAfter);
                bool frontBetter = front < best;
                if (frontBetter)
                    best = front;
                // The back has to beat the front strictly, so on a tie the block goes to the front
                // of the run.
                if (back < best) {
                    best = back;
                    bestIndex = i;
                    bestOffset = backOffset;
                } else if (frontBetter) {
                    bestIndex = i;
                    bestOffset = l;
                }
            }
        }
        p += f;
    }
    if (bestIndex < 0) {
        if (saved) {
            // Freeing may have merged runs and shortened the list, so its count is restored before
            // the words are copied back.
            _descriptors->resize(savedCount, 4);
            std::memcpy(_descriptors->data(), saved, size_t(savedCount) * 4);
            qxFree(saved);
        }
        return nullptr;
    }
    qxFree(saved);
    uintptr_t start = reinterpret_cast<uintptr_t>(_block);
    for (int i = 0; i < bestIndex; ++i)
        start += _descriptors->get(i) & kLengthMask;
    place(bestIndex, bestOffset, n);
    void* result = reinterpret_cast<void*>(start + bestOffset);
    // The new run may overlap the old one, hence memmove. The smaller length is copied, so a
    // shrinking block does not write past its new end.
    if (block && result != block)
        std::memmove(result, block, oldLength < n ? oldLength : n);
    return result;
}

qxResult qxBlockMemoryPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    return mallocMultipleAligned(count, sizes, blocks, nullptr);
}

qxResult qxBlockMemoryPool::mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,
                                                  const uint16_t* alignments)
{
    if (!sizes || !blocks)
        return kFailure;
    for (uint16_t i = 0; i < count; ++i) {
        blocks[i] = mallocAligned(sizes[i], alignments ? alignments[i] : _defaultAlignment);
        // A size of 0 also yields null and so fails the whole call. The blocks made so far are
        // freed, and the full array is nulled so that no stale pointer is left in it.
        if (!blocks[i]) {
            freeMultiple(i, blocks);
            for (uint16_t j = 0; j < count; ++j)
                blocks[j] = nullptr;
            return kFailure;
        }
    }
    return kSuccess;
}

void qxBlockMemoryPool::freeMultiple(uint16_t count, void** blocks)
{
    for (uint16_t i = 0; blocks && i < count; ++i)
        free(blocks[i]);
}

void qxBlockMemoryPool::free(void* block)
{
    if (!block || !_isActive)
        return;
    int i = findRun(block, nullptr);
    // An address that starts no used run is ignored, so a second free of a block whose run is
    // still free does nothing.
    if (i >= 0 && (_descriptors->get(i) & kUsedBit))
        freeRun(i);
}

bool qxBlockMemoryPool::canFree() { return true; }

uint64_t qxBlockMemoryPool::getMemorySize(const void* block)
{
    int i = findRun(block, nullptr);
    return i >= 0 ? _descriptors->get(i) & kLengthMask : 0;
}

bool qxBlockMemoryPool::ownsMemory(const void* address) { return address && findRun(address, nullptr) >= 0; }
void qxBlockMemoryPool::dump(int, int, int, const char*) {}
qxEventTracker* qxBlockMemoryPool::getEventTracker() { return _eventTracker; }
void qxBlockMemoryPool::setEventTracker(qxEventTracker* tracker) { qxSetPoolEventTracker(&_eventTracker, tracker); }
