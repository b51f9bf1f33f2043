/*
 * Routes allocation calls to memory pools and keeps the registry that tells which pool owns a
 * block. Table 1 holds the pools that answer by address range, table 0 the others, with the root
 * at slot 0. New blocks come from the default pool or one the caller names, while realloc, free
 * and size queries search the tables for the owner of the address. The root must be installed
 * first, since the tables are blocks of its own. Tracked forms, system memory functions and a hex
 * dump build on or stand beside this.
 */
#include "qxMemory.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qxEventTracker.h"
#include "qxFile.h"
#include "qxMemoryPool.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxStringRef.h"
#include "qxSystemMemory.h"

// The system memory object lives in the pools' part of the kit; without it the
// system functions use the run-time heap.
qxSystemMemory* qxGetSystemMemory() __attribute__((weak));

namespace {

// A pool table: entries (null for a free slot), entries in use, capacity.
struct PoolTable {
    qxMemoryPool** entries;
    // One past the highest slot used so far. Unregistering a pool nulls its entry and leaves count
    // alone, so code that uses an entry must test it for null first.
    int count;
    int capacity;
};

constexpr int kTableGrowth = 4;

// The index is the lowest bit of a pool's code: 0 for pools that recognize their blocks by other
// means, 1 for address-range pools.
PoolTable* gTables[kMemoryPoolTableCount];
qxMemoryPool* gRootPool;
qxMemoryPool* gDefaultPool;
qxMemoryPool* gNonTrackedPool;
uint32_t gTrackingScope = 0xFFFFFFFFu;

// Both blocks come zeroed from the root, so a new table starts with count 0 and null entries. If
// the second allocation fails, the first is given back and no half-built table is left.
PoolTable* createTable(qxMemoryPool* root)
{
    PoolTable* table = static_cast<PoolTable*>(root->calloc(1, sizeof(PoolTable)));
    if (!table)
        return nullptr;
    table->entries = static_cast<qxMemoryPool**>(root->calloc(kTableGrowth, sizeof(qxMemoryPool*)));
    if (!table->entries) {
        root->free(table);
        return nullptr;
    }
    table->capacity = kTableGrowth;
    return table;
}

// The entry array goes first, because its address is stored in the table. The caller's pointer is
// nulled so that later lookups see that there is no table.
void destroyTable(qxMemoryPool* root, PoolTable*& table)
{
    if (!table)
        return;
    root->free(table->entries);
    root->free(table);
    table = nullptr;
}

int findSlot(const PoolTable* table, const qxMemoryPool* pool)
{
    if (!table)
        return -1;
    for (int i = 0; i < table->count; ++i)
        if (table->entries[i] == pool)
            return i;
    return -1;
}

}  // namespace

// Answers false, after a report, when the product passes 64 bits. Without the test 2^33 elements
// of 2^31 bytes would wrap to a size of 0, and a tiny block would be taken for a huge one.
bool qxCheckedMultiply(uint64_t count, uint64_t size, uint64_t* product, const char* what)
{
    if (__builtin_mul_overflow(count, size, product)) {
        qxReportError("%s: %" PRIu64 " elements of %" PRIu64 " bytes do not fit a 64-bit size", what, count,
                      size);
        return false;
    }
    return true;
}

// The same guard for sums: 2^64 - 1 plus 1 would wrap to 0.
bool qxCheckedAdd(uint64_t a, uint64_t b, uint64_t* sum, const char* what)
{
    if (__builtin_add_overflow(a, b, sum)) {
        qxReportError("%s: %" PRIu64 " + %" PRIu64 " bytes do not fit a 64-bit size", what, a, b);
        return false;
    }
    return true;
}

// ---- Registry -------------------------------------------------------------

void qxInstallRootMemoryPool(qxMemoryPool* pool)
{
    // The pool must be working before createTable, which allocates from it.
    pool->initialize();
    pool->activate();
    gTables[0] = createTable(pool);
    if (gTables[0]) {
        // Entered by hand, since qxRegisterMemoryPool refuses to work before the table exists. The
        // root takes slot 0 of table 0 without being asked for its kind, so its code is 0.
        gTables[0]->entries[0] = pool;
        gTables[0]->count = 1;
    }
    // The pool object may hold a code from elsewhere in its count word; clearing those bits leaves
    // 0, the root's code, and keeps the other bits.
    pool->_countWord &= ~qxObject::kPoolCodeMask;
    pool->_tableCode = gTables[0] ? 0 : -1;
    gTables[1] = createTable(pool);
    if (!gTables[0] || !gTables[1])
        qxReportInternalError("The pool tables could not be created");
    gRootPool = pool;
    gDefaultPool = pool;
}

void qxUninstallRootMemoryPool(qxMemoryPool* rootPool)
{
    if (!rootPool)
        return;
    // Pools still entered lose their codes with the tables.
    for (PoolTable* table : gTables)
        for (int i = 0; table && i < table->count; ++i)
            if (table->entries[i])
                table->entries[i]->_tableCode = -1;
    // The tables are blocks of the root, so they are freed while it still works, and after the
    // loop above has read their entries.
    destroyTable(rootPool, gTables[0]);
    destroyTable(rootPool, gTables[1]);
    if (gDefaultPool == rootPool)
        gDefaultPool = nullptr;
    if (gRootPool == rootPool)
        gRootPool = nullptr;
    // Last, because the tables had to be given back to this pool first.
    rootPool->shutdown();
}

qxMemoryPool* qxGetRootMemoryPool() { return gRootPool; }
qxMemoryPool* qxGetDefaultMemoryPool() { return gDefaultPool; }

// Null selects the root pool again. The previous default is answered so that a caller can put it
// back; no reference is taken or dropped here.
qxMemoryPool* qxSetDefaultMemoryPool(qxMemoryPool* pool)
{
    qxMemoryPool* previous = gDefaultPool;
    gDefaultPool = pool ? pool : gRootPool;
    return previous;
}

qxResult qxRegisterMemoryPool(qxMemoryPool* pool)
{
    if (!pool)
        return kFailure;
    // The kind is asked once, here, and fixes the table. The code is slot * 2 + table: an
    // address-range pool at slot 3 gets 7, and 7 splits again into table 7 & 1 = 1 and slot 7 / 2
    // = 3.
    int t = pool->isAddressRangePool() ? 1 : 0;
    PoolTable* table = gTables[t];
    if (!table) {
        qxReportError("A memory pool cannot be registered before the root pool is installed");
        return kFailure;
    }
    // Registering a pool twice adds no second entry; it only writes the same code again.
    if (int slot = findSlot(table, pool); slot >= 0) {
        pool->_tableCode = int16_t(slot * 2 + t);
        return kSuccess;
    }
    // Slots left by unregistered pools are filled before the table grows, so a later pool can
    // receive a code that an earlier one had.
    for (int i = 0; i < table->count; ++i) {
        if (!table->entries[i]) {
            table->entries[i] = pool;
            pool->_tableCode = int16_t(i * 2 + t);
            return kSuccess;
        }
    }
    // A pool code is one byte: slot * 2 + table must stay below 256.
    if (table->count >= kMemoryPoolsPerTable) {
        qxReportError("Memory pool table %d is full (%d pools); the pool is not registered", t,
                      kMemoryPoolsPerTable);
        return kFailure;
    }
    if (table->count == table->capacity) {
        int capacity = table->capacity + kTableGrowth;
        // qxRealloc looks up the owner of the array, which is the root that created it. The array
        // thus stays in the root, where destroyTable frees it. On failure the old array stays in
        // use.
        void* grown = qxRealloc(table->entries, uint64_t(capacity) * sizeof(qxMemoryPool*));
        if (!grown) {
            qxReportError("Memory pool table %d could not grow", t);
            return kFailure;
        }
        table->entries = static_cast<qxMemoryPool**>(grown);
        // Only the old part was carried over. Clearing the four new entries keeps unused slots
        // null, as they were in the table's first array.
        std::memset(table->entries + table->capacity, 0, kTableGrowth * sizeof(qxMemoryPool*));
        table->capacity = capacity;
    }
    pool->_tableCode = int16_t(table->count * 2 + t);
    // The entry is stored before count is raised past it, and the code above was computed from the
    // same count.
    table->entries[table->count++] = pool;
    return kSuccess;
}

// Answers the slot, not the code, or -1 for a pool in neither table. The entry is nulled and the
// others are not moved, since their pools' codes are built from their slots.
int qxUnregisterMemoryPool(qxMemoryPool* pool)
{
    if (!pool)
        return -1;
    for (int t = 0; t < kMemoryPoolTableCount; ++t) {
        int slot = findSlot(gTables[t], pool);
        if (slot >= 0) {
            gTables[t]->entries[slot] = nullptr;
            pool->_tableCode = -1;
            // New allocations must not go on in a pool that left the registry, so the default
            // falls back to the root, or to none when the root itself leaves.
            if (gDefaultPool == pool)
                gDefaultPool = gRootPool == pool ? nullptr : gRootPool;
            return slot;
        }
    }
    return -1;
}

int qxGetMemoryPoolIndex(const qxMemoryPool* pool)
{
    // Before the core is registered the answer is 0, the root's code, for any argument, even null.
    if (!qxIsCoreRegistered())
        return 0;
    if (!pool)
        return -1;
    // The code the registry gave the pool, checked against its table entry;
    // the scan stays for a pool entered some other way.
    int code = pool->_tableCode;
    // The stored code counts only if its slot still holds this very pool; a stale code falls
    // through to the scan.
    if (code >= 0 && qxGetMemoryPoolFromIndex(code) == pool)
        return code;
    for (int t = 0; t < kMemoryPoolTableCount; ++t) {
        int slot = findSlot(gTables[t], pool);
        if (slot >= 0)
            return slot * 2 + t;
    }
    return -1;
}

qxMemoryPool* qxGetMemoryPoolFromIndex(int code)
{
    // Codes are one byte. Others are refused here, and an empty slot or one past count also gives
    // null.
    if (code < 0 || code > 255)
        return nullptr;
    PoolTable* table = gTables[code & 1];
    int slot = code / 2;
    if (!table || slot >= table->count)
        return nullptr;
    return table->entries[slot];
}

// Visits the active pools, address-range pools first and the latest first,
// until visit answers true; answers the pool it stopped at.
template <typename Visit>
static qxMemoryPool* visitActivePools(Visit visit)
{
    for (int t = kMemoryPoolTableCount - 1; t >= 0; --t) {
        PoolTable* table = gTables[t];
        if (!table)
            continue;
        for (int i = table->count - 1; i >= 0; --i) {
            qxMemoryPool* pool = table->entries[i];
            // Null and inactive entries are passed over before visit is called, so a visitor may
            // use the pool without testing it.
            if (pool && pool->isActive() && visit(pool))
                return pool;
        }
    }
    return nullptr;
}

// The scan behind the lookup: the pools of one table, the latest first, but
// the one already asked.
static __attribute__((noinline)) qxMemoryPool* scanPools(PoolTable* table, const void* address,
                                                        const qxMemoryPool* asked)
{
    // Later pools are asked first, and the root, at slot 0, comes last in its table. An inactive
    // pool is not asked, so its blocks have no owner for as long as it is inactive.
    for (int i = table->count - 1; i >= 0; --i) {
        qxMemoryPool* pool = table->entries[i];
        if (pool && pool != asked && pool->isActive() && pool->ownsMemory(address))
            return pool;
    }
    return nullptr;
}

qxMemoryPool* qxFindMemoryPoolOfBlock(const void* address)
{
    if (!address)
        return nullptr;
    // Address-range pools first: their answer is a range test, and a pool whose
    // blocks carry a header must not be asked about other pools' addresses.
    // No header is read here: each pool reads one only in front of an address
    // in memory it obtained (the arena: its regions and external blocks).
    PoolTable* ranges = gTables[1];
    if (ranges && ranges->count > 0) {
        if (qxMemoryPool* pool = scanPools(ranges, address, nullptr))
            return pool;
    }
    PoolTable* headed = gTables[0];
    return headed ? scanPools(headed, address, nullptr) : nullptr;
}

qxMemoryPool* qxFindOwnerPool(const void* address) { return qxFindMemoryPoolOfBlock(address); }

int qxGetMemoryPoolTableCount(int table)
{
    // Counts freed slots too, so it is the bound for walking qxGetMemoryPoolTableEntry, which
    // answers null for those slots.
    return table >= 0 && table < kMemoryPoolTableCount && gTables[table] ? gTables[table]->count : 0;
}

int qxGetMemoryPoolTableCapacity(int table)
{
    return table >= 0 && table < kMemoryPoolTableCount && gTables[table] ? gTables[table]->capacity : 0;
}

qxMemoryPool* qxGetMemoryPoolTableEntry(int table, int slot)
{
    if (table < 0 || table >= kMemoryPoolTableCount || !gTables[table] || slot < 0 ||
        slot >= gTables[table]->count)
        return nullptr;
    return gTables[table]->entries[slot];
}

qxMemoryPool* qxGetNonTrackedPool() { return gNonTrackedPool; }

void qxSetNonTrackedPool(qxMemoryPool* pool)
{
    // The previous pool's reference is dropped; the new one is kept without taking one,
    // so the caller hands its reference over.
    if (gNonTrackedPool && gNonTrackedPool != pool)
        gNonTrackedPool->unref();
    gNonTrackedPool = pool;
}

bool qxTrimAllPools()
{
    bool trimmed = false;
    // The visitor answers false each time, so the walk does not stop at the first pool that gave
    // memory back; the flag remembers whether one did.
    visitActivePools([&trimmed](qxMemoryPool* pool) {
        if (pool->trim())
            trimmed = true;
        return false;
    });
    return trimmed;
}

static uint64_t totalBytes(bool withOverhead)
{
    uint64_t sum = 0;
    for (int t = 0; t < kMemoryPoolTableCount; ++t) {
        PoolTable* table = gTables[t];
        if (!table)
            continue;
        for (int i = 0; i < table->count; ++i) {
            // Unlike visitActivePools, the sum includes inactive pools, as their blocks may still
            // be allocated. Pools that answer true to isKestrinMemory are left out.
            qxMemoryPool* pool = table->entries[i];
            if (pool && !pool->isKestrinMemory())
                sum += withOverhead ? pool->getAllocatedBytesWithOverhead() : pool->getAllocatedBytes();
        }
    }
    return sum;
}

uint64_t qxGetTotalAllocatedBytes() { return totalBytes(false); }
uint64_t qxGetTotalAllocatedBytesWithOverhead() { return totalBytes(true); }

// ---- Allocation -----------------------------------------------------------

static qxMemoryPool* defaultPool()
{
    // With no default pool the request is reported here, and the callers then answer null instead
    // of calling through a null pool.
    if (!gDefaultPool)
        qxReportError("No memory pool is installed");
    return gDefaultPool;
}

void* qxMalloc(uint64_t size)
{
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->malloc(size) : nullptr;
}

void* qxMallocAligned(uint64_t size, uint16_t alignment)
{
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->mallocAligned(size, alignment) : nullptr;
}

void* qxCalloc(uint64_t count, uint64_t size)
{
    // The product serves only as an overflow test, made before a pool is involved; the pool still
    // gets count and size separately.
    uint64_t total;
    if (!qxCheckedMultiply(count, size, &total, "qxCalloc"))
        return nullptr;
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->calloc(count, size) : nullptr;
}

void* qxCallocAligned(uint64_t count, uint64_t size, uint16_t alignment)
{
    uint64_t total;
    if (!qxCheckedMultiply(count, size, &total, "qxCallocAligned"))
        return nullptr;
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->callocAligned(count, size, alignment) : nullptr;
}

// Copies the terminator as well, so the block must hold length + 1 bytes: "abc" needs 4. A null
// block from a failed allocation is handed on untouched.
static char* copyText(char* block, const char* text, size_t length)
{
    if (block)
        std::memcpy(block, text, length + 1);
    return block;
}

char* qxStrdup(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    return copyText(static_cast<char*>(qxMalloc(length + 1)), text, length);
}

char* qxStrdupAligned(const char* text, uint16_t alignment)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    return copyText(static_cast<char*>(qxMallocAligned(length + 1, alignment)), text, length);
}

void* qxRealloc(void* block, uint64_t size)
{
    // A null block makes this an allocation from the default pool. Any other block is resized by
    // the pool that owns it, even if the default has changed since it was allocated. With no owner
    // the answer is null.
    if (!block)
        return qxMalloc(size);
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    return pool ? pool->realloc(block, size) : nullptr;
}

void* qxReallocAligned(void* block, uint64_t size, uint16_t alignment)
{
    if (!block)
        return qxMallocAligned(size, alignment);
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    return pool ? pool->reallocAligned(block, size, alignment) : nullptr;
}

void qxFree(void* block)
{
    // Null is sorted out here because qxFreeNonNull hands the address to the pools without testing
    // it.
    if (block)
        qxFreeNonNull(block);
}

// The slow half of qxFree: any pool that owns the block, with the lookup's order.
static __attribute__((noinline)) void freeFoundBlock(void* block)
{
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    if (pool)
        pool->free(block);
    else
        qxReportError("qxFree: no memory pool owns the block at %p", block);
}

// The lookup of qxFindMemoryPoolOfBlock and the free in one call to each pool
// in the lookup's order (the address-range pools' slots stay once used, so
// that table is scanned whenever it was ever used). A pool reads the block's
// header only when the block lies in its memory.
void qxFreeNonNull(void* block)
{
    // Range pools are asked before the others, in the order that qxFindMemoryPoolOfBlock keeps.
    // Here the owner test and the free are two calls; in table 0 freeIfOwned does both in one,
    // which saves the common case a second look at the block.
    PoolTable* ranges = gTables[1];
    if (ranges && ranges->count > 0) {
        if (qxMemoryPool* pool = scanPools(ranges, block, nullptr)) {
            pool->free(block);
            return;
        }
    }
    PoolTable* headed = gTables[0];
    if (__builtin_expect(headed != nullptr, 1)) {
        for (int i = headed->count - 1; i >= 0; --i) {
            qxMemoryPool* pool = headed->entries[i];
            if (pool && pool->freeIfOwned(block))
                return;
        }
    }
    // Reached when no pool took the block through freeIfOwned. The lookup is made once more
    // through ownsMemory, and a block that still has no owner is reported instead of freed.
    freeFoundBlock(block);
}

uint64_t qxGetMemorySize(const void* block)
{
    // A null or unowned block has size 0, so 0 alone does not tell an empty block from a foreign
    // one.
    qxMemoryPool* pool = block ? qxFindMemoryPoolOfBlock(block) : nullptr;
    return pool ? pool->getMemorySize(block) : 0;
}

void* qxMemDup(const void* block)
{
    if (!block)
        return nullptr;
    uint64_t size = qxGetMemorySize(block);
    // The copy comes from the default pool, which need not be the one that holds the block. Its
    // length is the size the owner reports; at 0 nothing is copied.
    void* copy = qxMalloc(size);
    if (copy && size)
        std::memcpy(copy, block, size);
    return copy;
}

// The forms with a pool argument do not fall back to the default pool: a null pool gives null. The
// Near forms depend on this when the address they are given has no owner.
void* qxMallocInPool(uint64_t size, qxMemoryPool* pool) { return pool ? pool->malloc(size) : nullptr; }

void* qxMallocAlignedInPool(uint64_t size, uint16_t alignment, qxMemoryPool* pool)
{
    return pool ? pool->mallocAligned(size, alignment) : nullptr;
}

void* qxCallocInPool(uint64_t count, uint64_t size, qxMemoryPool* pool)
{
    uint64_t total;
    if (!pool || !qxCheckedMultiply(count, size, &total, "qxCallocInPool"))
        return nullptr;
    return pool->calloc(count, size);
}

void* qxCallocAlignedInPool(uint64_t count, uint64_t size, uint16_t alignment, qxMemoryPool* pool)
{
    uint64_t total;
    if (!pool || !qxCheckedMultiply(count, size, &total, "qxCallocAlignedInPool"))
        return nullptr;
    return pool->callocAligned(count, size, alignment);
}

void* qxReallocInPool(void* block, uint64_t size, qxMemoryPool* pool)
{
    // No owner lookup is made, so the caller must name the pool the block came from.
    return pool ? pool->realloc(block, size) : nullptr;
}

void* qxReallocAlignedInPool(void* block, uint64_t size, uint16_t alignment, qxMemoryPool* pool)
{
    return pool ? pool->reallocAligned(block, size, alignment) : nullptr;
}

char* qxStrdupInPool(const char* text, qxMemoryPool* pool) { return pool && text ? pool->strdup(text) : nullptr; }

char* qxStrdupAlignedInPool(const char* text, uint16_t alignment, qxMemoryPool* pool)
{
    return pool && text ? pool->strdupAligned(text, alignment) : nullptr;
}

void qxFreeInPool(void* block, qxMemoryPool* pool)
{
    if (pool && block)
        pool->free(block);
}

// Puts a new block into the pool that holds another one, so that data used together can share a
// pool. If no active pool owns near, the answer is null.
void* qxMallocNear(const void* near, uint64_t size) { return qxMallocInPool(size, qxFindMemoryPoolOfBlock(near)); }

void* qxMallocAlignedNear(const void* near, uint64_t size, uint16_t alignment)
{
    return qxMallocAlignedInPool(size, alignment, qxFindMemoryPoolOfBlock(near));
}

void* qxCallocNear(const void* near, uint64_t count, uint64_t size)
{
    return qxCallocInPool(count, size, qxFindMemoryPoolOfBlock(near));
}

void* qxCallocAlignedNear(const void* near, uint64_t count, uint64_t size, uint16_t alignment)
{
    return qxCallocAlignedInPool(count, size, alignment, qxFindMemoryPoolOfBlock(near));
}

char* qxStrdupNear(const void* near, const char* text) { return qxStrdupInPool(text, qxFindMemoryPoolOfBlock(near)); }

void qxFreeNear(const void* near, void* block)
{
    // The pool is found from near and not from block, so both must belong to the same pool.
    if (block)
        qxFreeInPool(block, qxFindMemoryPoolOfBlock(near));
}

// ---- Tracked forms --------------------------------------------------------

#define QX_PASS_TRACK scopeFlags, group, annotation, sourceFile, line, depth + 1

// The tracked forms mirror the plain ones and hand the event data through to the pool.
// QX_PASS_TRACK uses the parameter names that QX_TRACK_ARGS declares and adds 1 to depth for the
// call level that this wrapper adds.
void* qxMallocTracked(uint64_t size, QX_TRACK_ARGS)
{
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->mallocTracked(size, QX_PASS_TRACK) : nullptr;
}

void* qxMallocAlignedTracked(uint64_t size, uint16_t alignment, QX_TRACK_ARGS)
{
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->mallocAlignedTracked(size, alignment, QX_PASS_TRACK) : nullptr;
}

void* qxCallocTracked(uint64_t count, uint64_t size, QX_TRACK_ARGS)
{
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->callocTracked(count, size, QX_PASS_TRACK) : nullptr;
}

void* qxCallocAlignedTracked(uint64_t count, uint64_t size, uint16_t alignment, QX_TRACK_ARGS)
{
    qxMemoryPool* pool = defaultPool();
    return pool ? pool->callocAlignedTracked(count, size, alignment, QX_PASS_TRACK) : nullptr;
}

char* qxStrdupTracked(const char* text, QX_TRACK_ARGS)
{
    qxMemoryPool* pool = defaultPool();
    return pool && text ? pool->strdupTracked(text, QX_PASS_TRACK) : nullptr;
}

char* qxStrdupAlignedTracked(const char* text, uint16_t alignment, QX_TRACK_ARGS)
{
    qxMemoryPool* pool = defaultPool();
    return pool && text ? pool->strdupAlignedTracked(text, alignment, QX_PASS_TRACK) : nullptr;
}

void* qxReallocTracked(void* block, uint64_t size, QX_TRACK_ARGS)
{
    if (!block)
        return qxMalloc(size);  // as the kit always did: this path is not tracked
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    return pool ? pool->reallocTracked(block, size, QX_PASS_TRACK) : nullptr;
}

void* qxReallocAlignedTracked(void* block, uint64_t size, uint16_t alignment, QX_TRACK_ARGS)
{
    // Unlike in qxReallocTracked, a null block takes the tracked path here, so this allocation
    // carries its event data.
    if (!block) {
        qxMemoryPool* pool = defaultPool();
        return pool ? pool->mallocAlignedTracked(size, alignment, QX_PASS_TRACK) : nullptr;
    }
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    return pool ? pool->reallocAlignedTracked(block, size, alignment, QX_PASS_TRACK) : nullptr;
}

void qxFreeTracked(void* block, QX_TRACK_ARGS)
{
    if (!block)
        return;
    // The owner is looked up first and then called, because freeIfOwned has no room for the
    // tracking arguments.
    qxMemoryPool* pool = qxFindMemoryPoolOfBlock(block);
    if (pool)
        pool->freeTracked(block, QX_PASS_TRACK);
    else
        qxReportError("qxFree: no memory pool owns the block at %p", block);
}

void* qxMallocInPoolTracked(uint64_t size, qxMemoryPool* pool, QX_TRACK_ARGS)
{
    return pool ? pool->mallocTracked(size, QX_PASS_TRACK) : nullptr;
}

void* qxCallocInPoolTracked(uint64_t count, uint64_t size, qxMemoryPool* pool, QX_TRACK_ARGS)
{
    return pool ? pool->callocTracked(count, size, QX_PASS_TRACK) : nullptr;
}

void qxFreeInPoolTracked(void* block, qxMemoryPool* pool, QX_TRACK_ARGS)
{
    if (pool && block)
        pool->freeTracked(block, QX_PASS_TRACK);
}

// ---- Events ---------------------------------------------------------------

void qxTrackMemoryEvent(qxMemoryPool* pool, int type, const void* address, uint64_t size, uint64_t extra,
                        uint32_t scopeFlags, const char* group, const char* className, const char* memberName,
                        const char* annotation, const char* sourceFile, int line, int depth)
{
    // A null pool means the default pool. When there is none either, the event is dropped without
    // a report.
    if (!pool)
        pool = gDefaultPool;
    if (!pool)
        return;
    // Filled by position, so the values must keep the order of the fields in qxMemoryEvent. The
    // event is a local and is valid only during the recordEvent call.
    qxMemoryEvent event = {type, address, size, extra, group, className, memberName, annotation, sourceFile, line};
    pool->recordEvent(&event, scopeFlags, depth + 1);
}

void qxTrackAllocationEvent(qxMemoryPool* pool, bool allocated, const void* address, uint64_t size,
                            uint64_t alignment, QX_TRACK_ARGS)
{
    // The alignment travels in the event's extra field. Class and member names are null, as a
    // plain block belongs to no class.
    qxTrackMemoryEvent(pool, allocated ? kMemoryAllocation : kMemoryDeallocation, address, size, alignment,
                       scopeFlags, group, nullptr, nullptr, annotation, sourceFile, line, depth + 1);
}

void qxTrackObjectEvent(qxMemoryPool* pool, bool created, const void* blockAddress, uint64_t blockSize,
                        uint64_t alignment, uint32_t scopeFlags, const char* group, const char* className,
                        const char* annotation, const char* sourceFile, int line, int depth)
{
    // Differs from the block event in its two event types and in passing a class name; the
    // alignment again goes into extra.
    qxTrackMemoryEvent(pool, created ? kObjectAllocation : kObjectDeallocation, blockAddress, blockSize,
                       alignment, scopeFlags, group, className, nullptr, annotation, sourceFile, line, depth + 1);
}

void qxTrackDefaultPoolEvent(const qxMemoryEvent* event, uint32_t scopeFlags, int depth)
{
    if (gDefaultPool)
        gDefaultPool->recordEvent(event, scopeFlags, depth + 1);
}

uint32_t qxGetTrackingScope() { return gTrackingScope; }
void qxSetTrackingScope(uint32_t mask) { gTrackingScope = mask; }

qxEventTagScope::qxEventTagScope(const char* name, qxMemoryPool* pool) : _tracker(nullptr), _previousTag(nullptr)
{
    if (!pool || !(_tracker = pool->getEventTracker()))
        return;
    // The scope keeps its own reference, so the destructor reaches the same tracker even if the
    // pool is given another one meanwhile.
    _tracker->ref();
    // The old tag is kept as an interned string, because setting the new one may end the life of
    // the text that getEventTag answered. The reference is held as a raw pointer until the
    // destructor gives it back.
    _previousTag = qxStringRef::intern(_tracker->getEventTag()).get();
    _tracker->setEventTag(name);
}

qxEventTagScope::~qxEventTagScope()
{
    if (!_tracker)
        return;
    // The tag is restored while its string is still held; only then are the string and the tracker
    // released. Nested scopes end in reverse order, so each puts back the tag it found.
    _tracker->setEventTag(_previousTag);
    qxStringRef::fromPointer(_previousTag).release();
    _tracker->unref();
}

// ---- System memory --------------------------------------------------------

static qxSystemMemory* systemMemory()
{
    // An undefined weak function has a null address, so the name is tested before the call. A
    // defined one may still answer null, and callers test for that too.
    return qxGetSystemMemory ? qxGetSystemMemory() : nullptr;
}

// Memory comes from the system memory object or, without one, from the run-time heap. A block must
// go back the way it came, so systemMemory has to give the same answer when the block is resized
// or freed.
void* qxSystemMalloc(uint64_t size)
{
    if (qxSystemMemory* memory = systemMemory())
        return memory->malloc(size_t(size));
    return std::malloc(size_t(size));
}

void* qxSystemCalloc(uint64_t count, uint64_t size)
{
    uint64_t total;
    if (!qxCheckedMultiply(count, size, &total, "qxSystemCalloc"))
        return nullptr;
    if (qxSystemMemory* memory = systemMemory())
        return memory->calloc(size_t(count), size_t(size));
    return std::calloc(size_t(count), size_t(size));
}

void* qxSystemRealloc(void* block, uint64_t size)
{
    if (qxSystemMemory* memory = systemMemory())
        return memory->realloc(block, size_t(size));
    return std::realloc(block, size_t(size));
}

void qxSystemFree(void* block)
{
    if (qxSystemMemory* memory = systemMemory())
        memory->free(block);
    else
        std::free(block);
}

char* qxSystemStrdup(const char* text)
{
    qxSystemMemory* memory = systemMemory();
    if (!memory || !text)
        return nullptr;
    return memory->strdup(text);
}

// Goes straight to the run-time heap, past the pools and the system memory object, so its blocks
// belong to qxFreeToHeap and not to qxFree or qxSystemFree.
void* qxAllocateFromHeap(uint64_t size, uint64_t extra)
{
    uint64_t total;
    if (!qxCheckedAdd(size, extra, &total, "qxAllocateFromHeap"))
        return nullptr;
    return std::malloc(size_t(total));
}

void qxFreeToHeap(void* block) { std::free(block); }

// ---- Hex dump -------------------------------------------------------------

namespace {

// One piece of a dump: into the file when there is one, else to the output
// channel, flushed after each piece.
__attribute__((format(printf, 2, 3))) void dumpPiece(qxFile* file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (file) {
        file->vprintf(format, args);
    } else {
        qxOutputVPrintf(format, args);
        qxOutputFlush();
    }
    va_end(args);
}

}  // namespace

void qxHexDump(int unit, int perLine, int addressDigits, const void* address, uint64_t length,
               const char* fileName)
{
    qxFile* file = nullptr;
    if (fileName) {
        // A file object can be created only once the core is registered. Before that, a dump to a
        // named file ends with the warning below, while a dump to the output channel still works.
        file = qxIsCoreRegistered() ? qxCreateFile() : nullptr;
        if (!file || !file->openFile(fileName, "w")) {
            qxReportWarning("qxHexDump() Could not open file (%s) for output\n", fileName);
            qxRelease(file);
            return;
        }
    }
    if (unit < 1)
        unit = 1;
    // A unit is gathered in one 64-bit value, so 8 bytes is the most that the copy below may write
    // into it.
    if (unit > 8)
        unit = 8;
    if (perLine < 1)
        perLine = 1;
    if (addressDigits > 16)
        addressDigits = 16;
    const unsigned char* p = static_cast<const unsigned char*>(address);
    const unsigned char* end = p + length;
    bool done = false;
    while (!done) {
        if (addressDigits > 0) {
            uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(p));
            // Keeps the low digits of the address: with 4 digits the mask is 0xFFFF, and
            // 0x12345678 is shown as 0x5678. From 8 digits on the address is not cut, and the
            // width is only a minimum.
            if (addressDigits < 8)
                a &= (uint64_t(1) << (addressDigits * 4)) - 1;
            dumpPiece(file, "0x%0*" PRIx64 ": ", addressDigits, a);
        }
        for (int i = 0; i < perLine; ++i) {
            // Cleared for each unit, because the copy fills only its low bytes. With unit 2 the
            // bytes 34 12 become 0x1234 and are printed as "1234", two digits for each byte.
            uint64_t v = 0;
            std::memcpy(&v, p, size_t(unit));  // little-endian machine
            if (unit <= 4)
                dumpPiece(file, "%0*" PRIx64 " ", unit * 2, v);
            else
                dumpPiece(file, "%0*" PRIx64, unit * 2, v);
            p += unit;
            if (p >= end) {
                done = true;
                break;
            }
        }
        dumpPiece(file, "\n");
    }
    if (file) {
        // Closed before the reference is dropped, so a text file writes its buffered content now,
        // even if another reference keeps the object alive.
        file->close();
        qxRelease(file);
    }
}
