// The element algorithms of the kit's lists, on a plain block of equal-size
// elements. The list classes own the block; these only read and move elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Three-way comparison of an element (first) against a key or a second element.
typedef int (*qxCompareFunction)(const void* element, const void* key);

namespace qxListAlgorithms {

// Capacity for newCount elements: at least 4, doubling below 1024, then
// steps of 1024, so that large lists do not double their memory. Never past
// the largest count (the last step is cut there).
inline int growCapacity(int capacity, int newCount)
{
    int64_t cap = capacity < 4 ? 4 : capacity;
    while (cap < 1024 && cap < newCount)
        cap *= 2;
    if (cap < newCount)
        cap += (int64_t(newCount) - cap + 1023) / 1024 * 1024;
    return cap > INT32_MAX ? INT32_MAX : int(cap);
}

inline const char* at(const void* data, int index, int elementSize)
{
    return static_cast<const char*>(data) + static_cast<ptrdiff_t>(index) * elementSize;
}

inline char* at(void* data, int index, int elementSize)
{
    return static_cast<char*>(data) + static_cast<ptrdiff_t>(index) * elementSize;
}

inline int findElement(const void* data, int count, int elementSize, const void* key,
                       qxCompareFunction compare, int start)
{
    for (int i = start < 0 ? 0 : start; i < count; ++i)
        if (compare(at(data, i, elementSize), key) == 0)
            return i;
    return -1;
}

inline int binarySearch(const void* data, int count, int elementSize, const void* key,
                        qxCompareFunction compare)
{
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        int r = compare(at(data, mid, elementSize), key);
        if (r < 0)
            lo = mid + 1;
        else if (r > 0)
            hi = mid - 1;
        else
            return mid;
    }
    if (count <= 0 || compare(at(data, lo, elementSize), key) != 0)
        return -1;
    return lo;
}

inline int findInsertionIndex(const void* data, int count, int elementSize, const void* key,
                              qxCompareFunction compare)
{
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        int r = compare(at(data, mid, elementSize), key);
        if (r < 0)
            lo = mid + 1;
        else if (r > 0)
            hi = mid - 1;
        else
            return mid;
    }
    if (count <= 0)
        return 0;
    return compare(at(data, lo, elementSize), key) < 0 ? lo + 1 : lo;
}

inline int findFirstUnsorted(const void* data, int count, int elementSize, qxCompareFunction compare)
{
    for (int i = 1; i < count; ++i)
        if (compare(at(data, i, elementSize), at(data, i - 1, elementSize)) < 0)
            return i;
    return -1;
}

// Stable bubble sort; each pass restarts just before its first swap.
// buffer holds one element.
inline void sort(void* data, int count, int elementSize, qxCompareFunction compare, void* buffer)
{
    if (count < 2)
        return;
    int start = 1;
    for (;;) {
        bool swapped = false;
        int next = 1;
        for (int i = start; i < count; ++i) {
            char* a = at(data, i - 1, elementSize);
            char* b = at(data, i, elementSize);
            if (compare(a, b) > 0) {
                std::memcpy(buffer, a, elementSize);
                std::memcpy(a, b, elementSize);
                std::memcpy(b, buffer, elementSize);
                if (!swapped)
                    next = i - 1 < 1 ? 1 : i - 1;
                swapped = true;
            }
        }
        if (!swapped)
            return;
        start = next;
    }
}

// Makes room for n elements at index (moving the tail up); the count
// passed is the count before the insertion.
inline void openGap(void* data, int count, int elementSize, int index, int n)
{
    if (index < count)
        std::memmove(at(data, index + n, elementSize), at(data, index, elementSize),
                     static_cast<size_t>(count - index) * elementSize);
}

// Closes the run [index, index + n) by moving the tail down.
inline void closeGap(void* data, int count, int elementSize, int index, int n)
{
    if (index + n < count)
        std::memmove(at(data, index, elementSize), at(data, index + n, elementSize),
                     static_cast<size_t>(count - index - n) * elementSize);
}

}  // namespace qxListAlgorithms
