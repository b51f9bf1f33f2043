#pragma once

// The engine's memory cache of server data: one node per cache id, holding
// the decoded datum once it is loaded.
#include "Cache/kuBatonLock.h"
#include "Cache/kuCacheId.h"
#include "Cache/kuCacheNodeType.h"
#include "Cache/kuNodeHeap.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ku::ZARN {

enum kuCacheNodeFlags : uint8_t {
    kuNODE_QUEUE_MASK = 0x07, // queued in one of the loader's queue sets
    kuNODE_MARKED = 0x08,     // marked for removal, data still held
    kuNODE_LOADED = 0x10,
    kuNODE_IN_FLIGHT = 0x20,
    kuNODE_FAILED = 0x40, // failed for good: no further loads
    kuNODE_LOCKED = 0x80, // kept regardless of the budget
    kuNODE_BUSY = 0x27,
};

struct kuCacheList;

struct kuCacheNode {
    kuCacheNode* prev = nullptr;
    kuCacheNode* next = nullptr;
    kuCacheId id;
    uint16_t refCount = 0;
    uint8_t flags = 0;
    uint8_t diskState = 0; // 0 unknown, 1 not in the disk cache, 2 in it
    uint32_t frameStamp = 0;
    kuNodeHeap* heap = nullptr;
    void* data = nullptr;
    // The pages counted for this node when it was loaded, so the cache's
    // totals take back exactly what they were given.
    uint32_t countedPages = 0;
    kuCacheList* list = nullptr; // the list that holds the node
    // The loader's back-off after failed fetches: the failures in a row and
    // the time (the loader's clock, seconds) before which it is not asked.
    uint8_t retries = 0;
    double retryAt = 0;
};

class kuCache;

// The loader that fetches and reads packets for the cache (the network
// loader with its disk cache).
class kuCacheLoader {
public:
    virtual ~kuCacheLoader() = default;
    virtual void request(kuCache* cache, kuCacheNode* node, int8_t priority) = 0;
    virtual void loadNow(kuCache* cache, kuCacheNode* node) = 0;
    virtual void cancel(kuCache* cache, kuCacheNode* node) = 0;
    // Hands the frame's requests over; answers the count still queued.
    virtual int flushRequests() = 0;
    virtual int32_t flushDiskCache() = 0;
    // The queue bit of the requests of the current frame.
    virtual uint8_t getRequestFlag() const = 0;
    virtual void startThread() = 0;
    virtual void stopThread() = 0;
    virtual bool isThreadRunning() const = 0;
};

struct kuLoadResult {
    kuCacheNode* node = nullptr;
    int32_t status = 0;
    bool permanent = false;
};

class kuCacheTable;

// A circular list with a count; the head end holds the newest node.
struct kuCacheList {
    kuCacheNode sentinel;
    uint32_t count = 0;
    kuCacheList() { sentinel.prev = sentinel.next = &sentinel; }
    bool empty() const { return count == 0; }
    kuCacheNode* head() { return count ? sentinel.next : nullptr; }
    kuCacheNode* tail() { return count ? sentinel.prev : nullptr; }
    // Takes the node out of the list that holds it and puts it at the head.
    void pushHead(kuCacheNode* n);
    // Takes the node out of whichever list holds it.
    static void unlink(kuCacheNode* n);
};

constexpr int32_t kuDECODE_FAILED = static_cast<int32_t>(0xC0000005u);

class kuCache {
public:
    // Process-wide parameters, set once at start-up.
    static constexpr uint32_t kDefaultMemoryCacheMB = 32;
    static void setMemoryCacheSize(uint32_t mb);
    static uint32_t memoryCacheSize();
    static void setDiskCacheSize(uint32_t mb);
    static uint32_t diskCacheSize();
    static void setMinimumAge(double seconds);
    static void setFrameTime(double seconds);
    // Frames in which a referenced node is safe from the budget.
    static uint32_t protectionWindow();

    // The base library's frame counter, which the frame loop advances; each
    // update takes it as the frame the cache stamps nodes with.
    static uint32_t currentFrameCounter();
    // Whether the decoders take turns with the frame loop (one processor).
    static bool singleProcessor();
    static void setSingleProcessor(bool on);
    // How often evictions gave freed memory back to the system.
    static uint32_t trimCount();

    static kuCache* createSingleton();
    static kuCache* getSingleton();
    static void destroySingleton();

    kuCache();
    ~kuCache();
    kuCache(const kuCache&) = delete;
    kuCache& operator=(const kuCache&) = delete;

    kuCacheNode* acquireNode(const kuCacheId& id);
    void releaseNode(kuCacheNode* node);
    void* getData(kuCacheNode* node, int8_t priority);
    void* loadSync(kuCacheNode* node, int attempts);
    void* lockData(kuCacheNode* node);
    void unlockData(kuCacheNode* node);
    bool update(bool force);
    void clear();
    void enableLoaderThread(bool on);
    bool relock();
    void unlockLoader(bool loadsCompleted);
    void yieldAndLock();
    int32_t flushDiskCache();
    kuNodeHeap* getNodeHeap(kuCacheNode* node);

    // The loader's reports.
    void setFlags(uint8_t bits, kuCacheNode* const* nodes, int count);
    void clearFlags(uint8_t bits, kuCacheNode* const* nodes, int count);
    void setInFlight(uint8_t bits, kuCacheNode* const* nodes, int count);
    void completeLoads(const kuLoadResult* results, int count);
    int32_t decodeNode(kuCacheNode* node, kuPacketBuffer* packet);

    void setLoader(kuCacheLoader* loader);
    kuCacheLoader* loader() const;
    int queuedCount() const { return _queuedCount.load(std::memory_order_relaxed); }

    // Request priority parameters: offset and scale of each packet kind.
    struct Priority {
        int8_t offset;
        int32_t scale;
    };
    Priority nodePriority() const { return _pri[0]; }
    Priority texPriority() const { return _pri[1]; }
    Priority qtPriority() const { return _pri[2]; }
    Priority terrainPriority() const { return _pri[3]; }

    // For tests and the statistics: a consistent snapshot of the counts.
    struct Counts {
        uint32_t locked, loaded, removal, pending, idle, nodes;
        uint32_t loadedPages, unmarkedPages;
    };
    Counts counts() const;
    // The node table's size and the most nodes one lookup compares against.
    struct TableStats {
        uint32_t buckets, longestRun;
    };
    TableStats tableStats() const;
    // A node's flags and references read under the table lock.
    uint8_t flagsOf(const kuCacheNode* node) const;
    uint16_t refsOf(const kuCacheNode* node) const;
    // Which list holds the node: 'L' locked, 'D' loaded, 'R' removal,
    // 'P' pending, 'I' idle.
    char listOf(const kuCacheNode* node) const;
    kuCacheNode* loadedHead();
    bool loaderLockHeldByCaller() const { return _loaderLock.ownedByCaller(); }
    // The lock over node flags and disk states, which the loader takes around
    // its checks; its holder may take it again.
    std::recursive_mutex& tableLock() const { return _tableLock; }

private:
    void addRef(kuCacheNode* n);
    void* requestLoad(kuCacheNode* n, int8_t priority);
    void bringToFront(kuCacheNode* n);
    void markForRemoval(kuCacheNode* n);
    void removeData(kuCacheNode* n);
    void deleteNode(kuCacheNode* n);
    bool evict(bool force, double budgetSeconds);
    void readPriorities();

    kuBatonLock _loaderLock;
    mutable std::recursive_mutex _tableLock;
    std::mutex _decodeLock;
    uint32_t _loadedPages = 0;
    uint32_t _unmarkedPages = 0;
    uint32_t _currentFrame = 1;
    Priority _pri[4];
    kuCacheTable* _table = nullptr;
    kuCacheList _locked, _loaded, _removal, _pending, _idle;
    kuCacheLoader* _loader = nullptr;
    std::atomic<int> _queuedCount{0};
    bool _loadsCompleted = false;
    bool _loaderLockReleased = false;
};

} // namespace ku::ZARN
