// A pool over one caller-supplied block that writes nothing into it: the runs
// of the block (free or in use) are kept outside, in a list of 32-bit memory
// descriptors (bits 0-30 the length, bit 31 set when in use).
#pragma once

#include "qxRawBlockPool.h"

class qxMemoryDescriptorList;

class qxBlockMemoryPool : public qxMemoryPool {
    QX_DECLARE_CLASS(qxBlockMemoryPool, qxMemoryPool)

public:
    qxBlockMemoryPool();
    QX_RAW_BLOCK_POOL_INTERFACE
    qxResult setLocking(bool locking) override;
    void afterFieldsConstructed(bool newObject) override;
    void beforeFieldsDestroyed() override;

    // The descriptors, for diagnostics and tests: count and word i.
    int getDescriptorCount() const;
    uint32_t getDescriptor(int index) const;

    // Fields, in order.
    uint32_t _size;
    void* _block;
    qxMemoryDescriptorList* _descriptors;
    uint16_t _defaultAlignment;
    bool _isKestrin;
    bool _isActive;
    uint32_t _elementSize;
    qxEventTracker* _eventTracker;

private:
    bool ensureDescriptors();
    int findRun(const void* address, uintptr_t* start) const;
    uint64_t sumRuns(bool used, uint64_t perRun) const;
    int freeRun(int index);
    void place(int index, uint64_t pos, uint64_t n);
};
