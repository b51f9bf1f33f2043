// The memory pool over the run-time heap: every block is one heap allocation
// of the system memory object with a small header in front of the caller's
// bytes that records the block's size and the slot of its pool.
#pragma once

#include <cstdint>

#include "qxMemoryPool.h"

class qxSemaphore;
class qxEventTracker;

class qxMallocMemoryPool : public qxMemoryPool {
    QX_DECLARE_CLASS(qxMallocMemoryPool, qxMemoryPool)

public:
    enum MessageLevel : int32_t {
        kNoMessages = 0,
        kErrorMessages = 1,
        kWarningMessages = 2,
        kNotifications = 3,
    };

    // Plain construction: the field defaults without the meta system (the
    // root pool and pools of tests without the core). Not registered.
    qxMallocMemoryPool();

    qxResult setRawMemory(void* memory, uint64_t size, bool kitMemory) override;
    bool isKestrinMemory() override;
    void* getRawMemory() override;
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
    void free(void* block) override;
    bool canFree() override;
    uint64_t getMemorySize(const void* block) override;
    bool ownsMemory(const void* address) override;
    void dump(int unit, int perLine, int addressDigits, const char* fileName) override;
    qxEventTracker* getEventTracker() override;
    void setEventTracker(qxEventTracker* tracker) override;
    void initialize() override;
    void shutdown() override;

    // Statistics beyond the interface (the counters of the fields).
    int getAllocationCount() const { return _nAllocs; }
    int getFreeCount() const { return _nFrees; }
    int getMessageLevel() const { return _messageLevel; }
    void setMessageLevel(int level) { _messageLevel = level; }

    // Header words of a block, for diagnostics and tests: the size, the slot
    // and the kind recorded in front of a caller's pointer.
    struct BlockHeader {
        uint32_t h;
        uint32_t x;        // 0 for a short header
        uint64_t size;
        uint32_t slot;
        bool isLong;
        bool isAligned;
        bool isMember;
        int headerBytes;   // 4 or 12
    };
    static BlockHeader decodeHeader(const void* block);

    // Fields, in order.
    uint64_t _allocedBytes;
    uint64_t _allocedBytesWithOverhead;
    uint32_t _elementSize;
    int32_t _nAllocs;
    int32_t _nFrees;
    uint64_t _maxSize;
    uint64_t _size;
    uint16_t _alignment;
    qxEventTracker* _eventTracker;
    bool _isActive;
    qxSemaphore* _allocationLock;
    int32_t _messageLevel;

private:
    void lock();
    void unlock();
    uint32_t slot() const;
    bool refuseOversize(uint64_t size, const char* what);
    uint32_t admitRequest(uint64_t size);
    void freeMember(void* block);
    void freeAligned(void* block);
    // Everything beyond the common case of malloc and free (locks, alignment,
    // long headers, refusals, another system memory object).
    void* mallocGeneral(uint64_t size);
    void freeGeneral(void* block);
};
