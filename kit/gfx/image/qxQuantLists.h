// The image library's containers: doubly linked lists of nodes, nodes with
// a case-blind name, and a hash table of named nodes that also keeps every
// entry in one list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class qxQuantNode {
public:
    virtual ~qxQuantNode() = default;
    // The links of a node in no list.
    static qxQuantNode* unlinkedMarker() { return reinterpret_cast<qxQuantNode*>(uintptr_t(0xABADCAFEu)); }
    bool isLinked() const { return _next != unlinkedMarker(); }
    qxQuantNode* next() const { return isLinked() ? _next : nullptr; }
    qxQuantNode* previous() const { return isLinked() ? _previous : nullptr; }

private:
    friend class qxQuantList;
    qxQuantNode* _next = unlinkedMarker();
    qxQuantNode* _previous = unlinkedMarker();
};

class qxQuantList {
public:
    qxQuantList() = default;
    qxQuantList(const qxQuantList&) = delete;
    qxQuantList& operator=(const qxQuantList&) = delete;
    // The nodes still in the list are deleted with it.
    ~qxQuantList() { deleteAll(); }

    // A node already in a list is refused (false).
    bool insertHead(qxQuantNode* node);
    // After `after`, which must be in this list (else false).
    bool insertAfter(qxQuantNode* after, qxQuantNode* node);
    // False for a node not in this list.
    bool unlink(qxQuantNode* node);
    // Unlinked and handed to the caller; null when empty.
    qxQuantNode* takeHead();
    qxQuantNode* takeTail();
    bool contains(const qxQuantNode* node) const { return indexOf(node) >= 0; }
    // Position from the head, or -1.
    int indexOf(const qxQuantNode* node) const;
    // Null past the end.
    qxQuantNode* nth(int n) const;
    void deleteAll();
    // Passes in alternating directions until one swaps nothing; less(a, b)
    // says a goes before b. Equal nodes keep their order.
    template <class Less>
    void sort(Less less);

    qxQuantNode* head() const { return _head; }
    qxQuantNode* tail() const { return _tail; }
    int count() const { return _count; }

private:
    void swapWithNext(qxQuantNode* node);
    qxQuantNode* _head = nullptr;
    qxQuantNode* _tail = nullptr;
    int _count = 0;
};

template <class Less>
void qxQuantList::sort(Less less)
{
    if (_count < 2)
        return;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (qxQuantNode* n = _head; n && n->_next;) {
            if (less(*n->_next, *n)) {
                swapWithNext(n);
                swapped = true;
            } else {
                n = n->_next;
            }
        }
        if (!swapped)
            break;
        swapped = false;
        for (qxQuantNode* n = _tail; n && n->_previous;) {
            if (less(*n, *n->_previous)) {
                swapWithNext(n->_previous);
                swapped = true;
            } else {
                n = n->_previous;
            }
        }
    }
}

// The name's hash: for each character h = (h << 4) + the character in upper
// case; the top four bits, once set, are folded into bits 4 to 7.
uint32_t qxQuantNameHash(const char* name);

class qxQuantNamedNode : public qxQuantNode {
public:
    explicit qxQuantNamedNode(const char* name = "") { setName(name); }
    void setName(const char* name);
    const char* name() const { return _name.c_str(); }
    uint32_t hash() const { return _hash; }
    bool hasName(const char* name) const;

private:
    friend class qxQuantNameTable;
    std::string _name;
    uint32_t _hash = 0;
    qxQuantNamedNode* _bucketNext = nullptr;
};

// Owns its entries: removing hands one back, the table deletes the rest.
class qxQuantNameTable {
public:
    explicit qxQuantNameTable(int buckets = 64);
    qxQuantNameTable(const qxQuantNameTable&) = delete;
    qxQuantNameTable& operator=(const qxQuantNameTable&) = delete;
    // A node already in a list is refused.
    bool insert(qxQuantNamedNode* node);
    // Unlinked and handed back to the caller; false when not an entry.
    bool remove(qxQuantNamedNode* node);
    // Renamed in place: the entry moves to the bucket of its new name.
    bool rename(qxQuantNamedNode* node, const char* name);
    // An entry with that name (any case), the longest in its bucket; or null.
    qxQuantNamedNode* find(const char* name) const;
    const qxQuantList& entries() const { return _all; }
    int count() const { return _all.count(); }

private:
    size_t bucketOf(uint32_t hash) const { return hash % _buckets.size(); }
    bool unlinkFromBucket(qxQuantNamedNode* node);
    std::vector<qxQuantNamedNode*> _buckets;
    qxQuantList _all;
};
