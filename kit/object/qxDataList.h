// qxDataList: the kit's growable array, a counted kit object owning one block
// of equal-size elements in its own memory pool; and the typed lists of values.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qxClass.h"
#include "qxListAlgorithms.h"
#include "qxObject.h"

class qxDataList : public qxObject {
    QX_DECLARE_CLASS(qxDataList, qxObject)

public:
    // Trims the block to the elements in use before generic field access
    // (copies, files, printing, release), so lists carry no slack.
    void prepareFieldAccess() override;
    // Bytes per element; -1 for the untyped base.
    virtual int getElementSize();

    // Always allocates a new block and copies what fits; 0 frees the block.
    // _count is left alone. kFailure (list unchanged) when the pool has no memory.
    qxResult setCapacity(int newCapacity, int elementSize);
    // Grows (4, doubling to 1024, then steps of 1024) and sets _count.
    qxResult resize(int newCount, int elementSize);
    qxResult appendElements(int count, const void* source, int elementSize);
    qxResult insertElements(int index, int count, const void* source, int elementSize);
    void removeElements(int index, int count, int elementSize);
    // Answers the new count.
    int removeElement(int index, int elementSize);
    // The slow path of appending one element: grows through resize.
    int appendElement(const void* value, int elementSize);
    // Reports a count that no list takes; kFailure.
    static qxResult refuseCount(int count);

    int findElement(const void* key, qxCompareFunction compare, int start, int elementSize) const;
    int binarySearch(const void* key, qxCompareFunction compare, int elementSize) const;
    int findInsertionIndex(const void* key, qxCompareFunction compare, int elementSize) const;
    int findFirstUnsorted(qxCompareFunction compare, int elementSize) const;
    qxResult sort(qxCompareFunction compare, int elementSize);

    int getCount() const { return _count; }
    int getCapacity() const { return _capacity; }
    void* getData() const { return _data; }
    void* elementAddress(int index, int elementSize) const
    {
        return static_cast<char*>(_data) + static_cast<ptrdiff_t>(index) * elementSize;
    }

    // Fields, in order.
    int32_t _count;
    int32_t _capacity;
    void* _data;
};

// Element operations of a typed list of T (value lists and, through
// qxObjectList, pointer lists). No bounds checks: callers pass valid indices.
template <class T>
class qxDataListOf : public qxDataList {
public:
    typedef T Element;
    explicit qxDataListOf(qxNoInit noInit) : qxDataList(noInit) {}

    int getElementSize() override { return int(sizeof(T)); }

    T* data() const { return static_cast<T*>(_data); }
    T get(int index) const { return data()[index]; }
    T& at(int index) { return data()[index]; }
    void set(int index, T value) { data()[index] = value; }

    int append(T value)
    {
        if (_count < _capacity) {
            data()[_count] = value;
            return _count++;
        }
        return appendElement(&value, int(sizeof(T)));
    }
    qxResult appendArray(int count, const T* values) { return appendElements(count, values, int(sizeof(T))); }
    qxResult insert(int index, T value) { return insertElements(index, 1, &value, int(sizeof(T))); }
    qxResult insertArray(int index, int count, const T* values)
    {
        return insertElements(index, count, values, int(sizeof(T)));
    }
    int removeAt(int index) { return removeElement(index, int(sizeof(T))); }
    void removeRange(int index, int count) { removeElements(index, count, int(sizeof(T))); }
    // A negative count is refused (reported); the list stays as it was.
    qxResult setCount(int count)
    {
        if (count < 0)
            return refuseCount(count);
        if (count > _capacity)
            return resize(count, int(sizeof(T)));
        _count = count;
        return kSuccess;
    }

    // First index at or after start whose element equals the value, else -1.
    int indexOf(T value, int start = 0) const
    {
        for (int i = start < 0 ? 0 : start; i < _count; ++i)
            if (data()[i] == value)
                return i;
        return -1;
    }
    // In a list sorted ascending (integers and pointers compare unsigned).
    int findSorted(T value) const
    {
        return qxListAlgorithms::binarySearch(_data, _count, int(sizeof(T)), &value, &compareValues);
    }
    int findSortedInsertionIndex(T value) const
    {
        return qxListAlgorithms::findInsertionIndex(_data, _count, int(sizeof(T)), &value, &compareValues);
    }
    // Inserts the value at its sorted place unless it is there; answers its index.
    int insertSortedUnique(T value)
    {
        int index = findSortedInsertionIndex(value);
        if (index < _count && data()[index] == value)
            return index;
        if (insert(index, value) != kSuccess)
            return -1;
        return index;
    }
    qxResult sortAscending() { return sort(&compareValues, int(sizeof(T))); }

    static int compareValues(const void* element, const void* key)
    {
        T a, b;
        std::memcpy(&a, element, sizeof(T));
        std::memcpy(&b, key, sizeof(T));
        if constexpr (std::is_pointer_v<T>) {
            uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            typedef std::make_unsigned_t<T> U;
            U x = U(a), y = U(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else if constexpr (!std::is_arithmetic_v<T> && sizeof(T) == sizeof(uintptr_t)) {
            // Handles such as pooled strings compare by the pointer they hold.
            uintptr_t x, y;
            std::memcpy(&x, &a, sizeof x);
            std::memcpy(&y, &b, sizeof y);
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            return a < b ? -1 : (b < a ? 1 : 0);
        }
    }
};

// A dependency pair: first must stand before second.
struct qxDependency {
    void* first;
    void* second;
    bool operator==(const qxDependency& other) const { return first == other.first && second == other.second; }
    bool operator<(const qxDependency& other) const
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(first), b = reinterpret_cast<uintptr_t>(other.first);
        if (a != b)
            return a < b;
        return reinterpret_cast<uintptr_t>(second) < reinterpret_cast<uintptr_t>(other.second);
    }
};

#define QX_DECLARE_VALUE_LIST(X, T)                 \
    class X : public qxDataListOf<T> {              \
        QX_DECLARE_CLASS(X, qxDataListOf<T>)        \
    };

QX_DECLARE_VALUE_LIST(qxBoolList, bool)
QX_DECLARE_VALUE_LIST(qxCharList, int8_t)
QX_DECLARE_VALUE_LIST(qxUnsignedCharList, uint8_t)
QX_DECLARE_VALUE_LIST(qxShortList, int16_t)
QX_DECLARE_VALUE_LIST(qxUnsignedShortList, uint16_t)
QX_DECLARE_VALUE_LIST(qxUnsignedIntList, uint32_t)
QX_DECLARE_VALUE_LIST(qxLongList, int64_t)
QX_DECLARE_VALUE_LIST(qxUnsignedLongList, uint64_t)
QX_DECLARE_VALUE_LIST(qxFloatList, float)
QX_DECLARE_VALUE_LIST(qxDoubleList, double)
QX_DECLARE_VALUE_LIST(qxPointerList, void*)
QX_DECLARE_VALUE_LIST(qxDependencyList, qxDependency)
// One 32-bit memory descriptor word per element.
QX_DECLARE_VALUE_LIST(qxMemoryDescriptorList, uint32_t)

#undef QX_DECLARE_VALUE_LIST

class qxIntList : public qxDataListOf<int32_t> {
    QX_DECLARE_CLASS(qxIntList, qxDataListOf<int32_t>)

public:
    using qxDataListOf<int32_t>::set;
    using qxDataListOf<int32_t>::indexOf;
    // Stores the value at an existing index, without a bounds check.
    void set(int index, const int32_t* value) { data()[index] = *value; }
    // The first index at or after start holding the value, else -1.
    int indexOf(int start, const int32_t* value) const { return indexOf(*value, start); }
};
