#include "Cache/kuNodeHeap.h"

#include <cstdlib>

namespace ku::ZARN {

namespace {
constexpr size_t kChunkBytes = 16 * 1024;
constexpr size_t kHeader = 64; // keeps the first block of a chunk 64-aligned
static_assert(kHeader >= sizeof(void*) * 3);
} // namespace

kuNodeHeap::~kuNodeHeap()
{
    while (_chunks) {
        Chunk* c = _chunks;
        _chunks = c->next;
        std::free(c);
    }
}

void* kuNodeHeap::alloc(size_t size, size_t alignment)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kPageSize)
        return nullptr;
    if (size > (SIZE_MAX >> 2))
        return nullptr;
    if (Chunk* c = _chunks) {
        const size_t at = (c->top + alignment - 1) & ~(alignment - 1);
        if (at <= c->size && size <= c->size - at) {
            c->top = at + size;
            _used += size;
            return reinterpret_cast<uint8_t*>(c) + at;
        }
    }
    // A new chunk: small blocks share 16 KB chunks, a large block gets its own.
    size_t need = kHeader + alignment + size;
    size_t bytes = need < kChunkBytes ? kChunkBytes : (need + kPageSize - 1) & ~(kPageSize - 1);
    auto* c = static_cast<Chunk*>(std::aligned_alloc(kPageSize, bytes));
    if (!c)
        return nullptr;
    c->size = bytes;
    const size_t at = (kHeader + alignment - 1) & ~(alignment - 1);
    c->top = at + size;
    // Keep the chunk with the most room at the head: a big block's chunk goes behind.
    if (_chunks && bytes - c->top < _chunks->size - _chunks->top) {
        c->next = _chunks->next;
        _chunks->next = c;
    } else {
        c->next = _chunks;
        _chunks = c;
    }
    _pages += static_cast<uint32_t>(bytes >> kPageShift);
    _used += size;
    return reinterpret_cast<uint8_t*>(c) + at;
}

} // namespace ku::ZARN
