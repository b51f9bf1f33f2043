/*
 * Checks the engine's allocation functions by reading what they leave around a block: a header
 * just in front of the returned pointer, with a magic number and a way back to the memory manager
 * the block came from. Blocks are taken with or without a manager and freed without naming one, so
 * the header alone must lead each block home. Small fake managers count, record or refuse
 * requests, which makes that route visible. The later tests feed in sizes and addresses that leave
 * no room for a header.
 */
#include "core/kuAllocator.h"

#include "bedrock/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ku::ZARN;

namespace {

// A manager that remembers the raw pointer given back to it. That pointer is the start of the
// header, not the address the caller used, so tests can compare the two.
struct Counting : ku::MemoryManager {
    int allocs = 0;
    void* lastFreed = nullptr;
    void* alloc(size_t n) override
    {
        ++allocs;
        return std::malloc(n);
    }
    void free(void* p) override
    {
        lastFreed = p;
        std::free(p);
    }
};

struct Thing : kuAllocated {
    virtual ~Thing() = default;
    int payload[4] = {1, 2, 3, 4};
};

TEST(EngineAllocator, ZeroBytesGiveADistinctReleasableBlock)
{
    void* a = kuOperatorNew(0);
    void* b = kuOperatorNew(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two live blocks of size zero must differ, as each is released on its own.
    EXPECT_NE(a, b);
    kuOperatorDelete(a);
    kuOperatorDelete(b);
}

TEST(EngineAllocator, AllocatorBlocksGoBackToTheirAllocator)
{
    Counting heap;
    Thing* t = new (&heap) Thing;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(heap.allocs, 1);
    EXPECT_EQ(kuGetBlockOwner(t), &heap);
    // The block really begins kuBlockHeaderSize bytes before the object. The magic is its first
    // four bytes, copied out with memcpy so that no integer is read through a byte pointer.
    const auto* header = reinterpret_cast<const unsigned char*>(t) - kuBlockHeaderSize;
    uint32_t magic;
    std::memcpy(&magic, header, 4);
    EXPECT_EQ(magic, kuBlockMagic);
    delete t; // the plain delete still finds the allocator
    EXPECT_EQ(heap.lastFreed, header);

    Thing* plain = new Thing;
    EXPECT_EQ(kuGetBlockOwner(plain), nullptr);
    delete plain;
}

TEST(EngineAllocator, FunctionsOfTheFamily)
{
    ku::HeapManager heap;
    auto* z = static_cast<unsigned char*>(kuCalloc(64, &heap));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(z[i], 0);
    // The manager counts live blocks, so going from 1 back to 0 shows that kuFree reached this
    // heap though it was not passed in.
    EXPECT_EQ(heap.liveBlocks(), 1);
    kuFree(z);
    EXPECT_EQ(heap.liveBlocks(), 0);

    char* s = kuStrdup("text", nullptr);
    EXPECT_STREQ(s, "text");
    kuFree(s);
    EXPECT_EQ(kuStrdup(nullptr, nullptr), nullptr);

    char16_t* w = kuWcsdup(u"", &heap);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], u'\0');
    kuFree(w);
    char16_t* w2 = kuWcsdup(u"wide", nullptr);
    EXPECT_EQ(std::u16string(w2), u"wide");
    kuFree(w2);
    EXPECT_EQ(kuWcsdup(nullptr, nullptr), nullptr);

    auto* r = static_cast<char*>(kuRealloc(nullptr, 4)); // null: a C heap block
    ASSERT_NE(r, nullptr);
    std::memcpy(r, "abc", 4);
    r = static_cast<char*>(kuRealloc(r, 4096));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "abc");
    kuFree(r);

    void* owned = kuMalloc(8, &heap);
    EXPECT_EQ(kuRealloc(owned, 16), nullptr); // allocator blocks are not resized
    kuFree(owned);
    EXPECT_EQ(heap.liveBlocks(), 0);
    kuFree(nullptr);
}

TEST(EngineAllocator, ExhaustedMemoryAnswersNull)
{
    // A size this close to the top leaves hardly any room to add a header. A sum that wrapped
    // round would ask for a tiny block and succeed, so null is the only right answer.
    EXPECT_EQ(kuTaggedAlloc(SIZE_MAX - 4, nullptr), nullptr);
    EXPECT_EQ(kuCalloc(SIZE_MAX - 4, nullptr), nullptr);
    struct Refusing : ku::MemoryManager {
        void* alloc(size_t) override { return nullptr; }
        void free(void*) override {}
    } none;
    EXPECT_EQ(new (&none) Thing, nullptr); // no constructor runs, no exception
    EXPECT_EQ(kuStrdup("x", &none), nullptr);
}

} // namespace

namespace {

// A pointer too small to have a header in front of it is never read in front
// of: freeing it does nothing, it has no owner and it is not resized.
TEST(EngineAllocator, PointersTooSmallForAHeaderAreNotReadInFrontOf)
{
    for (uintptr_t address : {uintptr_t(1), uintptr_t(8), uintptr_t(15), uintptr_t(16), uintptr_t(4096),
                              uintptr_t(4096 + 15)}) {
        void* p = reinterpret_cast<void*>(address);
        kuTaggedFree(p);
        kuFree(p);
        EXPECT_EQ(kuGetBlockOwner(p), nullptr) << address;
        EXPECT_EQ(kuRealloc(p, 32), nullptr) << address;
    }
    // Real blocks still go back to their allocators.
    Counting counting;
    void* block = kuTaggedAlloc(24, &counting);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kuGetBlockOwner(block), &counting);
    kuTaggedFree(block);
    EXPECT_NE(counting.lastFreed, nullptr);
}

} // namespace
