// The open-addressed index of the diagnostics tables: a qxIntList of slots,
// -1 for an empty one, probed linearly from the key's slot. Each table keeps
// its own hash, its own entries and its own way of entering them again.
#pragma once

#include <cstdint>

#include "qxDataList.h"
#include "qxMetaField.h"
#include "qxTypedMetaFields.h"

class qxMemoryPool;

// Configures an index field: a plain list of ints, made only when needed.
inline void qxOptionalHashIndexField(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxIntList::getMetaObject();
}

// Slots held; 0 without an index.
inline int qxHashIndexSize(const qxIntList* index) { return index ? index->_count : 0; }

// Gives the index `capacity` empty slots (less than 0 counts as 0) and
// records the size in `hashCapacity`. False when there is nothing to enter:
// no slots asked for, or no memory for them (the size then recorded as 0
// when the list could not grow).
inline bool qxResetHashIndex(qxIntList*& index, int32_t& hashCapacity, int capacity, qxMemoryPool* pool)
{
    if (capacity < 0)
        capacity = 0;
    hashCapacity = capacity;
    if (capacity == 0) {
        if (index)
            index->setCount(0);
        return false;
    }
    if (!index) {
        index = qxIntList::instantiateFromPool(pool);
        if (!index)
            return false;
    }
    if (index->setCount(capacity) != kSuccess) {
        index->setCount(0);
        hashCapacity = 0;
        return false;
    }
    for (int i = 0; i < capacity; ++i)
        index->set(i, -1);
    return true;
}

// Puts `value` in the first empty slot from `slot` on. False, entering
// nothing, when that takes half the slots: the index is then too full and
// its table grows it.
inline bool qxPlaceInHashIndex(qxIntList* index, unsigned slot, int value)
{
    int size = qxHashIndexSize(index);
    for (int probes = 0;; ++probes) {
        if (probes >= size / 2)
            return false;
        if (index->get(int(slot)) == -1) {
            index->set(int(slot), value);
            return true;
        }
        slot = (slot + 1) % unsigned(size);
    }
}

// The first value from `slot` on, up to the next empty slot, that `matches`;
// -1 when none does.
template <class Matches>
int qxProbeHashIndex(const qxIntList* index, unsigned slot, Matches matches)
{
    int size = qxHashIndexSize(index);
    for (int probes = 0; probes < size; ++probes) {
        int value = index->get(int(slot));
        if (value == -1)
            return -1;
        if (matches(value))
            return value;
        slot = (slot + 1) % unsigned(size);
    }
    return -1;
}
