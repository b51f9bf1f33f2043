// The operating-system memory beneath the kit's pools: the run-time heap, an
// sbrk-like break over reserved and committed virtual memory, direct mappings,
// and a map of the state of every 4 KB page the kit has obtained.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "qxResult.h"

// Six values of the page map and the break. Sizes are 64-bit here: spans of a
// 64-bit address space do not fit the 32 bits of the original record.
struct qxSystemMemoryStatistics {
    int64_t totalSystemMemorySize;
    int64_t allocationSpan;
    int64_t maximumSpan;
    int64_t allocatedAndInUse;
    int64_t allocatedAndAvailable;
    int64_t freeFromTop;
};

// Plain class (not a kit object): it exists before any pool does, and its
// objects use the plain global allocation.
class qxSystemMemory {
public:
    // Page states of the page map.
    enum PageState { kNotObtained = 0, kAvailable = 1, kInUse = 3 };

    // Address results of the failing operations (the sbrk convention).
    static void* const kNoAddress;

    qxSystemMemory();
    virtual ~qxSystemMemory();

    virtual void releaseAll();

    // Run-time heap.
    virtual void* malloc(size_t size);
    virtual void* calloc(size_t count, size_t size);
    virtual void* realloc(void* block, size_t size);
    virtual char* strdup(const char* text);
    virtual void free(void* block);

    // The break and ranges of it; results of -1 are kNoAddress.
    virtual void* morecore(ptrdiff_t increment);
    virtual void* allocateAt(void* address, size_t size);
    virtual qxResult release(void* address, size_t size);
    virtual void* currentTop();
    virtual void* lowestAddress();
    virtual size_t pageSize();
    virtual size_t regionSize();
    virtual void* lowestAddressRaw();
    virtual void* highestAddress();
    virtual void getStatistics(qxSystemMemoryStatistics* statistics);
    virtual size_t getBlockOverhead(void* allocation);

    // Page map.
    virtual qxResult markPages(int state, void* address, size_t size);
    virtual bool isRangeAvailable(void* address, size_t size);
    virtual void* findAvailableRun(size_t size);

    virtual void* mapMemory(void* address, size_t size);
    virtual int unmapMemory(void* address);
    virtual void getVirtualMemoryInfo(int64_t* freeBytes, int64_t* reservedBytes, int64_t* committedBytes);
    virtual int getCpuTimes(bool wholeProcess, int64_t* kernelMs, int64_t* userMs);
    virtual void dumpPageMap();
    virtual void dumpRange(void* address, size_t size);
    virtual void* sbrk(ptrdiff_t increment);
    virtual qxResult releaseRange(void* address, size_t size);
    virtual void* allocatePageMap(size_t size);
    virtual void freePageMap(void* block);
    // The pages wholly inside a range that a pool keeps but does not use give
    // their memory back; they stay the pool's and read as zero afterwards.
    virtual qxResult discardPages(void* address, size_t size);

    // Page state of one address (0 for a chunk without a map); for tests and dumps.
    static int pageState(uintptr_t address);

protected:
    // The states of the pages that lie wholly inside a range (release) or
    // that the range touches (allocation).
    qxResult markInner(int state, uintptr_t address, size_t size);
    qxResult markOuter(int state, uintptr_t address, size_t size);
    int64_t totalSpanBase(void* top);
};

// The platform's system memory: the break lives in reserved regions of virtual
// memory (mmap with no access), committed page by page (mprotect) and given
// back (madvise, munmap). The name is the kit's: other code knows it by it.
class qxWin32SystemMemory : public qxSystemMemory {
public:
    qxWin32SystemMemory();
    ~qxWin32SystemMemory() override;

    void releaseAll() override;
    void* currentTop() override;
    void getStatistics(qxSystemMemoryStatistics* statistics) override;
    size_t getBlockOverhead(void* allocation) override;
    void* mapMemory(void* address, size_t size) override;
    int unmapMemory(void* address) override;
    void getVirtualMemoryInfo(int64_t* freeBytes, int64_t* reservedBytes, int64_t* committedBytes) override;
    int getCpuTimes(bool wholeProcess, int64_t* kernelMs, int64_t* userMs) override;
    void* sbrk(ptrdiff_t increment) override;
    qxResult releaseRange(void* address, size_t size) override;
    qxResult discardPages(void* address, size_t size) override;

    // The size of the user address space (the top of the addresses the
    // process can be given).
    static int64_t totalVirtualMemory();

private:
    struct Region {
        uintptr_t topAllocated;  // the break inside the region
        uintptr_t topCommitted;
        uintptr_t topReserved;
        size_t size;             // of the reservation
        Region* next;            // older
        uintptr_t base() const { return topReserved - size; }
    };
    struct Mapping {
        uintptr_t address;
        size_t size;
        Mapping* next;
    };

    Region* head();
    bool commit(uintptr_t address, size_t size);
    void decommit(uintptr_t address, size_t size);
    void* grow(size_t n);
    void* shrink(size_t n);

    Region* _regions = nullptr;
    Mapping* _mappings = nullptr;
    size_t _reservedTotal = 0;  // bytes of every region's reservation
};

// The current system memory object: the static instance unless another was set.
void qxEnsureSystemMemory();
qxSystemMemory* qxGetSystemMemory();
// Makes another object current (null: the static instance on next use); returns the previous.
qxSystemMemory* qxSetSystemMemory(qxSystemMemory* memory);

// The same on the pools' hot path: one load once the object is set.
extern std::atomic<qxSystemMemory*> gQxCurrentSystemMemory;
inline qxSystemMemory* qxCurrentSystemMemory()
{
    qxSystemMemory* memory = gQxCurrentSystemMemory.load(std::memory_order_acquire);
    return memory ? memory : qxGetSystemMemory();
}

// The heap operations of the pools' hot paths. The static instance is exactly
// the platform class, whose malloc, realloc and free are the run-time heap's
// and whose per-block overhead is a constant: while it is current, the pools
// call the heap directly. Any other object (a subclass set by
// qxSetSystemMemory) is called through its virtual functions.
extern std::atomic<qxSystemMemory*> gQxStaticSystemMemory;  // set once, when the instance is made
inline bool qxIsStaticSystemMemory(const qxSystemMemory* memory)
{
    return memory == gQxStaticSystemMemory.load(std::memory_order_relaxed);
}
inline constexpr size_t kQxHeapBlockOverhead = 8;  // the run-time heap's size word
inline void* qxSystemHeapMalloc(qxSystemMemory* memory, size_t size)
{
    return qxIsStaticSystemMemory(memory) ? __builtin_malloc(size) : memory->malloc(size);
}
inline void* qxSystemHeapRealloc(qxSystemMemory* memory, void* block, size_t size)
{
    return qxIsStaticSystemMemory(memory) ? __builtin_realloc(block, size) : memory->realloc(block, size);
}
inline void qxSystemHeapFree(qxSystemMemory* memory, void* block)
{
    if (qxIsStaticSystemMemory(memory))
        __builtin_free(block);
    else
        memory->free(block);
}
inline size_t qxSystemHeapBlockOverhead(qxSystemMemory* memory, void* allocation)
{
    return qxIsStaticSystemMemory(memory) ? kQxHeapBlockOverhead : memory->getBlockOverhead(allocation);
}

size_t qxSystemMemoryPageSize();
size_t qxSystemMemoryRegionSize();
void* qxSystemMorecore(ptrdiff_t increment);
void* qxSystemMemoryLowest();
void* qxSystemMemoryHighest();
