/*
 * Implements a growable array over raw bytes; the element size comes in as an argument, and the
 * typed lists supply sizeof(T). Growth runs from the append and insert methods through resize to
 * setCapacity, which swaps the block, while removal shortens _count and leaves the capacity alone.
 * _count may not pass _capacity, so when room is short the count changes after the new block is in
 * place. Searching, sorting and shifting are handed to qxListAlgorithms. Class set-up gives each
 * value list its own description of _data that names its element type.
 */
#include "qxDataList.h"

#include "qxCompoundMetaField.h"

#include "qxListFields.h"
#include "qxMemory.h"
#include "qxReport.h"
#include "qxInternalObjectList.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxTypedMetaFields.h"

namespace {

// The untyped list's elements are bytes.
void configureData(qxMetaField* field)
{
    // The cast is unchecked: it relies on the field table pairing this function with a
    // qxMemoryRefMetaField.
    qxMemoryRefMetaField* data = static_cast<qxMemoryRefMetaField*>(field);
    data->_construct = false;
    data->_destruct = true;
    data->_memSize = 0;
    data->_memType = qxListElementPrototype<qxUnsignedCharMetaField>();
}

}  // namespace

QX_BEGIN_FIELDS(qxDataList)
    QX_FIELD(_count, qxIntMetaField)
    QX_FIELD(_capacity, qxIntMetaField)
    QX_FIELD_WITH(_data, qxMemoryRefMetaField, configureData)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataList)

#define QX_DEFINE_VALUE_LIST(X, ElementField)                                           \
    QX_NO_FIELDS(X)                                                                     \
    namespace {                                                                         \
    void X##Setup(qxMetaObject* meta)                                                   \
    {                                                                                   \
        qxRedeclareListData(meta, qxListElementPrototype<ElementField>(), true);        \
    }                                                                                   \
    const qxClassOptions X##Options = {nullptr, nullptr, nullptr, nullptr, &X##Setup, nullptr}; \
    }                                                                                   \
    QX_DEFINE_CLASS_WITH(X, &X##Options)

QX_DEFINE_VALUE_LIST(qxBoolList, qxBoolMetaField)
QX_DEFINE_VALUE_LIST(qxCharList, qxCharMetaField)
QX_DEFINE_VALUE_LIST(qxUnsignedCharList, qxUnsignedCharMetaField)
QX_DEFINE_VALUE_LIST(qxShortList, qxShortMetaField)
QX_DEFINE_VALUE_LIST(qxUnsignedShortList, qxUnsignedShortMetaField)
QX_DEFINE_VALUE_LIST(qxIntList, qxIntMetaField)
QX_DEFINE_VALUE_LIST(qxUnsignedIntList, qxUnsignedIntMetaField)
QX_DEFINE_VALUE_LIST(qxLongList, qxLongMetaField)
QX_DEFINE_VALUE_LIST(qxUnsignedLongList, qxUnsignedLongMetaField)
QX_DEFINE_VALUE_LIST(qxFloatList, qxFloatMetaField)
QX_DEFINE_VALUE_LIST(qxDoubleList, qxDoubleMetaField)
QX_DEFINE_VALUE_LIST(qxPointerList, qxRawRefMetaField)
QX_DEFINE_VALUE_LIST(qxDependencyList, qxDependencyMetaField)
QX_DEFINE_VALUE_LIST(qxMemoryDescriptorList, qxUnsignedIntMetaField)

void qxRedeclareListData(qxMetaObject* meta, qxMetaField* elementPrototype, bool refCounted)
{
    // Gives a list class its own description of _data, so its element type can be set without
    // altering the description shared with the base class. A _data field that already belongs to
    // meta ends the call, so repeating it changes nothing.
    qxMetaField* inherited = meta->getMetaFieldByName("_data");
    if (!inherited || inherited->_parentMetaObject == meta)
        return;
    // The slot is found by comparing field pointers; index stays -1 when meta does not list the
    // inherited field.
    int index = -1;
    for (int i = 0; i < meta->getMetaFieldCount(); ++i)
        if (meta->getMetaField(i) == inherited)
            index = i;
    qxMetaObject* fieldClass = qxMemoryRefMetaField::getMetaObject();
    qxObject* created = fieldClass ? fieldClass->createInstance(qxGetMetaPool()) : nullptr;
    if (index < 0 || !created)
        return;
    qxMemoryRefMetaField* data = static_cast<qxMemoryRefMetaField*>(created);
    data->_construct = false;
    data->_destruct = true;
    data->_memSize = 0;
    data->_memType = elementPrototype;
    data->_refCounted = refCounted;
    data->_persistent = inherited->_persistent;
    // The inherited offset is kept because the pointer still lives in the qxDataList part of the
    // object; another offset would make generic access read the wrong member.
    data->place("_data", nullptr, inherited->_offset, meta);
    data->initializeAttributes();
    data->_internalIndex = inherited->_internalIndex;
    // Replacing within the same slot keeps the number and order of the fields as inherited.
    meta->_metaFields->set(index, data);
}

void qxDataList::prepareFieldAccess()
{
    // An int32_t list with 5 elements and capacity 8 goes from 32 to 20 bytes, and an empty list
    // gives up its block. The result can be ignored, since a failed setCapacity leaves the larger
    // block in use.
    int size = getElementSize();
    if (size > 0 && _capacity > _count)
        setCapacity(_count, size);
}

// A negative size makes prepareFieldAccess skip the trimming, as the untyped base cannot tell how
// many bytes its elements take.
int qxDataList::getElementSize() { return -1; }

qxResult qxDataList::setCapacity(int newCapacity, int elementSize)
{
    // A missing element size frees the block just as a zero capacity does. _count keeps its value,
    // so a caller that empties a list this way must reset it before elements are accessed again.
    if (newCapacity <= 0 || elementSize <= 0) {
        if (_data)
            qxFree(_data);
        _data = nullptr;
        _capacity = 0;
        return kSuccess;
    }
    uint64_t bytes;
    if (!qxCheckedMultiply(uint64_t(newCapacity), uint64_t(elementSize), &bytes, "qxDataList::setCapacity"))
        return kFailure;
    // Alignment follows the element size up to 8: 1 for bool, 4 for int32_t, and 8 for a 16-byte
    // pair of pointers.
    uint16_t alignment = uint16_t(elementSize >= 8 ? 8 : (elementSize >= 4 ? 4 : elementSize));
    // The new block is obtained before the old one is released, which is what leaves the list
    // intact on failure.
    void* block = mallocAligned(bytes, alignment);
    if (!block)
        return kFailure;
    // Reference slots must start null, and no stale bytes reach a copy or a
    // file: what the old elements do not fill is cleared.
    size_t size = qxGetMemorySize(block) > bytes ? size_t(qxGetMemorySize(block)) : size_t(bytes);
    size_t kept = 0;
    if (_data) {
        // Copies up to the old capacity rather than _count, so slots beyond the count move too.
        // Growing 4-byte elements from capacity 4 to 8 copies 16 bytes and clears at least the
        // other 16.
        int keep = _capacity < newCapacity ? _capacity : newCapacity;
        kept = static_cast<size_t>(keep) * elementSize;
        std::memcpy(block, _data, kept);
        qxFree(_data);
    }
    std::memset(static_cast<char*>(block) + kept, 0, size - kept);
    _data = block;
    _capacity = newCapacity;
    return kSuccess;
}

qxResult qxDataList::resize(int newCount, int elementSize)
{
    if (newCount < 0) {
        qxReportError("qxDataList::resize: a count of %d is refused", newCount);
        return kFailure;
    }
    // Reallocates even when newCount fits the present capacity, so the callers below compare with
    // _capacity first and come here when room is short.
    int capacity = qxListAlgorithms::growCapacity(_capacity, newCount);
    if (setCapacity(capacity, elementSize) != kSuccess)
        return kFailure;
    // Set after the allocation has succeeded, so a failed resize leaves the old count with the old
    // block.
    _count = newCount;
    return kSuccess;
}

namespace {

// The count after adding count elements; false (reported) when it passes the largest count.
bool grownCount(int old, int count, int* sum, const char* what)
{
    // Adding 1 to a count of 2147483647 overflows int and is refused; the callers test this before
    // they change the list.
    if (__builtin_add_overflow(old, count, sum)) {
        qxReportError("%s: %d + %d elements do not fit a list", what, old, count);
        return false;
    }
    return true;
}

}  // namespace

qxResult qxDataList::appendElements(int count, const void* source, int elementSize)
{
    if (count <= 0)
        return kSuccess;
    // The old count is saved because both branches below change _count, and the new elements start
    // at the old end. With count 3, capacity 4 and 2 more elements, the total of 5 forces growth
    // and the copy starts at index 3.
    int old = _count, total;
    if (!grownCount(old, count, &total, "qxDataList::appendElements"))
        return kFailure;
    if (total > _capacity) {
        if (resize(total, elementSize) != kSuccess)
            return kFailure;
    } else {
        _count = total;
    }
    std::memcpy(elementAddress(old, elementSize), source, static_cast<size_t>(count) * elementSize);
    return kSuccess;
}

qxResult qxDataList::insertElements(int index, int count, const void* source, int elementSize)
{
    if (count <= 0)
        return kSuccess;
    int old = _count, total;
    if (!grownCount(old, count, &total, "qxDataList::insertElements"))
        return kFailure;
    if (total > _capacity) {
        if (resize(total, elementSize) != kSuccess)
            return kFailure;
    } else {
        _count = total;
    }
    // The gap is opened with the old count, since _count already includes the new elements.
    // Inserting 2 elements at index 2 of 5 moves elements 2 to 4 up to 4 to 6.
    qxListAlgorithms::openGap(_data, old, elementSize, index, count);
    std::memcpy(elementAddress(index, elementSize), source, static_cast<size_t>(count) * elementSize);
    return kSuccess;
}

void qxDataList::removeElements(int index, int count, int elementSize)
{
    if (count <= 0)
        return;
    // closeGap needs the count from before the removal, so _count drops afterwards. The range is
    // not checked here: index and count must lie within the list.
    qxListAlgorithms::closeGap(_data, _count, elementSize, index, count);
    _count -= count;
}

int qxDataList::removeElement(int index, int elementSize)
{
    removeElements(index, 1, elementSize);
    return _count;
}

qxResult qxDataList::refuseCount(int count)
{
    // Returns kFailure so that the typed setCount can report and fail in one statement.
    qxReportError("A list count of %d is refused", count);
    return kFailure;
}

int qxDataList::appendElement(const void* value, int elementSize)
{
    // The new element's index is the old count; -1 stands for an overflowing count or a failed
    // allocation.
    int index = _count, total;
    if (!grownCount(index, 1, &total, "qxDataList::appendElement"))
        return -1;
    if (index >= _capacity) {
        if (resize(index + 1, elementSize) != kSuccess)
            return -1;
    } else {
        _count = index + 1;
    }
    std::memcpy(elementAddress(index, elementSize), value, elementSize);
    return index;
}

int qxDataList::findElement(const void* key, qxCompareFunction compare, int start, int elementSize) const
{
    return qxListAlgorithms::findElement(_data, _count, elementSize, key, compare, start);
}

int qxDataList::binarySearch(const void* key, qxCompareFunction compare, int elementSize) const
{
    // The elements must already be in the order that compare defines, with the element as its
    // first argument and the key as its second.
    return qxListAlgorithms::binarySearch(_data, _count, elementSize, key, compare);
}

int qxDataList::findInsertionIndex(const void* key, qxCompareFunction compare, int elementSize) const
{
    return qxListAlgorithms::findInsertionIndex(_data, _count, elementSize, key, compare);
}

int qxDataList::findFirstUnsorted(qxCompareFunction compare, int elementSize) const
{
    return qxListAlgorithms::findFirstUnsorted(_data, _count, elementSize, compare);
}

qxResult qxDataList::sort(qxCompareFunction compare, int elementSize)
{
    // Lists of fewer than two elements return before the scratch buffer is requested, so sorting
    // them cannot fail for lack of memory.
    if (_count < 2)
        return kSuccess;
    // The scratch buffer holds a single element and is released once the sort is done.
    void* buffer = malloc(uint64_t(elementSize));
    if (!buffer)
        return kFailure;
    qxListAlgorithms::sort(_data, _count, elementSize, compare, buffer);
    free(buffer);
    return kSuccess;
}
