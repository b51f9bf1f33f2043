/*
 * Registers the pool classes and manages two special pools: the non-tracked one and the temporary
 * resource pool. The latter is a stack pool over a single block, created first, then lent to the
 * resource manager, and taken back on release. Pool and block are separate allocations, so both
 * must be given up.
 */
#include "qxCoreServices.h"

#include "qxArenaMemoryPool.h"
#include "qxBlockMemoryPool.h"
#include "qxFixedSizeMemoryPool.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxResource.h"
#include "qxStackMemoryPool.h"

#include <cstring>

void qxCoreRegisterPoolClasses()
{
    qxArenaMemoryPool::registerClass();
    qxStackMemoryPool::registerClass();
    qxFastStackMemoryPool::registerClass();
    qxFixedSizeMemoryPool::registerClass();
    qxBlockMemoryPool::registerClass();
}

void qxCorePrepareNonTrackedPool(int preSize)
{
    qxMemoryPool* pool = qxGetNonTrackedPool();
    if (!pool) {
        auto* arena = qxArenaMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
        if (!arena) {
            qxReportError("The non-tracked memory pool could not be created");
            return;
        }
        arena->activate();
        qxSetNonTrackedPool(arena);
        pool = arena;
    }
    // Only an exact arena matches, not a derived class, and only then is the cast made.
    auto* arena = pool->_meta == qxArenaMemoryPool::getMetaObject() ? static_cast<qxArenaMemoryPool*>(pool)
                                                                              : nullptr;
    // A pre-size that is already set is never replaced, so a repeated call changes nothing.
    if (arena && arena->getPreSize() == 0 && preSize > 0) {
        arena->setPreSize(uint32_t(preSize));
        // Primed: the first growth takes the whole pre-size.
        arena->free(arena->malloc(4));
    }
}

void* qxCoreCreateTempResourcePool(int size)
{
    if (size <= 0) {
        qxReportError("resourceTempMemoryPoolSize %d refused: the temporary resource pool needs a positive size", size);
        return nullptr;
    }
    auto* pool = qxStackMemoryPool::instantiateFromPool(qxGetRootMemoryPool());
    // The block stays null if the pool failed, so one check covers both failures.
    void* block = pool ? qxMalloc(uint64_t(size)) : nullptr;
    if (!block) {
        qxReportError("The temporary resource pool of %d bytes could not be created", size);
        qxRelease(pool);
        return nullptr;
    }
    std::memset(block, 0, size_t(size));
    // Blocks of it hold objects: aligned as every block of the kit.
    pool->setAlignment(16);
    pool->setRawMemory(block, uint64_t(size), true);
    pool->activate();
    return pool;
}

void qxCoreGiveTempResourcePool(void* resourceManager, void* pool)
{
    if (auto* resource = static_cast<qxResource*>(resourceManager))
        resource->_temporaryMemoryPool = static_cast<qxMemoryPool*>(pool);
}

void qxCoreReleaseTempResourcePool(void* resourceManager, void* object)
{
    auto* pool = static_cast<qxStackMemoryPool*>(object);
    if (!pool)
        return;
    pool->deactivate();
    if (void* block = pool->getRawMemory()) {
        // The pool lets go of the block before it is freed, so it never points at freed memory.
        pool->setRawMemory(nullptr, 0, false);
        qxFree(block);
    }
    auto* resource = static_cast<qxResource*>(resourceManager);
    // Cleared only if the manager still uses this pool; another one stays in place.
    if (resource && resource->_temporaryMemoryPool == pool)
        resource->_temporaryMemoryPool = nullptr;
    qxRelease(pool);
}
