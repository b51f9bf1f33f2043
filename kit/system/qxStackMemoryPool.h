// Pools that hand out one raw block by moving a stack pointer upward. The
// stack pool keeps a 32-bit size record per block (growing down from the top
// of the block), so blocks can be freed, resized and measured; the fast-stack
// pool keeps nothing and is only emptied whole.
#pragma once

#include "qxRawBlockPool.h"

class qxStackMemoryPool : public qxMemoryPool {
    QX_DECLARE_CLASS(qxStackMemoryPool, qxMemoryPool)

public:
    qxStackMemoryPool();
    QX_RAW_BLOCK_POOL_INTERFACE

    // Fields, in order. The stack pointer and the record slot are addresses.
    uint16_t _alignment;
    void* _rawMemory;
    uint64_t _totalSize;
    uint32_t _elementSize;
    uintptr_t _stackPtr;
    uintptr_t _nextInt;
    bool _isActive;
    bool _isKestrinMemory;
    qxEventTracker* _eventTracker;

private:
    uintptr_t top() const;
    char* push(uint64_t n, uint64_t alignment);
    void popMarked();
    uint32_t* recordAt(uintptr_t address) const { return reinterpret_cast<uint32_t*>(address); }
};

class qxFastStackMemoryPool : public qxMemoryPool {
    QX_DECLARE_CLASS(qxFastStackMemoryPool, qxMemoryPool)

public:
    qxFastStackMemoryPool();
    QX_RAW_BLOCK_POOL_INTERFACE

    // Fields, in order.
    uint16_t _alignment;
    void* _rawMemory;
    uint64_t _totalSize;
    uint32_t _elementSize;
    uintptr_t _stackPtr;
    bool _isActive;
    bool _isKestrinMemory;
    qxEventTracker* _eventTracker;

private:
    char* push(uint64_t n, uint64_t alignment);
};
