#pragma once

// The heap of one cache node: every block a decoder makes for the node's data
// comes from it, so freeing the datum is one deletion, and its page count is
// what the memory cache budgets.
#include <cstddef>
#include <cstdint>

namespace ku::ZARN {

class kuNodeHeap {
public:
    static constexpr size_t kPageSize = 4096;
    static constexpr int kPageShift = 12;

    kuNodeHeap() = default;
    ~kuNodeHeap();
    kuNodeHeap(const kuNodeHeap&) = delete;
    kuNodeHeap& operator=(const kuNodeHeap&) = delete;

    // Null when size is 0, alignment is not a power of two up to 4096, or
    // memory runs out.
    void* alloc(size_t size, size_t alignment = 16);
    // Blocks go back with the heap; freeing one is a no-op kept for symmetry.
    void free(void*) {}

    uint32_t pageCount() const { return _pages; }
    // Bytes of deleted heaps' chunks kept for reuse by later heaps (bounded).
    static size_t pooledBytes();
    // Gives the kept chunks back (before memory goes back to the system).
    static void releasePooled();
    size_t bytesUsed() const { return _used; }

private:
    struct Chunk {
        Chunk* next;
        size_t size;
        size_t top;
    };
    Chunk* _chunks = nullptr;
    uint32_t _pages = 0;
    size_t _used = 0;
};

} // namespace ku::ZARN
