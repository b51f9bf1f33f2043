// Shared by the arena pool, its allocator, its heap checks and its thread
// caches: the chunk layout, the arena state and the pool's lock.
#pragma once

#include "qxArenaMemoryPool.h"
#include "qxPoolWords.h"
#include "qxMemory.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QX_ARENA_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ARENA_LSAN 1
#endif
#endif
#ifdef QX_ARENA_LSAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define QX_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QX_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define QX_NO_ASAN inline __attribute__((no_sanitize("address")))
#else
#define QX_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define QX_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#define QX_NO_ASAN inline __attribute__((always_inline))
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Chunk layout on 64-bit. Chunks start 16-aligned and their sizes are
// multiples of 16. The first 8 bytes of every chunk are its size word: the
// chunk size with four flags in the low bits (previous chunk in use, this
// chunk handed out, fence post, long header form). A chunk handed out keeps
// the header words of the malloc pool (H, and for a long header a spare word
// and X) directly in front of the caller's bytes, so the block's size and
// slot are found from the block alone: the caller's bytes start 16 bytes into
// the chunk (32 for the long form). A free chunk keeps its forward and back
// links in the two words after the size word and its size in its last word
// (the footer), where the next chunk finds it when its previous-in-use flag is
// clear. The smallest chunk is 32 bytes. Links and sizes are 64 bits wide;
// the caller-visible numbers (sizes in headers, codes, texts) are as before.

namespace qxArena {

constexpr uint64_t kMinChunk = 32;
constexpr uint64_t kShortHeader = 16;
constexpr uint64_t kLongHeader = 32;
constexpr uint64_t kMaxRequest = 0xFFFFFFE0u;
constexpr uint64_t kDefaultMaxFast = 272;  // chunk sizes 32 .. 272: requests up to 256 bytes
constexpr int kFastBinCount = 16;
constexpr int kBinCount = 96;
constexpr int kFirstLargeBin = 32;
constexpr uint64_t kSmallLimit = 512;
constexpr uint64_t kConsolidateThreshold = 0x20000;
constexpr uint64_t kDefaultTrimThreshold = 0x40000;
constexpr uint64_t kAnyFree = 1, kFastChunks = 2;

constexpr uint64_t kPrevInUse = 1, kInUse = 2, kFence = 4, kLongForm = 8, kFlagMask = 15;

constexpr uint32_t kLongBit = 0x80000000u;
constexpr uint32_t kAlignedBit = 0x40000000u;
constexpr uint32_t kMemberBit = 0x20000000u;
constexpr uint32_t kExternalBit = 0x02000000u;
constexpr uint32_t kHeadSentinel = 0xAAAAAAAFu;
constexpr uint32_t kTailSentinel = 0xBBBBBBBFu;
constexpr int kInitialBlockListEntries = 512;

using qxPoolWords::load16;
using qxPoolWords::load32;
using qxPoolWords::store16;
using qxPoolWords::store32;

QX_HOT uint64_t& word(char* c) { return *reinterpret_cast<uint64_t*>(c); }
QX_HOT uint64_t csize(char* c) { return word(c) & ~kFlagMask; }
QX_HOT char*& fd(char* c) { return *reinterpret_cast<char**>(c + 8); }
QX_HOT char*& bk(char* c) { return *reinterpret_cast<char**>(c + 16); }
QX_HOT char*& fastLink(char* c) { return *reinterpret_cast<char**>(c + 16); }
QX_HOT void setFooter(char* c, uint64_t s) { *reinterpret_cast<uint64_t*>(c + s - 8) = s; }
QX_HOT uint64_t footerBefore(char* c) { return *reinterpret_cast<uint64_t*>(c - 8); }
// A free chunk of a large bin (512 bytes or more) also carries, after its
// links, the fields of its bin's size index: a treap keyed by chunk size with
// one node per distinct size, the hindmost chunk of that size (the one a
// request takes first). The node keeps the foremost chunk of its size, where
// a newly filed chunk of the same size goes; every chunk filed in a large bin
// names its bin, so a chunk of the unsorted bin is told apart.
QX_HOT char*& treeLeft(char* c) { return *reinterpret_cast<char**>(c + 24); }
QX_HOT char*& treeRight(char* c) { return *reinterpret_cast<char**>(c + 32); }
QX_HOT char*& groupFront(char* c) { return *reinterpret_cast<char**>(c + 40); }
QX_HOT char*& filedIn(char* c) { return *reinterpret_cast<char**>(c + 48); }
QX_HOT uint64_t treePriority(const char* c)
{
    uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(c)) * 0x9E3779B97F4A7C15ull;
    return x ^ (x >> 29);
}
QX_HOT bool prevInUse(char* c) { return (word(c) & kPrevInUse) != 0; }
QX_HOT uint64_t headerOfChunk(char* c) { return (word(c) & kLongForm) ? kLongHeader : kShortHeader; }
QX_HOT char* dataOfChunk(char* c) { return c + headerOfChunk(c); }

QX_HOT bool needsLong(uint64_t size, uint32_t slot) { return size >= 0x100000 || slot >= 32; }
QX_HOT uint64_t chunkFor(uint64_t n, uint32_t slot)
{
    uint64_t s = (n + (needsLong(n, slot) ? kLongHeader : kShortHeader) + 15) & ~uint64_t(15);
    return s < kMinChunk ? kMinChunk : s;
}
QX_HOT uint64_t roundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) & ~(unit - 1); }

// The header words of the malloc pool in front of the caller's bytes.
QX_HOT void writeHeader(char* data, uint64_t size, uint32_t slot, bool member)
{
    bool isLong = needsLong(size, slot);
    uint32_t h = (isLong ? kLongBit : 0) | (member ? kMemberBit : 0) | ((slot & 31) << 24) |
                 (uint32_t(size & 0xFFFFF) << 4) | ((isLong ? 2u : 0u) << 1);
    if (isLong) {
        uint32_t x = kLongBit | (((slot >> 5) & 0xFFF) << 12) | uint32_t((size >> 20) & 0xFFF);
        store32(data - 12, h);
        store32(data - 8, 0);
        store32(data - 4, x);
        return;
    }
    store32(data - 4, h);
}
QX_HOT bool isLongHeader(const char* data) { return (load32(data - 4) & kLongBit) != 0; }
QX_HOT uint32_t hWord(const char* data) { return isLongHeader(data) ? load32(data - 12) : load32(data - 4); }
QX_HOT uint64_t recordedSize(const char* data)
{
    uint32_t w = load32(data - 4);
    if (!(w & kLongBit))
        return (w >> 4) & 0xFFFFF;
    return ((load32(data - 12) >> 4) & 0xFFFFF) | (uint64_t(w & 0xFFF) << 20);
}
QX_HOT uint32_t recordedSlot(const char* data)
{
    uint32_t w = load32(data - 4);
    if (!(w & kLongBit))
        return (w >> 24) & 31;
    return ((load32(data - 12) >> 24) & 31) | (((w >> 12) & 0xFFF) << 5);
}
QX_HOT bool isExternal(const char* data) { return isLongHeader(data) && (load32(data - 4) & kExternalBit); }
QX_HOT char* chunkOfData(char* data) { return data - (isLongHeader(data) ? kLongHeader : kShortHeader); }

QX_HOT int binIndex(uint64_t s)
{
    if (s < kSmallLimit)
        return int(s >> 4);
    int k = 63 - __builtin_clzll(s);
    int i = 32 + 4 * (k - 9) + int((s >> (k - 2)) & 3);
    return i > 95 ? 95 : i;
}
QX_HOT int fastIndex(uint64_t s) { return int(s >> 4) - 2; }

void arenaVReport(int level, int code, const char* format, va_list args);
void arenaReport(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An exhausted heap is an error the user must see: reported as one.
void arenaError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace qxArena
using namespace qxArena;

// The pool's lock while locking is on (the semaphore field only says that it
// is): free, it is taken with one atomic exchange; held, the caller spins a
// little, then sleeps in the kernel. 0 free, 1 held, 2 held with sleepers.
// Sleeping is no cancellation point, as a pool's lock must not be.
struct qxArenaLock {
    uint32_t word;

    QX_HOT void lock()
    {
        uint32_t expected = 0;
        if (__builtin_expect(__atomic_compare_exchange_n(&word, &expected, 1, false, __ATOMIC_ACQUIRE,
                                                         __ATOMIC_RELAXED),
                             1))
            return;
        lockSlowly();
    }
    void lockSlowly()
    {
        for (int spin = 0; spin < 200; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
            uint32_t expected = 0;
            if (__atomic_load_n(&word, __ATOMIC_RELAXED) == 0 &&
                __atomic_compare_exchange_n(&word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
                return;
        }
        while (__atomic_exchange_n(&word, 2, __ATOMIC_ACQUIRE) != 0)
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
    QX_HOT void unlock()
    {
        if (__builtin_expect(__atomic_exchange_n(&word, 0, __ATOMIC_RELEASE) == 2, 0))
            syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
};

struct qxArenaBinHead {
    uint64_t size;
    char* fd;
    char* bk;
};

struct qxArenaState {
    qxArenaLock lock;
    uint64_t maxFast;  // the limit with the any-free and fast-chunk flags; 0: not initialised
    char* fastBins[kFastBinCount];
    char* top;
    char* lastRemainder;
    qxArenaBinHead bins[kBinCount];
    uint32_t binMap[3];
    uint64_t trimThreshold;
    uint64_t topPad;
    uint64_t pageSize;
    uint32_t properties;
    uintptr_t* blockList;
    int32_t blockCapacity;  // entries (two per region)
    int32_t blockCount;
    char* rawBlock;
    uint64_t rawTrimmedSize;
    uint64_t rawGivenSize;
    uint64_t rawSize;
    uintptr_t lowest;
    uintptr_t highest;
    // The blocks of mallocExternal (their data addresses, ascending): they lie
    // outside the regions, on the run-time heap.
    uintptr_t* externals;
    int32_t externalCount;
    int32_t externalCapacity;
    // Per large bin, an index of the distinct chunk sizes in it (see below).
    char* sizeTrees[kBinCount - kFirstLargeBin];
};

// The threads' caches refresh the index without the pool's lock: it is read
// and written as an atomic word (all writers store the same code).
QX_HOT uint32_t qxArenaMemoryPool::poolIndex() const
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(_poolIndex)).load(std::memory_order_relaxed);
}

QX_HOT void qxArenaMemoryPool::lock()
{
    if (_allocationLock && _arenaState)
        _arenaState->lock.lock();
}

QX_HOT void qxArenaMemoryPool::unlock()
{
    if (_allocationLock && _arenaState)
        _arenaState->lock.unlock();
}

QX_HOT void qxArenaMemoryPool::refreshPoolIndex()
{
    if (!qxIsCoreRegistered())
        return;
    int code = _tableCode;
    if (code < 0)
        code = qxGetMemoryPoolIndex(this);
    uint32_t index = code > 0 ? uint32_t(code) : 0;
    if (index != poolIndex())
        std::atomic_ref<uint32_t>(_poolIndex).store(index, std::memory_order_relaxed);
}
