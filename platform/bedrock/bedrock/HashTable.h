#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ku {

// Buckets of element pointers chosen by a caller-supplied hash.
class HashTableBase {
public:
    explicit HashTableBase(uint32_t bucketCount)
        : _buckets(bucketCount ? bucketCount : 1) {}

    uint32_t bucketCount() const { return static_cast<uint32_t>(_buckets.size()); }

    // False when the element is already in its bucket.
    bool insertElem(uint32_t hash, void* elem)
    {
        auto& b = bucket(hash);
        for (void* e : b)
            if (e == elem)
                return false;
        b.push_back(elem);
        return true;
    }

    // False when the element is not in its bucket.
    bool removeElem(uint32_t hash, void* elem)
    {
        auto& b = bucket(hash);
        for (size_t i = 0; i < b.size(); ++i) {
            if (b[i] == elem) {
                b.erase(b.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    }

    void clear()
    {
        for (auto& b : _buckets)
            b.clear();
    }

protected:
    std::vector<void*>& bucket(uint32_t hash) { return _buckets[hash % _buckets.size()]; }
    const std::vector<void*>& bucket(uint32_t hash) const { return _buckets[hash % _buckets.size()]; }

private:
    std::vector<std::vector<void*>> _buckets;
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
        const uint32_t h = Traits::hash(k);
        for (void* e : bucket(h)) {
            T* t = static_cast<T*>(e);
            if (Traits::equal(Traits::key(*t), k))
                return t;
        }
        return nullptr;
    }

    bool insert(T* t) { return insertElem(Traits::hash(Traits::key(*t)), t); }
    bool remove(T* t) { return removeElem(Traits::hash(Traits::key(*t)), t); }
};

} // namespace ku
