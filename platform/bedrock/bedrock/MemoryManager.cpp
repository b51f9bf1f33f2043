/*
 * Forwards to the C heap, counting blocks handed out and returned.
 */
#include "bedrock/MemoryManager.h"

#include <cstdlib>

namespace ku {

MemoryManager::~MemoryManager() = default;
HeapManager::~HeapManager() = default;

void* HeapManager::alloc(size_t bytes)
{
    // Asking for at least one byte leaves null to mean failure.
    void* p = std::malloc(bytes ? bytes : 1);
    if (p)
        _live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void HeapManager::free(void* block)
{
    if (!block)
        return;
    _live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

} // namespace ku
