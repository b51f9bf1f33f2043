// The interface of the pools that manage one raw block handed to them (stack,
// fast-stack, fixed-size and block pools): address-range pools of pool table 1.
#pragma once

#include <cstdint>

#include "qxMemoryPool.h"

// A forward declaration is enough, since the tracker is only passed around by pointer here.
class qxEventTracker;

// Goes inside the body of a pool class, under whatever access label is in force there, and
// declares the methods without defining them: a class that uses it has to supply the bodies.
// Because each one is marked override, a signature that drifts from the base class stops the build
// instead of quietly adding a new method. Every line but the last must end in a backslash, and a
// // comment inside would swallow the rest of the macro, as lines are joined before comments are
// removed. The last declaration brings its own semicolon, so none is needed after the macro name.
#define QX_RAW_BLOCK_POOL_INTERFACE                                                              \
    qxResult setRawMemory(void* memory, uint64_t size, bool kitMemory) override;                 \
    bool isKestrinMemory() override;                                                              \
    void* getRawMemory() override;                                                                \
    bool isAddressRangePool() override;                                                           \
    void activate() override;                                                                     \
    void reset() override;                                                                        \
    void deactivate() override;                                                                   \
    bool isActive() override;                                                                     \
    qxResult setSize(uint64_t size) override;                                                     \
    uint64_t getSize() override;                                                                  \
    qxResult setAlignment(uint16_t alignment) override;                                           \
    uint16_t getAlignment() override;                                                             \
    qxResult setElementSize(uint64_t size) override;                                              \
    uint64_t getElementSize() override;                                                           \
    qxResult setMaxSize(uint64_t size) override;                                                  \
    uint64_t getMaxSize() override;                                                               \
    uint64_t getFreeBytes() override;                                                             \
    uint64_t getAllocatedBytes() override;                                                        \
    uint64_t getAllocatedBytesWithOverhead() override;                                            \
    uint64_t getLargestFreeBlock() override;                                                      \
    void* mallocElement() override;                                                               \
    void* malloc(uint64_t size) override;                                                         \
    void* mallocAligned(uint64_t size, uint16_t alignment) override;                              \
    void* calloc(uint64_t count, uint64_t size) override;                                         \
    void* callocAligned(uint64_t count, uint64_t size, uint16_t alignment) override;              \
    void* realloc(void* block, uint64_t size) override;                                           \
    void* reallocAligned(void* block, uint64_t size, uint16_t alignment) override;                \
    qxResult mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks) override;       \
    qxResult mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks,          \
                                   const uint16_t* alignments) override;                          \
    void freeMultiple(uint16_t count, void** blocks) override;                                    \
    void free(void* block) override;                                                              \
    bool canFree() override;                                                                      \
    uint64_t getMemorySize(const void* block) override;                                           \
    bool ownsMemory(const void* address) override;                                                \
    void dump(int unit, int perLine, int addressDigits, const char* fileName) override;           \
    qxEventTracker* getEventTracker() override;                                                   \
    void setEventTracker(qxEventTracker* tracker) override;

// count x size for the raw-block pools: false (no report: these pools report
// nothing) when the product wraps or leaves 32 bits.
inline bool qxRawPoolProduct(uint64_t count, uint64_t size, uint64_t* product)
{
    // Both tests are needed. 65536 x 65536 is 4294967296, which fits 64 bits but is one above the
    // limit, so the range test refuses it; 65535 x 65537 is 4294967295 and just passes. A count
    // and size of 2^32 each wrap to 0, which the range test alone would accept. A zero count or
    // size gives 0 and true. The product is written even on failure, then holding the wrapped or
    // too large number, so callers must look at the result before using it.
    return !__builtin_mul_overflow(count, size, product) && *product <= 0xFFFFFFFFu;
}

// The event tracker field of these pools, counted as in the malloc pool.
void qxSetPoolEventTracker(qxEventTracker** field, qxEventTracker* tracker);
