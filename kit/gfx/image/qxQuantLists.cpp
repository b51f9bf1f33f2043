/*
 * Links nodes into lists through pointers kept inside the nodes themselves, and hashes named nodes
 * into buckets. A marker value in both links means a node is in no list, so inserting can refuse a
 * linked node and unlinking must put the marker back. The name table holds each entry twice, in a
 * bucket chain and in one list of all entries, and its methods must change both together. The
 * bucket is found from the stored hash, so an entry has to leave its bucket before its name
 * changes.
 */
#include "qxQuantLists.h"

#include <cctype>
#include <strings.h>

bool qxQuantList::insertHead(qxQuantNode* node)
{
    if (!node || node->isLinked())
        return false;
    node->_previous = nullptr;
    node->_next = _head;
    if (_head)
        _head->_previous = node;
    else
        _tail = node;
    _head = node;
    ++_count;
    return true;
}

bool qxQuantList::insertAfter(qxQuantNode* after, qxQuantNode* node)
{
    if (!after)
        return insertHead(node);
    // contains walks the list, so this costs time in proportion to its length, but it keeps a node
    // of another list from being used as the anchor.
    if (!node || node->isLinked() || !contains(after))
        return false;
    node->_previous = after;
    node->_next = after->_next;
    if (after->_next)
        after->_next->_previous = node;
    else
        _tail = node;
    after->_next = node;
    ++_count;
    return true;
}

bool qxQuantList::unlink(qxQuantNode* node)
{
    if (!node || !contains(node))
        return false;
    if (node->_previous)
        node->_previous->_next = node->_next;
    else
        _head = node->_next;
    if (node->_next)
        node->_next->_previous = node->_previous;
    else
        _tail = node->_previous;
    // Restoring the marker is what lets the node be inserted again, since isLinked looks at it.
    node->_next = node->_previous = qxQuantNode::unlinkedMarker();
    --_count;
    return true;
}

qxQuantNode* qxQuantList::takeHead()
{
    qxQuantNode* n = _head;
    // On an empty list n is null, unlink refuses it and null is returned.
    unlink(n);
    return n;
}

qxQuantNode* qxQuantList::takeTail()
{
    qxQuantNode* n = _tail;
    unlink(n);
    return n;
}

int qxQuantList::indexOf(const qxQuantNode* node) const
{
    int i = 0;
    for (const qxQuantNode* n = _head; n; n = n->_next, ++i)
        if (n == node)
            return i;
    return -1;
}

qxQuantNode* qxQuantList::nth(int index) const
{
    if (index < 0)
        return nullptr;
    qxQuantNode* n = _head;
    while (n && index-- > 0) n = n->_next;
    return n;
}

void qxQuantList::deleteAll()
{
    // Each node is unlinked before it is deleted, so the list never points at a dead node.
    while (qxQuantNode* n = takeHead())
        delete n;
}

// node and its successor trade places.
void qxQuantList::swapWithNext(qxQuantNode* a)
{
    // a must have a successor, because b is used without a test; sort checks this before calling.
    qxQuantNode* b = a->_next;
    qxQuantNode* before = a->_previous;
    qxQuantNode* after = b->_next;
    if (before)
        before->_next = b;
    else
        _head = b;
    if (after)
        after->_previous = a;
    else
        _tail = a;
    b->_previous = before;
    b->_next = a;
    a->_previous = b;
    a->_next = after;
}

uint32_t qxQuantNameHash(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name ? name : ""; *p; ++p) {
        h = (h << 4) + uint32_t(std::toupper(static_cast<unsigned char>(*p)));
        if (uint32_t g = h & 0xF0000000u) {
            h ^= g >> 24;
            // Clearing the top four bits keeps h below 2^28, so the next shift by four loses
            // nothing. "ab" and "AB" both give 0x452.
            h &= ~g;
        }
    }
    return h;
}

void qxQuantNamedNode::setName(const char* name)
{
    // This does not move the node between buckets, so an entry of a table must be renamed through
    // the table.
    _name = name ? name : "";
    _hash = qxQuantNameHash(_name.c_str());
}

bool qxQuantNamedNode::hasName(const char* name) const
{
    return name && strcasecmp(_name.c_str(), name) == 0;
}

// At least one bucket is made, so the remainder in bucketOf never divides by zero.
qxQuantNameTable::qxQuantNameTable(int buckets) : _buckets(size_t(buckets > 0 ? buckets : 1), nullptr) {}

bool qxQuantNameTable::insert(qxQuantNamedNode* node)
{
    // Adding after the tail keeps the list in insertion order; with no tail yet, insertAfter falls
    // back to insertHead.
    if (!node || node->isLinked() || !_all.insertAfter(_all.tail(), node))
        return false;
    qxQuantNamedNode*& bucket = _buckets[bucketOf(node->hash())];
    node->_bucketNext = bucket;
    bucket = node;
    return true;
}

bool qxQuantNameTable::unlinkFromBucket(qxQuantNamedNode* node)
{
    // p points at the link that leads to the node, so the first entry of a chain needs no special
    // case.
    for (qxQuantNamedNode** p = &_buckets[bucketOf(node->hash())]; *p; p = &(*p)->_bucketNext)
        if (*p == node) {
            *p = node->_bucketNext;
            node->_bucketNext = nullptr;
            return true;
        }
    return false;
}

bool qxQuantNameTable::remove(qxQuantNamedNode* node)
{
    if (!node || !unlinkFromBucket(node))
        return false;
    _all.unlink(node);
    return true;
}

bool qxQuantNameTable::rename(qxQuantNamedNode* node, const char* name)
{
    // Must come before setName: afterwards the hash would lead to the wrong bucket. The entry
    // keeps its place in the list of all entries.
    if (!node || !unlinkFromBucket(node))
        return false;
    node->setName(name);
    qxQuantNamedNode*& bucket = _buckets[bucketOf(node->hash())];
    node->_bucketNext = bucket;
    bucket = node;
    return true;
}

qxQuantNamedNode* qxQuantNameTable::find(const char* name) const
{
    if (!name)
        return nullptr;
    // Insertions go to the front of a bucket: the oldest entry of a name is last.
    qxQuantNamedNode* found = nullptr;
    // The walk does not stop at a match. With "Sky" inserted before "SKY", both match and "Sky" is
    // returned.
    for (qxQuantNamedNode* n = _buckets[bucketOf(qxQuantNameHash(name))]; n; n = n->_bucketNext)
        if (n->hasName(name))
            found = n;
    return found;
}
