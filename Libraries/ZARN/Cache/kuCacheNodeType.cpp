/*
 * Keeps a process-wide registry of node types and gives them default buffer allocation and id
 * texts. Each constructor inserts its object into a sorted array under one mutex. find() first
 * tries the last type found without locking, then takes the mutex for a binary search that
 * refreshes that shortcut. Registration must come before lookup, since an unknown id yields null.
 */
#include "Cache/kuCacheNodeType.h"

#include "Cache/kuCache.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ku::ZARN {

namespace {

// Sorted by type id; grows by 16 entries. Types are never removed, so a
// pointer once found stays valid.
struct Registry {
    kuCacheNodeType** entries = nullptr;
    int count = 0;
    int capacity = 0;
    // Atomic because find() and lastHitIs() read it without the mutex.
    std::atomic<kuCacheNodeType*> lastHit{nullptr};
};

std::mutex& registryLock()
{
    // Built on first use, so a type constructed during another unit's static initialisation finds
    // it ready.
    static std::mutex m;
    return m;
}

Registry& registry()
{
    static Registry r;
    return r;
}

// The caller holds registryLock(), as growth replaces the array. The search range is half-open,
// and a miss leaves lastHit as it was.
kuCacheNodeType* findLocked(Registry& r, uint16_t id)
{
    int low = 0, high = r.count;
    while (low < high) {
        const int mid = (low + high) / 2;
        const uint16_t e = r.entries[mid]->typeId();
        if (e < id)
            low = mid + 1;
        else if (e > id)
            high = mid;
        else {
            r.lastHit.store(r.entries[mid], std::memory_order_release);
            return r.entries[mid];
        }
    }
    return nullptr;
}

} // namespace

kuCacheNodeType::kuCacheNodeType(uint8_t kind, uint8_t group, bool ownHeap)
    : _typeId(static_cast<uint16_t>(group << 8 | kind)), _ownHeap(ownHeap)
{
    std::lock_guard<std::mutex> g(registryLock());
    Registry& r = registry();
    if (findLocked(r, _typeId)) {
        std::fprintf(stderr, "cache node type 0x%x registered twice\n", _typeId);
        std::_Exit(1);
    }
    if (r.count == r.capacity) {
        const int cap = r.capacity + 16;
        auto** grown = new kuCacheNodeType*[cap];
        for (int i = 0; i < r.count; ++i)
            grown[i] = r.entries[i];
        // Only the pointer array is replaced; the type objects stay where they are, so lastHit
        // remains good.
        delete[] r.entries;
        r.entries = grown;
        r.capacity = cap;
    }
    int at = 0;
    while (at < r.count && r.entries[at]->typeId() < _typeId)
        ++at;
    // Shift from the end so no entry is overwritten: adding 0x201 to {0x101, 0x301} moves 0x301 to
    // slot 2 and frees slot 1.
    for (int i = r.count; i > at; --i)
        r.entries[i] = r.entries[i - 1];
    r.entries[at] = this;
    ++r.count;
}

kuCacheNodeType::~kuCacheNodeType() = default;

kuCacheNodeType* kuCacheNodeType::find(uint16_t typeId)
{
    Registry& r = registry();
    if (kuCacheNodeType* hit = r.lastHit.load(std::memory_order_acquire); hit && hit->typeId() == typeId)
        return hit;
    std::lock_guard<std::mutex> g(registryLock());
    return findLocked(r, typeId);
}

int kuCacheNodeType::registeredCount()
{
    std::lock_guard<std::mutex> g(registryLock());
    return registry().count;
}

int kuCacheNodeType::registryCapacity()
{
    std::lock_guard<std::mutex> g(registryLock());
    return registry().capacity;
}

bool kuCacheNodeType::lastHitIs(uint16_t typeId)
{
    kuCacheNodeType* hit = registry().lastHit.load(std::memory_order_acquire);
    return hit && hit->typeId() == typeId;
}

void* kuCacheNodeType::allocBuffer(kuCache* cache, kuCacheNode* node, size_t size, size_t alignment)
{
    // With a node heap in use, its failure returns null; there is no fallback to the process heap
    // below.
    if (_ownHeap && cache && node) {
        kuNodeHeap* heap = cache->getNodeHeap(node);
        return heap ? heap->alloc(size, alignment) : nullptr;
    }
    if (size == 0)
        return nullptr;
    if (alignment < alignof(std::max_align_t))
        alignment = alignof(std::max_align_t);
    // aligned_alloc wants a size that is a multiple of the alignment. The mask needs a power of
    // two: 20 bytes at 16 become 35 & ~15 = 32.
    const size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    return std::aligned_alloc(alignment, rounded);
}

uint32_t kuCacheNodeType::hashId(const kuCacheId& id) const
{
    return kuHashCacheId(id);
}

char16_t* kuCacheNodeType::describeId(const kuCacheId& id, char16_t* text, size_t capacity) const
{
    // Four groups of 8 hex digits, 3 dashes and the terminator make 36, and the loop below copies
    // the terminator too.
    if (!text || capacity < 36)
        return nullptr;
    char narrow[40];
    std::snprintf(narrow, sizeof narrow, "%08x-%08x-%08x-%08x", id.w[0], id.w[1], id.w[2], id.w[3]);
    for (int i = 0; i < 36; ++i)
        text[i] = static_cast<char16_t>(narrow[i]);
    return text;
}

char* kuCacheNodeType::getRequestName(const kuCacheId& id, char* text, size_t capacity) const
{
    char16_t wide[36];
    if (!text || !describeId(id, wide, 36) || capacity < 36)
        return nullptr;
    for (int i = 0; i < 36; ++i)
        text[i] = static_cast<char>(wide[i]);
    return text;
}

} // namespace ku::ZARN
