#pragma once

#include <cstddef>
#include <new>

namespace ku {
class MemoryManager;
}

// The engine's allocation functions. Every block carries a 16-byte header in
// front of the caller's address: the magic word 0xBABE4DAD and the allocator
// object that served it (null for the C heap), so kuTaggedFree returns any
// block to its allocator whoever frees it.
void* kuTaggedAlloc(size_t bytes, ku::MemoryManager* allocator);
void kuTaggedFree(void* block);
// The allocator recorded in the block's header (null for the C heap).
ku::MemoryManager* kuGetBlockOwner(const void* block);

void* kuMalloc(size_t bytes, ku::MemoryManager* allocator);
void kuFree(void* block);
// Resizes a block of the C heap (or allocates one for null). A block of an
// allocator object cannot be resized: the answer is null and it stays as it was.
void* kuRealloc(void* block, size_t bytes);
void* kuCalloc(size_t bytes, ku::MemoryManager* allocator);
char* kuStrdup(const char* text, ku::MemoryManager* allocator);
char16_t* kuWcsdup(const char16_t* text, ku::MemoryManager* allocator);

namespace ku::ZARN {

constexpr unsigned kuBlockMagic = 0xBABE4DADu;
constexpr size_t kuBlockHeaderSize = 16;

// The allocation pair behind the engine's operator new and delete: a request
// for 0 bytes is served as 1; null on exhausted memory, never an exception.
void* kuOperatorNew(size_t bytes, ku::MemoryManager* allocator = nullptr) noexcept;
void kuOperatorDelete(void* block) noexcept;

// Gives memory that was freed back to the system: the free pages of the C
// heap and of the kit's pools. It walks both heaps: for the steps that free
// much at once (a cache clear, a large eviction, a database closed).
void kuReleaseFreeMemory();

// Base of the engine's own objects: they are allocated and freed through the
// engine allocator. A new-expression answers null when memory is exhausted.
// The library leaves the process-wide operator new alone (see kuAllocator.cpp).
struct kuAllocated {
    static void* operator new(size_t bytes) noexcept { return kuOperatorNew(bytes); }
    static void* operator new[](size_t bytes) noexcept { return kuOperatorNew(bytes); }
    static void* operator new(size_t bytes, ku::MemoryManager* a) noexcept { return kuOperatorNew(bytes, a); }
    static void* operator new[](size_t bytes, ku::MemoryManager* a) noexcept { return kuOperatorNew(bytes, a); }
    static void operator delete(void* p) noexcept { kuOperatorDelete(p); }
    static void operator delete[](void* p) noexcept { kuOperatorDelete(p); }
    static void operator delete(void* p, ku::MemoryManager*) noexcept { kuOperatorDelete(p); }
    static void operator delete[](void* p, ku::MemoryManager*) noexcept { kuOperatorDelete(p); }
};

} // namespace ku::ZARN
