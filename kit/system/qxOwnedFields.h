// Helpers of the kit objects that own counted fields.
//
// Objects that a file gives for a counted field are of whatever class the
// file says: a field whose object is not of the class its owner uses is
// released and left empty.
#pragma once

#include "qxDataList.h"
#include "qxObject.h"
#include "qxTypedMetaFields.h"

// Configures a counted field whose object of class T its owner makes.
template <class T>
void qxOwnedField(qxMetaField* field)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = T::getMetaObject();
}

template <class T>
void qxDropIfNotOfType(T*& member)
{
    qxObject* object = reinterpret_cast<qxObject*>(member);
    if (object && !object->isOfType(T::getMetaObject())) {
        member = nullptr;
        object->unref();
    }
}

// The same, then a new object where the field holds none.
template <class T>
void qxKeepOwnedOfType(T*& member, qxMemoryPool* pool)
{
    qxDropIfNotOfType(member);
    if (!member)
        member = T::instantiateFromPool(pool);
}

// Room for more elements, the capacity at least doubling: the lists' own
// growth goes in steps of 1024 elements past the first 1024, which makes a
// table of millions of entries copy itself thousands of times.
#include "qxDataList.h"

inline qxResult qxReserveFor(qxDataList* list, int more, int elementSize)
{
    if (!list || more < 0 || list->_count > 0x7FFFFFFF - more)
        return kFailure;
    int64_t needed = int64_t(list->_count) + more;
    if (needed <= list->_capacity)
        return kSuccess;
    int64_t grown = int64_t(list->_capacity) * 2;
    if (grown < needed)
        grown = needed;
    if (grown < 64)
        grown = 64;
    if (grown > 0x7FFFFFFF / elementSize)
        grown = needed;
    return list->setCapacity(int(grown), elementSize);
}

// Gives a list's memory back; the list stays, empty.
inline void qxFreeListStorage(qxDataList* list, int elementSize)
{
    if (list) {
        list->setCapacity(0, elementSize);
        list->_count = 0;
    }
}

// Lists of runs each ended by a 0 element: how many runs end in it, and how
// many elements keep the first n runs (-1 when it ends fewer).
template <class List>
int qxCountZeroEnded(const List* list)
{
    int n = 0;
    for (int i = 0, size = list ? list->_count : 0; i < size; ++i)
        if (list->get(i) == 0)
            ++n;
    return n;
}

template <class List>
int qxZeroEndedLength(const List* list, int n)
{
    if (n == 0)
        return 0;
    int seen = 0;
    for (int i = 0, size = list ? list->_count : 0; i < size; ++i)
        if (list->get(i) == 0 && ++seen == n)
            return i + 1;
    return -1;
}
