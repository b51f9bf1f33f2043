// A pool that divides one raw block into equal elements, one bit per element.
#pragma once

#include "qxRawBlockPool.h"

class qxFixedSizeMemoryPool : public qxMemoryPool {
    QX_DECLARE_CLASS(qxFixedSizeMemoryPool, qxMemoryPool)

public:
    qxFixedSizeMemoryPool();
    QX_RAW_BLOCK_POOL_INTERFACE

    // Fields, in order.
    uint16_t _alignment;
    void* _rawMemory;
    uint64_t _totalSize;
    uint32_t _elementSize;
    uint32_t _offset;
    uint32_t _numBits;
    uint8_t* _bitArray;
    uint32_t _lastAlloced;
    bool _isActive;
    bool _isKestrinMemory;
    qxEventTracker* _eventTracker;

private:
    char* elementAddress(uint32_t i) const
    {
        return static_cast<char*>(_rawMemory) + _offset + uint64_t(i) * _elementSize;
    }
    bool inUse(uint32_t i) const { return (_bitArray[i >> 3] >> (i & 7)) & 1; }
    void take(uint32_t i) { _bitArray[i >> 3] |= uint8_t(1u << (i & 7)); }
    void release(uint32_t i) { _bitArray[i >> 3] &= uint8_t(~(1u << (i & 7))); }
    bool indexOf(const void* block, uint32_t* index, uint64_t* offsetInElement) const;
    // log2 of the element size when it is a power of two, else -1 (set at activation).
    int _elementShift = -1;
    uint32_t countInUse() const;
};
