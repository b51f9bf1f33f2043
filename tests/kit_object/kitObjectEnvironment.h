// The test program's kit: a root pool over malloc, the meta system, and a
// report handler that records what the kit reports.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qxMemoryPool.h"

// A pool over malloc that knows its blocks exactly, so that it answers
// ownsMemory for any address without touching memory it does not own.
class TestPool final : public qxMemoryPool {
public:
    explicit TestPool(bool addressRange = false);
    ~TestPool();

    qxResult setRawMemory(void*, uint64_t, bool) override { return kFailure; }
    bool isKestrinMemory() override { return false; }
    void* getRawMemory() override { return nullptr; }
    bool isAddressRangePool() override { return _addressRange; }
    void activate() override { _active = true; }
    void reset() override;
    void deactivate() override { _active = false; }
    bool isActive() override { return _active; }
    qxResult setSize(uint64_t) override { return kFailure; }
    uint64_t getSize() override { return 0; }
    qxResult setAlignment(uint16_t) override { return kFailure; }
    uint16_t getAlignment() override { return 16; }
    qxResult setElementSize(uint64_t size) override
    {
        _elementSize = size;
        return kSuccess;
    }
    uint64_t getElementSize() override { return _elementSize; }
    qxResult setMaxSize(uint64_t) override { return kFailure; }
    uint64_t getMaxSize() override { return 0; }
    uint64_t getFreeBytes() override { return 0; }
    uint64_t getAllocatedBytes() override { return _allocated; }
    uint64_t getAllocatedBytesWithOverhead() override { return _allocated; }
    uint64_t getLargestFreeBlock() override { return 0; }
    void* mallocElement() override { return malloc(_elementSize); }
    void* malloc(uint64_t size) override;
    void* mallocAligned(uint64_t size, uint16_t) override { return malloc(size); }
    void* calloc(uint64_t count, uint64_t size) override;
    void* callocAligned(uint64_t count, uint64_t size, uint16_t) override { return calloc(count, size); }
    void* realloc(void* block, uint64_t size) override;
    void* reallocAligned(void* block, uint64_t size, uint16_t) override { return realloc(block, size); }
    qxResult mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks) override;
    qxResult mallocMultipleAligned(uint16_t count, const uint64_t* sizes, void** blocks, const uint16_t*) override
    {
        return mallocMultiple(count, sizes, blocks);
    }
    void freeMultiple(uint16_t count, void** blocks) override;
    void free(void* block) override;
    bool canFree() override { return true; }
    uint64_t getMemorySize(const void* block) override;
    bool ownsMemory(const void* address) override;
    void dump(int, int, int, const char*) override {}

    size_t liveBlocks() const { return _blocks->size(); }
    // Claims every address (a pool that answers for blocks that are not its own).
    bool _claimAll = false;

private:
    // The two-thread release tests free blocks from both threads.
    mutable std::recursive_mutex _lock;
    std::map<const char*, uint64_t>* _blocks;
    uint64_t _allocated = 0;
    uint64_t _elementSize = 16;
    bool _addressRange;
    bool _active = false;
};

struct CapturedReport {
    int level;
    std::string text;
};

// Reports since the last clear; the handler answers `answer`.
std::vector<CapturedReport>& capturedReports();
void clearReports();
void setReportAnswer(int answer);
bool reportsContain(const std::string& part);

TestPool* rootPool();
