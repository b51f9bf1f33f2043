// The abstract memory pool that every allocation of the kit goes through.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxMemory.h"
#include "qxObject.h"

class qxEventTracker;

// Pools are kit objects without fields of their own. Concrete pools derive
// from it; their construct and destruct overrides must call these, which
// register and unregister the pool in its pool table.
class qxMemoryPool : public qxObject {
    QX_DECLARE_CLASS(qxMemoryPool, qxObject)

public:
    // Plain construction (pools built before the meta system, e.g. the root
    // pool, and pools of tests that run without the core). Not registered:
    // qxInstallRootMemoryPool or qxRegisterMemoryPool does that.
    qxMemoryPool() = default;

    // qxObject hooks.
    void construct() override;
    void destruct() override;

    virtual qxResult setRawMemory(void* memory, uint64_t size, bool kitMemory) = 0;
    virtual bool isKestrinMemory() = 0;
    virtual void* getRawMemory() = 0;
    virtual bool trim();
    virtual bool trimAll();
    virtual bool isAddressRangePool() = 0;
    virtual void activate() = 0;
    virtual void reset() = 0;
    virtual void deactivate() = 0;
    virtual bool isActive() = 0;
    virtual qxResult setLocking(bool locking);
    virtual qxResult setSize(uint64_t size) = 0;
    virtual uint64_t getSize() = 0;
    virtual qxResult setAlignment(uint16_t alignment) = 0;
    virtual uint16_t getAlignment() = 0;
    virtual qxResult setElementSize(uint64_t size) = 0;
    virtual uint64_t getElementSize() = 0;
    virtual qxResult setMaxSize(uint64_t size) = 0;
    virtual uint64_t getMaxSize() = 0;
    virtual uint64_t getFreeBytes() = 0;
    virtual uint64_t getAllocatedBytes() = 0;
    virtual uint64_t getAllocatedBytesWithOverhead() = 0;
    virtual uint64_t getLargestFreeBlock() = 0;
    virtual void* mallocElement() = 0;
    virtual void* malloc(uint64_t size) = 0;
    virtual void* mallocAligned(uint64_t size, uint16_t alignment) = 0;
    virtual void* calloc(uint64_t count, uint64_t size) = 0;
    virtual void* callocAligned(uint64_t count, uint64_t size, uint16_t alignment) = 0;
    virtual void* realloc(void* block, uint64_t size) = 0;
    virtual void* reallocAligned(void* block, uint64_t size, uint16_t alignment) = 0;
    virtual char* strdup(const char* text);
    virtual char* strdupAligned(const char* text, uint16_t alignment);
    virtual qxResult mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks) = 0;
    virtual qxResult mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,
                                           const uint16_t* alignments) = 0;
    virtual void freeMultiple(uint16_t count, void** blocks) = 0;
    virtual void* mallocExternal(uint64_t size);
    virtual void free(void* block) = 0;
    virtual void recordEvent(const qxMemoryEvent* event, uint32_t scopeFlags, int depth);
    virtual void* mallocElementTracked(QX_TRACK_ARGS);
    virtual void* mallocTracked(uint64_t size, QX_TRACK_ARGS);
    virtual void* mallocAlignedTracked(uint64_t size, uint16_t alignment, QX_TRACK_ARGS);
    virtual void* callocTracked(uint64_t count, uint64_t size, QX_TRACK_ARGS);
    virtual void* callocAlignedTracked(uint64_t count, uint64_t size, uint16_t alignment, QX_TRACK_ARGS);
    virtual void* reallocTracked(void* block, uint64_t size, QX_TRACK_ARGS);
    virtual void* reallocAlignedTracked(void* block, uint64_t size, uint16_t alignment, QX_TRACK_ARGS);
    virtual char* strdupTracked(const char* text, QX_TRACK_ARGS);
    virtual char* strdupAlignedTracked(const char* text, uint16_t alignment, QX_TRACK_ARGS);
    virtual qxResult mallocMultipleTracked(uint16_t count, const uint64_t* sizes, void** blocks, QX_TRACK_ARGS);
    virtual qxResult mallocMultipleAlignedTracked(uint16_t count, const uint64_t* sizes, void** blocks,
                                                  const uint16_t* alignments, QX_TRACK_ARGS);
    virtual void freeMultipleTracked(uint16_t count, void** blocks, QX_TRACK_ARGS);
    virtual void* mallocExternalTracked(uint64_t size, QX_TRACK_ARGS);
    virtual void freeTracked(void* block, QX_TRACK_ARGS);
    virtual bool canFree() = 0;
    virtual uint64_t getMemorySize(const void* block) = 0;
    virtual bool ownsMemory(const void* address) = 0;
    virtual void dump(int unit, int perLine, int addressDigits, const char* fileName) = 0;
    virtual qxEventTracker* getEventTracker();
    virtual void setEventTracker(qxEventTracker* tracker);
    virtual void initialize();
    virtual void shutdown();
    // qxFree's one call to the pool its block's header names: frees the block
    // and answers true when the pool is active and owns it, false otherwise.
    virtual bool freeIfOwned(void* block);

    // The pool's code in the pool tables (slot * 2 + table) while it is in one,
    // -1 otherwise. The registry alone keeps it (registration, unregistration,
    // root install and uninstall), so finding a pool's code needs no table scan.
    // Not a described field: it belongs to this process's tables, not to the
    // pool's data, and is never copied or written.
    int16_t _tableCode = -1;
};
