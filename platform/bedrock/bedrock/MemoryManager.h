#pragma once

#include "bedrock/Export.h"

#include <atomic>
#include <cstddef>

namespace ku {

// An allocator object.
class BEDROCK_API MemoryManager {
public:
    virtual ~MemoryManager();
    virtual void* alloc(size_t bytes) = 0;
    virtual void free(void* block) = 0;
};

// An allocator object over the C heap that counts its live blocks.
class BEDROCK_API HeapManager : public MemoryManager {
public:
    ~HeapManager() override;
    void* alloc(size_t bytes) override;
    void free(void* block) override;
    long liveBlocks() const { return _live.load(std::memory_order_relaxed); }

private:
    std::atomic<long> _live{0};
};

} // namespace ku
