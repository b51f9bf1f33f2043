#pragma once

#include "bedrock/Export.h"

#include <cstddef>
#include <cstdint>

namespace ku {

// Element pointers in open addressing by a caller-supplied 32-bit hash; the
// table grows with its elements so runs stay short. Every operation is the
// caller's to serialise.
class BEDROCK_API HashTableBase {
public:
    // bucketCount: the starting size (rounded up to a power of two).
    explicit HashTableBase(uint32_t bucketCount);
    ~HashTableBase();
    HashTableBase(const HashTableBase&) = delete;
    HashTableBase& operator=(const HashTableBase&) = delete;

    uint32_t bucketCount() const { return _mask + 1; }
    uint32_t size() const { return _count; }

    // False when the element is already in the table, or when the table is
    // full and cannot grow.
    bool insertElem(uint32_t hash, void* elem);
    // False when the element is not in the table.
    bool removeElem(uint32_t hash, void* elem);
    void clear();
    // The most elements one lookup may compare against.
    uint32_t longestRun() const;

protected:
    struct Slot {
        uint32_t hash;
        void* elem; // null: empty
    };
    // Fibonacci hashing: every bit of the hash reaches the slot index.
    uint32_t home(uint32_t hash) const { return static_cast<uint32_t>((hash * 0x9E3779B1u) >> _shift); }

    template <class Match>
    void* findElem(uint32_t hash, Match&& match) const
    {
        for (uint32_t i = home(hash);; i = (i + 1) & _mask) {
            const Slot& s = _slots[i];
            if (!s.elem)
                return nullptr;
            if (s.hash == hash && match(s.elem))
                return s.elem;
        }
    }

private:
    bool grow();
    void place(uint32_t hash, void* elem);

    Slot* _slots = nullptr;
    uint32_t _mask = 0;
    uint32_t _shift = 32;
    uint32_t _count = 0;
};

// A hash table of T; Traits gives the key of an element, its hash and equality:
//   static Key key(const T&); static uint32_t hash(const Key&); static bool equal(const Key&, const Key&);
template <class T, class Traits>
class HashTable : public HashTableBase {
public:
    using HashTableBase::HashTableBase;

    template <class Key>
    T* find(const Key& k) const
    {
        return static_cast<T*>(
            findElem(Traits::hash(k), [&](void* e) { return Traits::equal(Traits::key(*static_cast<T*>(e)), k); }));
    }

    bool insert(T* t) { return insertElem(Traits::hash(Traits::key(*t)), t); }
    bool remove(T* t) { return removeElem(Traits::hash(Traits::key(*t)), t); }
};

} // namespace ku
