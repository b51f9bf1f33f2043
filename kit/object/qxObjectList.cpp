/*
 * Stores object pointers in growable arrays that own a reference on what they hold, and searches,
 * sorts and removes them by address, by compare callback or by the value of a meta field. Raw
 * block work such as growing, shifting and scanning is left to the data list base, which knows
 * nothing of references, so the methods here wrap those calls with the matching ref and unref. The
 * order is fixed: take the new reference first, change the slots next, drop old references last.
 * Range arguments are not checked here before slots are touched directly, so callers pass valid
 * indexes.
 */
#include "qxObjectList.h"

#include <cstring>

#include "qxListFields.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxStringObjList.h"
#include "qxTypedMetaFields.h"

namespace {

constexpr int kSlot = int(sizeof(qxObject*));

// Runs as the class setup hook; the final argument is what separates the two list classes, true
// for the list that owns references and false for the one that does not.
void objectListSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxObjectRefMetaField>(), true);
}

void nonCountedListSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxObjectRefMetaField>(), false);
}

const qxClassOptions kObjectListOptions = {nullptr, nullptr, nullptr, nullptr, &objectListSetup, nullptr};
const qxClassOptions kNonCountedListOptions = {nullptr, nullptr, nullptr, nullptr, &nonCountedListSetup, nullptr};

// Orders by address for the sorted removal. Both arguments point at a slot holding the pointer,
// not at the object itself. Comparing instead of subtracting avoids squeezing a 64-bit difference
// into an int.
int compareAddresses(const void* element, const void* key)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(*static_cast<qxObject* const*>(element));
    uintptr_t b = reinterpret_cast<uintptr_t>(*static_cast<qxObject* const*>(key));
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

QX_NO_FIELDS(qxObjectList)
QX_DEFINE_CLASS_WITH(qxObjectList, &kObjectListOptions)
QX_NO_FIELDS(qxNonRefCountedObjectList)
QX_DEFINE_CLASS_WITH(qxNonRefCountedObjectList, &kNonCountedListOptions)

QX_DEFINE_OBJECT_LIST(qxObjectListList, "qxObjectList")
QX_DEFINE_OBJECT_LIST(qxMetaObjectList, "qxMetaObject")
QX_DEFINE_OBJECT_LIST(qxMetaObjectListList, "qxMetaObjectList")
QX_DEFINE_OBJECT_LIST(qxMetaFieldList, "qxMetaField")
QX_DEFINE_OBJECT_LIST(qxNamedObjectList, "qxNamedObject")
QX_DEFINE_OBJECT_LIST(qxStringObjList, "qxStringObj")
QX_DEFINE_OBJECT_LIST(qxIntListList, "qxIntList")
QX_DEFINE_OBJECT_LIST(qxFloatListList, "qxFloatList")
QX_DEFINE_OBJECT_LIST(qxShortListList, "qxShortList")
QX_DEFINE_OBJECT_LIST(qxUnsignedShortListList, "qxUnsignedShortList")
QX_DEFINE_OBJECT_LIST(qxPointerListList, "qxPointerList")
QX_DEFINE_OBJECT_LIST(qxStringRefListList, "qxStringRefList")

qxMetaObject* qxFindListElementMetaObject(const char* elementClassName)
{
    // The lookup happens on each call, by name, so list classes can be defined here without
    // including the headers of their element classes.
    return qxFindMetaObject(elementClassName);
}

// ------------------------------------------------------------ qxObjectList

void qxObjectList::beforeFieldsWritten() { prepareFieldAccess(); }

qxMetaObject* qxObjectList::getElementMetaObject() { return qxObject::peekMetaObject(); }

// The slot is emptied before the reference is dropped, because the unref may destroy the object
// and run code that looks at this list again.
void qxObjectList::releaseSlot(int index)
{
    qxObject* object = data()[index];
    data()[index] = nullptr;
    if (object)
        object->unref();
}

void qxObjectList::set(int index, qxObject* object)
{
    // Referencing the new object before releasing the old one keeps set(i, get(i)) working: with a
    // count of 1, the opposite order would destroy the object and then store it.
    if (object)
        object->ref();
    qxObject* old = data()[index];
    data()[index] = object;
    if (old)
        old->unref();
}

int qxObjectList::append(qxObject* object)
{
    if (object)
        object->ref();
    // With spare capacity the pointer is stored directly; the base class is called only when the
    // block has to grow.
    if (_count < _capacity) {
        data()[_count] = object;
        return _count++;
    }
    // The reference was taken on the assumption of success, so a negative index from the base
    // means it has to be given back.
    int index = appendElement(&object, kSlot);
    if (index < 0 && object)
        object->unref();
    return index;
}

void qxObjectList::appendList(const qxObjectList* other)
{
    if (!other || other->_count == 0)
        return;
    int n = other->_count;
    qxObject* const* source = other->data();
    qxObject** copy = nullptr;
    // Appending a list to itself: the block may move while it grows.
    if (other == this) {
        copy = static_cast<qxObject**>(malloc(uint64_t(n) * kSlot));
        if (!copy)
            return;
        std::memcpy(copy, source, size_t(n) * kSlot);
        source = copy;
    }
    // References are taken for the whole batch up front, then all dropped again if the append
    // fails. Duplicates in the source get one reference per occurrence, matching the slots they
    // will fill.
    for (int i = 0; i < n; ++i)
        if (source[i])
            source[i]->ref();
    if (appendElements(n, source, kSlot) != kSuccess)
        for (int i = 0; i < n; ++i)
            if (source[i])
                source[i]->unref();
    if (copy)
        free(copy);
}

qxResult qxObjectList::insert(int index, qxObject* object)
{
    if (object)
        object->ref();
    // Same pattern as append: a refused insert leaves the object's count as it was on entry.
    if (insertElements(index, 1, &object, kSlot) != kSuccess) {
        if (object)
            object->unref();
        return kFailure;
    }
    return kSuccess;
}

qxResult qxObjectList::setCount(int count)
{
    if (count < 0)
        return refuseCount(count);
    if (count < _count) {
        // Shrinking releases the tail while _count still covers it, then lowers the count. Going
        // from 5 to 3 empties slots 3 and 4.
        for (int i = count; i < _count; ++i)
            releaseSlot(i);
        _count = count;
        return kSuccess;
    }
    if (count > _capacity) {
        int old = _count;
        if (resize(count, kSlot) != kSuccess)
            return kFailure;
        // New slots must read as null, since set and releaseSlot would otherwise take leftover
        // bytes for an object and unref it.
        for (int i = old; i < count; ++i)
            data()[i] = nullptr;
        return kSuccess;
    }
    for (int i = _count; i < count; ++i)
        data()[i] = nullptr;
    _count = count;
    return kSuccess;
}

void qxObjectList::fill(qxObject* object)
{
    // Each slot takes its own reference, so filling 4 slots adds 4 to the object's count. Ref
    // comes before unref in case the slot already holds that object.
    for (int i = 0; i < _count; ++i) {
        if (object)
            object->ref();
        qxObject* old = data()[i];
        data()[i] = object;
        if (old)
            old->unref();
    }
}

// Leaves the count alone: the list keeps its length and holds nulls. Use clear to empty it as
// well.
void qxObjectList::releaseAll()
{
    for (int i = 0; i < _count; ++i)
        releaseSlot(i);
}

void qxObjectList::clear()
{
    releaseAll();
    _count = 0;
}

void qxObjectList::removeRange(int start, int count)
{
    if (count <= 0)
        return;
    // Taken out first, released after: a release may reach back into the list.
    qxObject* stackBuffer[16];
    // Up to 16 pointers are saved on the stack and larger ranges in a pool block. If that
    // allocation fails, the slots are released in place before the shift, so the removal still
    // goes ahead.
    qxObject** removed = count <= 16 ? stackBuffer : static_cast<qxObject**>(malloc(uint64_t(count) * kSlot));
    if (removed)
        std::memcpy(removed, &data()[start], size_t(count) * kSlot);
    else
        for (int i = start; i < start + count; ++i)
            releaseSlot(i);
    int old = _count;
    removeElements(start, count, kSlot);
    // Closing the gap leaves stale copies at the end. Removing 2 from index 1 of A B C D E gives A
    // D E, and slots 3 and 4 must be nulled or D and E would be released again with the block.
    for (int i = _count; i < old; ++i)
        data()[i] = nullptr;
    if (removed) {
        for (int i = 0; i < count; ++i)
            if (removed[i])
                removed[i]->unref();
        if (removed != stackBuffer)
            free(removed);
    }
}

void qxObjectList::removeAt(int index) { removeRange(index, 1); }

int qxObjectList::indexOf(const qxObject* object, int start) const
{
    return qxDataListOf<qxObject*>::indexOf(const_cast<qxObject*>(object), start);
}

qxResult qxObjectList::remove(qxObject* object, int start)
{
    int index = indexOf(object, start);
    if (index < 0)
        return kFailure;
    removeAt(index);
    return kSuccess;
}

qxResult qxObjectList::removeByCompare(const void* key, qxCompareFunction compare, int start)
{
    int index = findElement(key, compare, start, kSlot);
    if (index < 0)
        return kFailure;
    removeAt(index);
    return kSuccess;
}

int qxObjectList::removeAll(qxObject* object, int start)
{
    int removed = 0;
    // The search resumes at the same index, not the next one, because the removal has moved the
    // following element into it. In A A B, both A's are found at index 0.
    for (int index = indexOf(object, start); index >= 0; index = indexOf(object, index)) {
        removeAt(index);
        ++removed;
    }
    return removed;
}

int qxObjectList::removeAllByCompare(const void* key, qxCompareFunction compare, int start)
{
    int removed = 0;
    for (int index = findElement(key, compare, start, kSlot); index >= 0;
         index = findElement(key, compare, index, kSlot)) {
        removeAt(index);
        ++removed;
    }
    return removed;
}

// Returns the index of the existing entry without taking another reference; only a real append
// takes one.
int qxObjectList::appendUnique(qxObject* object)
{
    int index = indexOf(object, 0);
    return index >= 0 ? index : append(object);
}

int qxObjectList::appendUniqueByCompare(qxObject* object, qxCompareFunction compare)
{
    // The key is the address of the pointer, so the callback receives two slot addresses, the same
    // shape that compareAddresses expects.
    int index = findElement(&object, compare, 0, kSlot);
    return index >= 0 ? index : append(object);
}

int qxObjectList::prependUnique(qxObject* object)
{
    int index = indexOf(object, 0);
    if (index >= 0)
        return index;
    // A new entry always lands at index 0, so the result is 0, or -1 when the insert fails.
    return insert(0, object) == kSuccess ? 0 : -1;
}

int qxObjectList::prependUniqueByCompare(qxObject* object, qxCompareFunction compare)
{
    int index = findElement(&object, compare, 0, kSlot);
    if (index >= 0)
        return index;
    return insert(0, object) == kSuccess ? 0 : -1;
}

// Values are compared as unsigned and 32-bit ones are zero-extended, so an int of -1 reads as
// 4294967295 and sorts after the positive values. A null object counts as 0. Any size other than 8
// is read as 4 bytes.
uint64_t qxObjectList::fieldValue(const qxObject* object, const qxMetaField* field)
{
    if (!object)
        return 0;
    const char* address = static_cast<const char*>(field->fieldAddress(object));
    if (field->_size == 8) {
        uint64_t value;
        std::memcpy(&value, address, 8);
        return value;
    }
    uint32_t value;
    std::memcpy(&value, address, 4);
    return value;
}

qxObject* qxObjectList::findByStringField(qxMetaField* field, const char* text) const
{
    if (!field || !text)
        return nullptr;
    for (int i = 0; i < _count; ++i) {
        qxObject* object = data()[i];
        if (!object)
            continue;
        // The field holds a char pointer; the text it points to is compared, and objects whose
        // pointer is null are passed over.
        const char* value;
        std::memcpy(&value, field->fieldAddress(object), sizeof value);
        if (value && std::strcmp(value, text) == 0)
            return object;
    }
    return nullptr;
}

qxObject* qxObjectList::findByFieldValue(qxMetaField* field, uint64_t value) const
{
    if (!field)
        return nullptr;
    for (int i = 0; i < _count; ++i)
        if (qxObject* object = data()[i])
            if (fieldValue(object, field) == value)
                return object;
    return nullptr;
}

qxObject* qxObjectList::findByFloatField(qxMetaField* field, float value) const
{
    if (!field)
        return nullptr;
    for (int i = 0; i < _count; ++i) {
        qxObject* object = data()[i];
        if (!object)
            continue;
        float v;
        std::memcpy(&v, field->fieldAddress(object), sizeof v);
        // This is exact float equality: a NaN never matches, and 0.0 matches -0.0.
        if (v == value)
            return object;
    }
    return nullptr;
}

// Binary search that needs the list in ascending fieldValue order. An equal element ends it at
// once, so among duplicates the index may be any of them, not necessarily the first.
int qxObjectList::findInsertionIndexByField(qxMetaField* field, uint64_t value) const
{
    if (!field)
        return -1;
    if (_count == 0)
        return 0;
    int lo = 0, hi = _count - 1;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        uint64_t v = fieldValue(data()[mid], field);
        if (v < value)
            lo = mid + 1;
        else if (value < v)
            hi = mid - 1;
        else
            return mid;
    }
    // The range has closed without a match, and one last comparison decides the side. For 10 20 30
    // and value 25: mid 1 holds 20, lo becomes 2, 30 is not below 25, so the answer is 2.
    return fieldValue(data()[lo], field) < value ? lo + 1 : lo;
}

qxObject* qxObjectList::findSortedByField(qxMetaField* field, uint64_t value) const
{
    int index = findInsertionIndexByField(field, value);
    // The insertion index equals _count when the value is above all elements, so it is checked
    // before the slot is read.
    if (index < 0 || index >= _count)
        return nullptr;
    qxObject* object = data()[index];
    return object && fieldValue(object, field) == value ? object : nullptr;
}

int qxObjectList::insertSortedByField(qxObject* object, qxMetaField* field)
{
    if (!field)
        return -1;
    int index = findInsertionIndexByField(field, fieldValue(object, field));
    // When the search lands on this very object, it is already in place and no second reference is
    // taken.
    if (index < _count && data()[index] == object)
        return index;
    return insert(index, object) == kSuccess ? index : -1;
}

void qxObjectList::sortByField(qxMetaField* field)
{
    if (!field || _count < 2)
        return;
    // Exchanging two slots leaves every count as it was.
    bool exchanged = true;
    // Bubble sort, repeated until a pass makes no exchange; the strict comparison keeps equal
    // elements in their order. It suits short or nearly sorted lists, as the cost grows with the
    // square of the length.
    while (exchanged) {
        exchanged = false;
        uint64_t carried = fieldValue(data()[0], field);
        for (int i = 1; i < _count; ++i) {
            uint64_t v = fieldValue(data()[i], field);
            if (v < carried) {
                qxObject* t = data()[i];
                data()[i] = data()[i - 1];
                data()[i - 1] = t;
                exchanged = true;
            } else {
                // carried is the value now at index i. After an exchange the larger element has
                // moved up to i, so carried stays valid and one field read per step is enough: 3 1
                // 2 becomes 1 2 3 in the first pass.
                carried = v;
            }
        }
    }
}

int qxObjectList::removeAllSorted(qxObject* object)
{
    return removeAllSortedByCompare(&object, &compareAddresses);
}

int qxObjectList::removeAllSortedByCompare(const void* key, qxCompareFunction compare)
{
    int index = binarySearch(key, compare, kSlot);
    if (index < 0)
        return 0;
    // The binary search may hit anywhere in a run of equal elements, so the range is widened both
    // ways. In 1 4 4 4 7 a hit at index 2 becomes 1 to 3, and one removeRange shifts the tail
    // once.
    int first = index, last = index;
    while (first > 0 && compare(&data()[first - 1], key) == 0)
        --first;
    while (last + 1 < _count && compare(&data()[last + 1], key) == 0)
        ++last;
    removeRange(first, last - first + 1);
    return last - first + 1;
}

// ----------------------------------------------- qxNonRefCountedObjectList

void qxNonRefCountedObjectList::beforeFieldsWritten() { prepareFieldAccess(); }

qxMetaObject* qxNonRefCountedObjectList::getElementMetaObject() { return qxObject::peekMetaObject(); }
