#include "Cache/kuNodeHeap.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ku::ZARN {

namespace {
constexpr size_t kChunkBytes = 16 * 1024;
constexpr size_t kHeader = 64; // keeps the first block of a chunk 64-aligned
static_assert(kHeader >= sizeof(void*) * 3);

// Chunks of deleted heaps wait here for the next heaps of their size: the
// cache replaces tiles by tiles of the same size, whose pages are then mapped
// and faulted in already instead of fresh for every decode. Bounded, so the
// memory it keeps from the system stays small.
constexpr size_t kPoolLimit = 8u << 20;
struct ChunkPool {
    std::mutex m;
    std::unordered_map<size_t, std::vector<void*>> bySize;
    size_t bytes = 0;
};
ChunkPool& pool()
{
    static ChunkPool* p = new ChunkPool; // outlives heaps deleted at exit
    return *p;
}

void* takeChunk(size_t bytes)
{
    {
        ChunkPool& p = pool();
        std::lock_guard<std::mutex> g(p.m);
        auto it = p.bySize.find(bytes);
        if (it != p.bySize.end()) {
            void* c = it->second.back();
            it->second.pop_back();
            if (it->second.empty())
                p.bySize.erase(it);
            p.bytes -= bytes;
            return c;
        }
    }
    return std::aligned_alloc(kuNodeHeap::kPageSize, bytes);
}

void giveChunk(void* c, size_t bytes)
{
    {
        ChunkPool& p = pool();
        std::lock_guard<std::mutex> g(p.m);
        if (p.bytes + bytes <= kPoolLimit) {
            p.bySize[bytes].push_back(c);
            p.bytes += bytes;
            return;
        }
    }
    std::free(c);
}
} // namespace

kuNodeHeap::~kuNodeHeap()
{
    while (_chunks) {
        Chunk* c = _chunks;
        _chunks = c->next;
        giveChunk(c, c->size);
    }
}

void kuNodeHeap::releasePooled()
{
    ChunkPool& p = pool();
    std::lock_guard<std::mutex> g(p.m);
    for (auto& [size, chunks] : p.bySize)
        for (void* c : chunks)
            std::free(c);
    p.bySize.clear();
    p.bytes = 0;
}

size_t kuNodeHeap::pooledBytes()
{
    ChunkPool& p = pool();
    std::lock_guard<std::mutex> g(p.m);
    return p.bytes;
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
    auto* c = static_cast<Chunk*>(takeChunk(bytes));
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
