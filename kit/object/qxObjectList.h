// Object lists: data lists whose elements point at kit objects.
// qxObjectList holds one reference on every element it stores and keeps the
// slots from _count to _capacity null (destroying the block releases every
// non-null slot); qxNonRefCountedObjectList stores the same pointers uncounted.
#pragma once

#include <cstdint>

#include "qxDataList.h"

class qxMetaField;
class qxMetaObject;

class qxObjectList : public qxDataListOf<qxObject*> {
    QX_DECLARE_CLASS(qxObjectList, qxDataListOf<qxObject*>)

public:
    void beforeFieldsWritten() override;
    // The class every element is expected to be.
    virtual qxMetaObject* getElementMetaObject();

    qxObject* get(int index) const { return data()[index]; }
    // Stores at an existing index: takes a reference on the new object and
    // releases the one it replaces.
    void set(int index, qxObject* object);

    // Takes a reference (null is stored as null); answers the new index.
    int append(qxObject* object);
    void appendList(const qxObjectList* other);
    // Inserts at index (index == count appends), taking a reference.
    qxResult insert(int index, qxObject* object);
    qxResult setCount(int count);
    void fill(qxObject* object);
    void releaseAll();
    void clear();
    void removeRange(int start, int count);
    // Releases and removes the element at index, clearing the vacated slot.
    void removeAt(int index);
    qxResult remove(qxObject* object, int start = 0);
    qxResult removeByCompare(const void* key, qxCompareFunction compare, int start = 0);
    int removeAll(qxObject* object, int start = 0);
    int removeAllByCompare(const void* key, qxCompareFunction compare, int start = 0);
    int appendUnique(qxObject* object);
    int appendUniqueByCompare(qxObject* object, qxCompareFunction compare);
    int prependUnique(qxObject* object);
    int prependUniqueByCompare(qxObject* object, qxCompareFunction compare);
    int indexOf(const qxObject* object, int start = 0) const;

    // Field searches; the field is a meta field of the element class.
    qxObject* findByStringField(qxMetaField* field, const char* text) const;
    // Compares the field's 32-bit (or, for pointer-size fields, 64-bit) value.
    qxObject* findByFieldValue(qxMetaField* field, uint64_t value) const;
    qxObject* findByFloatField(qxMetaField* field, float value) const;
    qxObject* findSortedByField(qxMetaField* field, uint64_t value) const;
    int findInsertionIndexByField(qxMetaField* field, uint64_t value) const;
    int insertSortedByField(qxObject* object, qxMetaField* field);
    void sortByField(qxMetaField* field);
    // In a list sorted by element address.
    int removeAllSorted(qxObject* object);
    int removeAllSortedByCompare(const void* key, qxCompareFunction compare);

    // The unsigned value of a 32- or 64-bit field of an object.
    static uint64_t fieldValue(const qxObject* object, const qxMetaField* field);

private:
    void releaseSlot(int index);
};

// The same pointers without references: the elements are owned elsewhere.
class qxNonRefCountedObjectList : public qxDataListOf<qxObject*> {
    QX_DECLARE_CLASS(qxNonRefCountedObjectList, qxDataListOf<qxObject*>)

public:
    void beforeFieldsWritten() override;
    virtual qxMetaObject* getElementMetaObject();

    qxObject* get(int index) const { return data()[index]; }
    int indexOf(const qxObject* object, int start = 0) const
    {
        return qxDataListOf<qxObject*>::indexOf(const_cast<qxObject*>(object), start);
    }
};

// Typed access to a list of objects of class T (T need only be complete where
// the typed accessors are used).
template <class T, class Base = qxObjectList>
class qxObjectListOf : public Base {
public:
    explicit qxObjectListOf(qxNoInit noInit) : Base(noInit) {}
    T* getAt(int index) const { return static_cast<T*>(this->data()[index]); }
};

// Declares a list of objects of one element class. The element class is
// found by name for getElementMetaObject, so the list does not depend on it.
//   header: QX_DECLARE_OBJECT_LIST(qxThreadList, qxThread)
//   source: QX_DEFINE_OBJECT_LIST(qxThreadList, "qxThread")
#define QX_DECLARE_OBJECT_LIST_FROM(X, Element, Base)    \
    class Element;                                       \
    class X : public qxObjectListOf<Element, Base> {     \
        typedef qxObjectListOf<Element, Base> qxBase;    \
        QX_DECLARE_CLASS(X, qxBase)                      \
    public:                                              \
        qxMetaObject* getElementMetaObject() override;   \
    };
#define QX_DECLARE_OBJECT_LIST(X, Element) QX_DECLARE_OBJECT_LIST_FROM(X, Element, qxObjectList)
#define QX_DECLARE_NON_COUNTED_OBJECT_LIST(X, Element) \
    QX_DECLARE_OBJECT_LIST_FROM(X, Element, qxNonRefCountedObjectList)

// Element class of a list: its meta object, looked up by name.
qxMetaObject* qxFindListElementMetaObject(const char* elementClassName);

#define QX_DEFINE_OBJECT_LIST(X, ElementName)                          \
    QX_NO_FIELDS(X)                                                    \
    QX_DEFINE_CLASS(X)                                                 \
    qxMetaObject* X::getElementMetaObject() { return qxFindListElementMetaObject(ElementName); }

class qxIntList;
class qxFloatList;
class qxShortList;
class qxUnsignedShortList;
class qxPointerList;
class qxStringRefList;
class qxNamedObject;
class qxMetaField;

QX_DECLARE_OBJECT_LIST(qxObjectListList, qxObjectList)
QX_DECLARE_OBJECT_LIST(qxMetaObjectList, qxMetaObject)
QX_DECLARE_OBJECT_LIST(qxMetaObjectListList, qxMetaObjectList)
QX_DECLARE_OBJECT_LIST(qxMetaFieldList, qxMetaField)
QX_DECLARE_OBJECT_LIST(qxNamedObjectList, qxNamedObject)
QX_DECLARE_OBJECT_LIST(qxIntListList, qxIntList)
QX_DECLARE_OBJECT_LIST(qxFloatListList, qxFloatList)
QX_DECLARE_OBJECT_LIST(qxShortListList, qxShortList)
QX_DECLARE_OBJECT_LIST(qxUnsignedShortListList, qxUnsignedShortList)
QX_DECLARE_OBJECT_LIST(qxPointerListList, qxPointerList)
QX_DECLARE_OBJECT_LIST(qxStringRefListList, qxStringRefList)
