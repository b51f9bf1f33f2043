#include "bedrock/HashTable.h"

#include <new>

namespace ku {

namespace {

constexpr uint32_t kMinBits = 4;
constexpr uint32_t kMaxBits = 31;

uint32_t bitsFor(uint32_t count)
{
    uint32_t bits = kMinBits;
    while (bits < kMaxBits && (uint32_t(1) << bits) < count)
        ++bits;
    return bits;
}

} // namespace

HashTableBase::HashTableBase(uint32_t bucketCount)
{
    uint32_t bits = bitsFor(bucketCount);
    // A table too large for memory starts smaller and grows as it fills.
    while (!(_slots = new (std::nothrow) Slot[size_t(1) << bits]()) && bits > kMinBits)
        --bits;
    if (!_slots)
        throw std::bad_alloc();
    _mask = (uint32_t(1) << bits) - 1;
    _shift = 32 - bits;
}

HashTableBase::~HashTableBase()
{
    delete[] _slots;
}

void HashTableBase::place(uint32_t hash, void* elem)
{
    uint32_t i = home(hash);
    while (_slots[i].elem)
        i = (i + 1) & _mask;
    _slots[i] = Slot{hash, elem};
    ++_count;
}

bool HashTableBase::grow()
{
    const uint32_t bits = 32 - _shift;
    if (bits >= kMaxBits)
        return false;
    Slot* grown = new (std::nothrow) Slot[size_t(2) << bits]();
    if (!grown)
        return false;
    Slot* old = _slots;
    const uint32_t oldSize = _mask + 1;
    _slots = grown;
    _mask = (_mask << 1) | 1;
    _shift -= 1;
    _count = 0;
    for (uint32_t i = 0; i < oldSize; ++i)
        if (old[i].elem)
            place(old[i].hash, old[i].elem);
    delete[] old;
    return true;
}

bool HashTableBase::insertElem(uint32_t hash, void* elem)
{
    if (!elem)
        return false;
    for (uint32_t i = home(hash); _slots[i].elem; i = (i + 1) & _mask)
        if (_slots[i].elem == elem)
            return false;
    // At most three quarters full, so runs stay short; a table that cannot
    // grow still keeps one slot empty, which ends every lookup.
    const uint64_t size = uint64_t(_mask) + 1;
    if (uint64_t(_count + 1) * 4 > size * 3 && !grow() && uint64_t(_count) + 1 >= size)
        return false;
    place(hash, elem);
    return true;
}

bool HashTableBase::removeElem(uint32_t hash, void* elem)
{
    if (!elem)
        return false;
    uint32_t i = home(hash);
    while (_slots[i].elem != elem) {
        if (!_slots[i].elem)
            return false;
        i = (i + 1) & _mask;
    }
    // Close the gap: pull back each later element of the run whose home does
    // not lie between the gap and itself, so no lookup stops short at it.
    for (uint32_t j = (i + 1) & _mask; _slots[j].elem; j = (j + 1) & _mask) {
        const uint32_t h = home(_slots[j].hash);
        if (((j - h) & _mask) >= ((j - i) & _mask)) {
            _slots[i] = _slots[j];
            i = j;
        }
    }
    _slots[i] = Slot{0, nullptr};
    --_count;
    return true;
}

void HashTableBase::clear()
{
    for (uint32_t i = 0; i <= _mask; ++i)
        _slots[i] = Slot{0, nullptr};
    _count = 0;
}

uint32_t HashTableBase::longestRun() const
{
    uint32_t longest = 0;
    for (uint32_t i = 0; i <= _mask; ++i)
        if (_slots[i].elem) {
            const uint32_t run = ((i - home(_slots[i].hash)) & _mask) + 1;
            longest = run > longest ? run : longest;
        }
    return longest;
}

} // namespace ku
