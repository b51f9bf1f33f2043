// The memory interface: pool tables and pool codes, owner lookup, the qxMalloc
// family over the default pool, the in-pool and near families, tracked forms,
// system memory and the hex dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxResult.h"

class qxMemoryPool;
class qxEventTracker;

// Memory event types recorded by the tracked operations.
enum qxMemoryEventType : int {
    kMemoryAllocation = 0,
    kMemoryDeallocation = 1,
    kObjectAllocation = 2,
    kObjectDeallocation = 3,
};

// One memory event as the memory interface builds it; the event tracker stores it.
struct qxMemoryEvent {
    int type;
    const void* address;
    uint64_t size;
    uint64_t extra;          // the alignment for allocations
    const char* group;
    const char* className;
    const char* memberName;
    const char* annotation;
    const char* sourceFile;
    int line;
};

// Pool tables: table 0 holds pools whose isAddressRangePool is false, table 1 the others.
// Pool code = slot * 2 + table; a code is one byte, so each table addresses 128 pools.
inline constexpr int kMemoryPoolTableCount = 2;
inline constexpr int kMemoryPoolsPerTable = 128;

void qxInstallRootMemoryPool(qxMemoryPool* pool);
void qxUninstallRootMemoryPool(qxMemoryPool* rootPool);
qxMemoryPool* qxGetRootMemoryPool();
qxMemoryPool* qxGetDefaultMemoryPool();
// Returns the previous default pool; null restores the root pool.
qxMemoryPool* qxSetDefaultMemoryPool(qxMemoryPool* pool);

// kSuccess, or kFailure (reported) when the pool tables do not exist or the table is full.
qxResult qxRegisterMemoryPool(qxMemoryPool* pool);
// Returns the slot the pool occupied, -1 when it was not registered.
int qxUnregisterMemoryPool(qxMemoryPool* pool);
// 0 while the kit core is not registered; -1 for a pool in no table.
int qxGetMemoryPoolIndex(const qxMemoryPool* pool);
// Null for a code past the tables or a free slot.
qxMemoryPool* qxGetMemoryPoolFromIndex(int code);
qxMemoryPool* qxFindMemoryPoolOfBlock(const void* address);
qxMemoryPool* qxFindOwnerPool(const void* address);
// Entries, used count and capacity of one pool table (for diagnostics and tests).
int qxGetMemoryPoolTableCount(int table);
int qxGetMemoryPoolTableCapacity(int table);
qxMemoryPool* qxGetMemoryPoolTableEntry(int table, int slot);

qxMemoryPool* qxGetNonTrackedPool();
void qxSetNonTrackedPool(qxMemoryPool* pool);

bool qxTrimAllPools();
uint64_t qxGetTotalAllocatedBytes();
uint64_t qxGetTotalAllocatedBytesWithOverhead();

// Allocation from the default pool.
void* qxMalloc(uint64_t size);
void* qxMallocAligned(uint64_t size, uint16_t alignment);
void* qxCalloc(uint64_t count, uint64_t size);
void* qxCallocAligned(uint64_t count, uint64_t size, uint16_t alignment);
char* qxStrdup(const char* text);
char* qxStrdupAligned(const char* text, uint16_t alignment);
// Through the pool that owns the block.
void* qxRealloc(void* block, uint64_t size);
void* qxReallocAligned(void* block, uint64_t size, uint16_t alignment);
void qxFree(void* block);
void qxFreeNonNull(void* block);
uint64_t qxGetMemorySize(const void* block);
void* qxMemDup(const void* block);

// In a given pool (the pool comes last).
void* qxMallocInPool(uint64_t size, qxMemoryPool* pool);
void* qxMallocAlignedInPool(uint64_t size, uint16_t alignment, qxMemoryPool* pool);
void* qxCallocInPool(uint64_t count, uint64_t size, qxMemoryPool* pool);
void* qxCallocAlignedInPool(uint64_t count, uint64_t size, uint16_t alignment, qxMemoryPool* pool);
void* qxReallocInPool(void* block, uint64_t size, qxMemoryPool* pool);
void* qxReallocAlignedInPool(void* block, uint64_t size, uint16_t alignment, qxMemoryPool* pool);
char* qxStrdupInPool(const char* text, qxMemoryPool* pool);
char* qxStrdupAlignedInPool(const char* text, uint16_t alignment, qxMemoryPool* pool);
void qxFreeInPool(void* block, qxMemoryPool* pool);

// In the pool that owns an address (the address comes first); null when none owns it.
void* qxMallocNear(const void* near, uint64_t size);
void* qxMallocAlignedNear(const void* near, uint64_t size, uint16_t alignment);
void* qxCallocNear(const void* near, uint64_t count, uint64_t size);
void* qxCallocAlignedNear(const void* near, uint64_t count, uint64_t size, uint16_t alignment);
char* qxStrdupNear(const void* near, const char* text);
void qxFreeNear(const void* near, void* block);

// Tracked forms: the tracking arguments follow the plain ones.
#define QX_TRACK_ARGS uint32_t scopeFlags, const char *group, const char *annotation, const char *sourceFile, int line, int depth
void* qxMallocTracked(uint64_t size, QX_TRACK_ARGS);
void* qxMallocAlignedTracked(uint64_t size, uint16_t alignment, QX_TRACK_ARGS);
void* qxCallocTracked(uint64_t count, uint64_t size, QX_TRACK_ARGS);
void* qxCallocAlignedTracked(uint64_t count, uint64_t size, uint16_t alignment, QX_TRACK_ARGS);
char* qxStrdupTracked(const char* text, QX_TRACK_ARGS);
char* qxStrdupAlignedTracked(const char* text, uint16_t alignment, QX_TRACK_ARGS);
void* qxReallocTracked(void* block, uint64_t size, QX_TRACK_ARGS);
void* qxReallocAlignedTracked(void* block, uint64_t size, uint16_t alignment, QX_TRACK_ARGS);
void qxFreeTracked(void* block, QX_TRACK_ARGS);
void* qxMallocInPoolTracked(uint64_t size, qxMemoryPool* pool, QX_TRACK_ARGS);
void* qxCallocInPoolTracked(uint64_t count, uint64_t size, qxMemoryPool* pool, QX_TRACK_ARGS);
void qxFreeInPoolTracked(void* block, qxMemoryPool* pool, QX_TRACK_ARGS);

// Events.
void qxTrackMemoryEvent(qxMemoryPool* pool, int type, const void* address, uint64_t size, uint64_t extra,
                        uint32_t scopeFlags, const char* group, const char* className, const char* memberName,
                        const char* annotation, const char* sourceFile, int line, int depth);
void qxTrackAllocationEvent(qxMemoryPool* pool, bool allocated, const void* address, uint64_t size,
                            uint64_t alignment, QX_TRACK_ARGS);
void qxTrackObjectEvent(qxMemoryPool* pool, bool created, const void* blockAddress, uint64_t blockSize,
                        uint64_t alignment, uint32_t scopeFlags, const char* group, const char* className,
                        const char* annotation, const char* sourceFile, int line, int depth);
void qxTrackDefaultPoolEvent(const qxMemoryEvent* event, uint32_t scopeFlags, int depth);
uint32_t qxGetTrackingScope();
void qxSetTrackingScope(uint32_t mask);

// Tags the events of a scope with a name while the pool has an event tracker.
class qxEventTagScope {
public:
    qxEventTagScope(const char* name, qxMemoryPool* pool);
    ~qxEventTagScope();
    qxEventTagScope(const qxEventTagScope&) = delete;
    qxEventTagScope& operator=(const qxEventTagScope&) = delete;

private:
    qxEventTracker* _tracker;
    const char* _previousTag;
};

// System memory, bypassing the pools.
void* qxSystemMalloc(uint64_t size);
void* qxSystemCalloc(uint64_t count, uint64_t size);
void* qxSystemRealloc(void* block, uint64_t size);
void qxSystemFree(void* block);
char* qxSystemStrdup(const char* text);
// From the run-time heap: the root pool object is made with it before any pool exists.
void* qxAllocateFromHeap(uint64_t size, uint64_t extra);
void qxFreeToHeap(void* block);

// Dumps memory as hex units (1 to 8 bytes) to a file, or to the output channel without a name.
void qxHexDump(int unit, int perLine, int addressDigits, const void* address, uint64_t length,
               const char* fileName);

// Size arithmetic that refuses (with a report) instead of wrapping.
bool qxCheckedMultiply(uint64_t count, uint64_t size, uint64_t* product, const char* what);
bool qxCheckedAdd(uint64_t a, uint64_t b, uint64_t* sum, const char* what);
