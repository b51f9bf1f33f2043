// The engine allocator.
//
// The engine does not define the process-wide operator new and delete. On
// Linux a definition in a shared library interposes for the whole process (or
// is bypassed by an earlier one), so Qt, the C++ library and the program could
// free blocks that another definition served. Instead the engine's objects
// derive from kuAllocated, whose class operators go through the functions
// here, and the engine frees what it allocates with kuFree. Every block of
// these functions carries the header, also those of the C heap, so the release
// function only ever reads a header that it wrote.
#include "core/kuAllocator.h"

#include "bedrock/MemoryManager.h"
#include "qxMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

struct BlockHeader {
    uint32_t magic;
    uint32_t reserved;
    ku::MemoryManager* owner;
};
static_assert(sizeof(BlockHeader) == ku::ZARN::kuBlockHeaderSize);

// A pointer too small to have a header in front of it is none of ours, and
// the bytes in front of it are not memory to read. The lowest page is never
// mapped, so a header cannot lie in it.
constexpr uintptr_t kLowestHeaderAddress = 4096;

bool mayHaveHeader(const void* block)
{
    return reinterpret_cast<uintptr_t>(block) >= kLowestHeaderAddress + sizeof(BlockHeader);
}

BlockHeader* headerOf(const void* block)
{
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                          sizeof(BlockHeader));
}

} // namespace

void* kuTaggedAlloc(size_t bytes, ku::MemoryManager* allocator)
{
    if (bytes > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    const size_t total = bytes + sizeof(BlockHeader);
    void* raw = allocator ? allocator->alloc(total) : std::malloc(total);
    if (!raw)
        return nullptr;
    auto* h = static_cast<BlockHeader*>(raw);
    h->magic = ku::ZARN::kuBlockMagic;
    h->reserved = 0;
    h->owner = allocator;
    return h + 1;
}

void kuTaggedFree(void* block)
{
    // Too small for a header: no block of any heap either, so nothing is freed.
    if (!block || !mayHaveHeader(block))
        return;
    BlockHeader* h = headerOf(block);
    if (h->magic != ku::ZARN::kuBlockMagic) {
        // Not a block of ours: the C heap's own pointer.
        std::free(block);
        return;
    }
    h->magic = 0; // a second release then no longer looks like a block of ours
    if (h->owner)
        h->owner->free(h);
    else
        std::free(h);
}

ku::MemoryManager* kuGetBlockOwner(const void* block)
{
    if (!block || !mayHaveHeader(block))
        return nullptr;
    const BlockHeader* h = headerOf(block);
    return h->magic == ku::ZARN::kuBlockMagic ? h->owner : nullptr;
}

void* kuMalloc(size_t bytes, ku::MemoryManager* allocator)
{
    return kuTaggedAlloc(bytes, allocator);
}

void kuFree(void* block)
{
    kuTaggedFree(block);
}

void* kuRealloc(void* block, size_t bytes)
{
    if (!block)
        return kuTaggedAlloc(bytes, nullptr);
    if (!mayHaveHeader(block))
        return nullptr;
    BlockHeader* h = headerOf(block);
    if (h->magic != ku::ZARN::kuBlockMagic)
        return std::realloc(block, bytes);
    if (h->owner || bytes > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    auto* n = static_cast<BlockHeader*>(std::realloc(h, bytes + sizeof(BlockHeader)));
    return n ? n + 1 : nullptr;
}

void* kuCalloc(size_t bytes, ku::MemoryManager* allocator)
{
    void* p = kuTaggedAlloc(bytes, allocator);
    if (p)
        std::memset(p, 0, bytes);
    return p;
}

char* kuStrdup(const char* text, ku::MemoryManager* allocator)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(kuTaggedAlloc(n, allocator));
    if (p)
        std::memcpy(p, text, n);
    return p;
}

char16_t* kuWcsdup(const char16_t* text, ku::MemoryManager* allocator)
{
    if (!text)
        return nullptr;
    size_t len = 0;
    while (text[len])
        ++len;
    const size_t bytes = (len + 1) * sizeof(char16_t);
    auto* p = static_cast<char16_t*>(kuTaggedAlloc(bytes, allocator));
    if (p)
        std::memcpy(p, text, bytes);
    return p;
}

namespace ku::ZARN {

void* kuOperatorNew(size_t bytes, ku::MemoryManager* allocator) noexcept
{
    return kuTaggedAlloc(bytes ? bytes : 1, allocator);
}

void kuOperatorDelete(void* block) noexcept
{
    kuTaggedFree(block);
}

} // namespace ku::ZARN

void ku::ZARN::kuReleaseFreeMemory()
{
    malloc_trim(0);
    qxTrimAllPools();
}
