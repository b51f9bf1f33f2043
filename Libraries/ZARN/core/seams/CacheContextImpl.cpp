/*
 * Forwards the cache context calls through one atomically held table of functions, which install
 * swaps. With no table, getSingleton traces and answers null, destroySingleton answers 0 and the
 * notifications do nothing.
 */
#include "core/seams/CacheContextImpl.h"

#include "core/kuTrace.h"

#include <atomic>

namespace ku::ZARN {

namespace {
std::atomic<const kuCacheContextOps*> gOps{nullptr};
}

// Only the pointer is stored, so the table must outlive every call that may still use it.
void CacheContextImpl::install(const kuCacheContextOps* ops) { gOps.store(ops, std::memory_order_release); }

CacheContext* CacheContextImpl::getSingleton()
{
    if (const kuCacheContextOps* ops = gOps.load(std::memory_order_acquire))
        return ops->getSingleton();
    traceContext("unavailable Cache");
    return nullptr;
}

int32_t CacheContextImpl::destroySingleton()
{
    // Loaded once, so the test and the call see the same table even if install runs in between.
    const kuCacheContextOps* ops = gOps.load(std::memory_order_acquire);
    return ops ? ops->destroySingleton() : 0;
}

void CacheContextImpl::notifyNoDiskCache()
{
    if (const kuCacheContextOps* ops = gOps.load(std::memory_order_acquire))
        ops->notifyNoDiskCache();
}

void CacheContextImpl::notifyProgress(int32_t pending)
{
    if (const kuCacheContextOps* ops = gOps.load(std::memory_order_acquire))
        ops->notifyProgress(pending);
}

} // namespace ku::ZARN
