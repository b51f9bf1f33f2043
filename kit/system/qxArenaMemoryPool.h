// The kit's general-purpose heap and default root pool: a boundary-tag arena
// with fast bins, an unsorted bin, small and large bins and a top chunk that
// grows from the system memory object in page steps (or lives in one raw
// block), with guard words, fill patterns, a ceiling, statistics, optional
// locking and heap integrity checks at four levels.
#pragma once

#include <cstdint>

#include "qxMemoryPool.h"

class qxSemaphore;
class qxEventTracker;
struct qxArenaState;

class qxArenaMemoryPool : public qxMemoryPool {
    QX_DECLARE_CLASS(qxArenaMemoryPool, qxMemoryPool)

public:
    enum ArenaMemoryPoolFlags : int32_t {
        kSentinels = 1,
        kFillMemory = 2,
        kZeroMemory = 4,
        kAutoLock = 8,
    };
    enum HeapIntegrityCheckLevel : int32_t {
        kNoChecking = 0,
        kLightChecking = 1,
        kModerateChecking = 2,
        kHeavyChecking = 3,
    };
    enum MessageLevel : int32_t {
        kNoMessages = 0,
        kErrorMessages = 1,
        kWarningMessages = 2,
        kNotifications = 3,
    };
    // The kit's default option flags (the root pool takes them without kAutoLock).
    static constexpr int32_t kDefaultOptionFlags = kZeroMemory | kAutoLock;

    // Plain construction: the root pool's defaults (initialize) without the
    // meta system; pools of tests and benchmarks. Not registered.
    qxArenaMemoryPool();
    ~qxArenaMemoryPool();

    // qxObject hooks.
    void afterFieldsConstructed(bool newObject) override;
    void afterFieldsReset(bool newObject) override;
    void beforeFieldsDestroyed() override;

    qxResult setRawMemory(void* memory, uint64_t size, bool kitMemory) override;
    bool isKestrinMemory() override;
    void* getRawMemory() override;
    bool trim() override;
    bool isAddressRangePool() override;
    void activate() override;
    void reset() override;
    void deactivate() override;
    bool isActive() override;
    qxResult setLocking(bool locking) override;
    qxResult setSize(uint64_t size) override;
    uint64_t getSize() override;
    qxResult setAlignment(uint16_t alignment) override;
    uint16_t getAlignment() override;
    qxResult setElementSize(uint64_t size) override;
    uint64_t getElementSize() override;
    qxResult setMaxSize(uint64_t size) override;
    uint64_t getMaxSize() override;
    uint64_t getFreeBytes() override;
    uint64_t getAllocatedBytes() override;
    uint64_t getAllocatedBytesWithOverhead() override;
    uint64_t getLargestFreeBlock() override;
    void* mallocElement() override;
    void* malloc(uint64_t size) override;
    void* mallocAligned(uint64_t size, uint16_t alignment) override;
    void* calloc(uint64_t count, uint64_t size) override;
    void* callocAligned(uint64_t count, uint64_t size, uint16_t alignment) override;
    void* realloc(void* block, uint64_t size) override;
    void* reallocAligned(void* block, uint64_t size, uint16_t alignment) override;
    qxResult mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks) override;
    qxResult mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,
                                   const uint16_t* alignments) override;
    void freeMultiple(uint16_t count, void** blocks) override;
    void* mallocExternal(uint64_t size) override;
    void free(void* block) override;
    bool canFree() override;
    uint64_t getMemorySize(const void* block) override;
    bool ownsMemory(const void* address) override;
    void dump(int unit, int perLine, int addressDigits, const char* fileName) override;
    qxEventTracker* getEventTracker() override;
    void setEventTracker(qxEventTracker* tracker) override;
    void initialize() override;
    void shutdown() override;
    bool freeIfOwned(void* block) override;

    // The arena's own operations.
    virtual qxResult setPreSize(uint32_t bytes);
    virtual uint32_t getPreSize();
    virtual uint64_t querySystemAllocated();
    virtual qxResult checkHeap();
    virtual void* memoryOperation(void* block, int64_t size, uint16_t alignment);
    virtual void* systemExtend(void* address, uint64_t bytes);
    virtual qxResult systemRelease(void* address, uint64_t bytes);
    virtual void* systemBreak();
    virtual void systemReserved();
    virtual uintptr_t getLowAddress();
    virtual uintptr_t getHighAddress();
    virtual void updateBlockList(uintptr_t address, int64_t delta);

    // Settings and counters beyond the interface.
    // Counts include what the threads' caches handed out and took back.
    int getAllocationCount() const;
    int getFreeCount() const;
    int getMessageLevel() const { return _messageLevel; }
    void setMessageLevel(int level) { _messageLevel = level; }
    int getHeapIntegrityCheckLevel() const { return _heapIntegrityCheckLevel; }
    void setHeapIntegrityCheckLevel(int level) { _heapIntegrityCheckLevel = level; }
    int getPoolOptionFlags() const { return _poolOptionFlags; }
    void setPoolOptionFlags(int flags) { _poolOptionFlags = flags; }
    // Regions obtained from the system (pairs of start and end), for tests.
    int getRegionCount() const;
    void getRegion(int index, uintptr_t* start, uintptr_t* end) const;
    // The chunk size behind a block (its bytes with the arena's overhead).
    uint64_t getChunkSize(const void* block) const;

    // Fields, in order.
    qxArenaState* _arenaState;
    void* _rawMemory;
    bool _isKestrinMemory;
    uint64_t _allocedBytes;
    uint64_t _allocedBytesWithOverhead;
    uint64_t _systemAllocated;
    uint32_t _elementSize;
    int32_t _nAllocs;
    int32_t _nFrees;
    uint64_t _maxSize;
    uint64_t _size;
    uint32_t _preSize;
    uint16_t _alignment;
    qxEventTracker* _eventTracker;
    bool _isActive;
    qxSemaphore* _allocationLock;
    uint32_t _poolIndex;
    int32_t _heapIntegrityCheckLevel;
    int32_t _messageLevel;
    int32_t _poolOptionFlags;

private:
    friend struct qxArenaAllocator;
    friend struct qxArenaCacheOps;
    struct Statistics {
        uint64_t bytes, overhead;
        int32_t allocs, frees;
    };
    Statistics statistics() const;
    Statistics exactStatistics() const;  // the lock is held
    uint64_t exactAllocatedBytes() const;
    void lock();
    void unlock();
    bool createState();
    void releaseState();
    void refreshPoolIndex();
    uint32_t poolIndex() const;
    void* freeBlock(void* block, bool guarded);
    void freeLocked(void* block);                // the lock is held
    bool ownsLocked(const void* address) const;  // the lock is held
    // The halves behind the fast paths of malloc, free and freeIfOwned.
    __attribute__((noinline)) void* mallocSlowly(uint64_t size);
    __attribute__((noinline)) void freeSlowly(void* block);
    __attribute__((noinline)) bool freeIfOwnedSlowly(void* block);
    void refuseOversize(uint64_t size);
    // The external blocks' list (the lock is held); false when it cannot grow.
    bool noteExternal(const char* data, bool made);
    bool holdsBlockAt(uintptr_t address) const;  // the lock is held
    void* fastMalloc(uint64_t size);
};
