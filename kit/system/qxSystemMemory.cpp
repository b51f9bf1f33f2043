/*
 * Hands out and takes back system memory by page. A two-bit state for each page sits in a sparse
 * map that all instances share at file level, with the lowest and highest address marked so far.
 * allocateAt first looks for released pages in the map and otherwise grows the break through sbrk,
 * which the base class leaves failing; release gives memory at the break back to the system and
 * marks other memory available for reuse. The locked methods call each other, so the lock must be
 * recursive. The free functions at the end work on a current instance, installed on first use.
 */
#include "qxSystemMemory.h"

#include "qxReport.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qxSystemMemoryLock.h"

// All ones, the value sbrk itself returns on failure. Null could not serve, since allocateAt takes
// a null address to mean anywhere.
void* const qxSystemMemory::kNoAddress = reinterpret_cast<void*>(~uintptr_t(0));

namespace {

constexpr unsigned kPageShift = 12;
constexpr uintptr_t kPageSize = uintptr_t(1) << kPageShift;
constexpr unsigned kChunkShift = 26;  // 64 MB per chunk map
constexpr uintptr_t kPagesPerChunk = uintptr_t(1) << (kChunkShift - kPageShift);  // 16384
constexpr size_t kMapWords = kPagesPerChunk / 16;                                 // 2 bits a page
constexpr size_t kMapBytes = kMapWords * sizeof(uint32_t);                         // 4096
constexpr uintptr_t kAllOnes = ~uintptr_t(0);

// The page map is sparse: a sorted directory of the chunks that have a map.
// A 64-bit address space has far too many chunks for a flat table.
struct Chunk {
    uintptr_t index;  // address >> 26
    uint32_t* map;
};

// Sorted by chunk index without duplicates; chunkPosition's binary search and the page-order scan
// in findAvailableRun depend on it.
Chunk* gChunks = nullptr;
size_t gChunkCount = 0;
size_t gChunkCapacity = 0;
// All ones means that nothing has been marked yet. markPages only widens these two bounds, so
// releasing pages does not narrow them.
uintptr_t gLowest = kAllOnes;
uintptr_t gHighest = 0;

// First directory position whose chunk index is not below index.
size_t chunkPosition(uintptr_t index)
{
    // With chunks 2, 5 and 9 held, 5 gives position 1, 6 gives 2 and 10 gives 3, the count. A miss
    // is thus the place where the chunk must be inserted.
    size_t lo = 0, hi = gChunkCount;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (gChunks[mid].index < index)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t* findMap(uintptr_t index)
{
    size_t at = chunkPosition(index);
    return at < gChunkCount && gChunks[at].index == index ? gChunks[at].map : nullptr;
}

int stateIn(const uint32_t* map, uintptr_t pageInChunk)
{
    // Page 35 is in word 2, since 35 / 16 = 2, at bit 6, since its remainder 3 takes two bits a
    // page.
    return (map[pageInChunk / 16] >> ((pageInChunk % 16) * 2)) & 3;
}

void setStateIn(uint32_t* map, uintptr_t pageInChunk, int state)
{
    unsigned shift = (pageInChunk % 16) * 2;
    uint32_t& word = map[pageInChunk / 16];
    word = (word & ~(uint32_t(3) << shift)) | (uint32_t(state & 3) << shift);
}

uintptr_t roundDown(uintptr_t value) { return value & ~(kPageSize - 1); }
// Rounds up to a page; an address at the very top stays the last page end.
uintptr_t roundUp(uintptr_t value)
{
    // 0x1001 becomes 0x2000 and 0x1000 stays. Without the test, an address inside the last page
    // would wrap round to 0.
    return value > kAllOnes - (kPageSize - 1) ? roundDown(kAllOnes) : roundDown(value + kPageSize - 1);
}
uintptr_t endOf(uintptr_t address, size_t size)
{
    return size > kAllOnes - address ? kAllOnes : address + size;
}


// The process's own system memory is never destroyed: its regions hold the
// kit's pools, which objects destroyed during exit may still use, and the leak
// checker (which looks last) must still find the heap blocks that only pool
// memory points at. The system takes it back with the process.
qxWin32SystemMemory& staticInstance()
{
    static qxWin32SystemMemory* instance = [] {
        auto* made = new qxWin32SystemMemory;
        gQxStaticSystemMemory.store(made, std::memory_order_release);
        return made;
    }();
    return *instance;
}

}  // namespace

// Both start as constants, before any constructor runs, so code in other files' initialisers can
// already use them.
std::atomic<qxSystemMemory*> gQxCurrentSystemMemory{nullptr};
std::atomic<qxSystemMemory*> gQxStaticSystemMemory{nullptr};

std::recursive_mutex& qxSystemMemoryLock()
{
    static std::recursive_mutex lock;
    return lock;
}

qxSystemMemory::qxSystemMemory()
{
    // The lock outlives every system memory object, the static one included.
    qxSystemMemoryLock();
}

qxSystemMemory::~qxSystemMemory()
{
    // A derived object's part is already gone here, so freePageMap is this class's own. A derived
    // class with another map allocator must call releaseAll in its own destructor.
    qxSystemMemory::releaseAll();
}

void qxSystemMemory::releaseAll()
{
    SystemMemoryGuard guard;
    for (size_t i = 0; i < gChunkCount; ++i)
        freePageMap(gChunks[i].map);
    std::free(gChunks);
    gChunks = nullptr;
    gChunkCount = gChunkCapacity = 0;
}

void* qxSystemMemory::malloc(size_t size) { return std::malloc(size); }
void* qxSystemMemory::calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* qxSystemMemory::realloc(void* block, size_t size) { return std::realloc(block, size); }
void qxSystemMemory::free(void* block) { std::free(block); }

char* qxSystemMemory::strdup(const char* text)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    // This is the class's own malloc, so the copy goes back through the class's own free.
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void* qxSystemMemory::morecore(ptrdiff_t increment)
{
    SystemMemoryGuard guard;
    if (increment > 0) {
        void* top = currentTop();
        // Growing in place keeps the memory contiguous with what lies below the top; only when
        // that fails is a block taken from elsewhere. The result is the block's start either way.
        void* start = top == kNoAddress ? kNoAddress : allocateAt(top, size_t(increment));
        if (start == kNoAddress)
            start = allocateAt(nullptr, size_t(increment));
        return start;
    }
    if (increment == 0)
        return currentTop();
    void* top = currentTop();
    if (top == kNoAddress)
        return kNoAddress;
    // Negated as unsigned, since the most negative increment has no positive counterpart. For
    // -8192 with the top at 0x10000, the range from 0xE000 is released.
    size_t decrease = size_t(0) - size_t(increment);
    uintptr_t t = reinterpret_cast<uintptr_t>(top);
    if (decrease > t)
        return kNoAddress;
    release(reinterpret_cast<void*>(t - decrease), decrease);
    return currentTop();
}

void* qxSystemMemory::allocateAt(void* address, size_t size)
{
    SystemMemoryGuard guard;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (!address) {
        void* start = findAvailableRun(size);
        bool fromBreak = false;
        if (start == kNoAddress) {
            start = sbrk(ptrdiff_t(size));
            if (start == kNoAddress)
                return kNoAddress;
            fromBreak = true;
        }
        if (markOuter(kInUse, reinterpret_cast<uintptr_t>(start), size) != kSuccess) {
            // Without map entries the memory could not be tracked, so new memory goes back. A
            // reused run needs no undoing: a failed markPages changes no state, and the pages stay
            // available.
            if (fromBreak)
                sbrk(-ptrdiff_t(size));
            return kNoAddress;
        }
        return start;
    }
    // Keeps a + size below from wrapping.
    if (size > kAllOnes - a)
        return kNoAddress;
    if (isRangeAvailable(address, size))
        return markOuter(kInUse, a, size) == kSuccess ? address : kNoAddress;

    void* topAddress = currentTop();
    if (topAddress == kNoAddress)
        return kNoAddress;
    uintptr_t top = reinterpret_cast<uintptr_t>(topAddress);
    if (a == top) {
        void* start = sbrk(ptrdiff_t(size));
        if (start == kNoAddress)
            return kNoAddress;
        // Another user of the break may have moved it between the two calls; memory that does not
        // start at the address asked for is given back.
        if (start != address || markOuter(kInUse, a, size) != kSuccess) {
            sbrk(-ptrdiff_t(size));
            return kNoAddress;
        }
        return address;
    }
    // Above the break there would be a gap, and a range wholly below it was already found not to
    // be available.
    if (a > top || a + size <= top)
        return kNoAddress;
    // The range straddles the break: the part below must be free, the part
    // above must extend the break contiguously.
    if (!isRangeAvailable(address, top - a))
        return kNoAddress;
    // With the break at 0x5000, 0x4000 bytes from 0x3000 need 0x2000 free bytes below it and
    // 0x2000 new ones above.
    size_t above = a + size - top;
    void* start = sbrk(ptrdiff_t(above));
    if (start == kNoAddress)
        return kNoAddress;
    if (start != topAddress || markOuter(kInUse, a, size) != kSuccess) {
        sbrk(-ptrdiff_t(above));
        return kNoAddress;
    }
    return address;
}

qxResult qxSystemMemory::release(void* address, size_t size)
{
    SystemMemoryGuard guard;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    void* top = currentTop();
    if (top != kNoAddress && size > 0 && endOf(a, size) == reinterpret_cast<uintptr_t>(top)) {
        if (sbrk(-ptrdiff_t(size)) == kNoAddress)
            return kFailure;
        // The pages above the new break went back to the system; a partial
        // first page still belongs to whatever lies below the range.
        uintptr_t from = roundUp(a), to = roundUp(a + size);
        // Releasing 0x1800 bytes from 0x3800 up to a break at 0x5000 marks only the page at
        // 0x4000; the page at 0x3000 keeps its state.
        if (to > from)
            markPages(kNotObtained, reinterpret_cast<void*>(from), to - from);
        return kSuccess;
    }
    return releaseRange(address, size);
}

void* qxSystemMemory::currentTop() { return sbrk(0); }

void* qxSystemMemory::lowestAddress()
{
    SystemMemoryGuard guard;
    return gLowest == kAllOnes ? nullptr : reinterpret_cast<void*>(gLowest);
}

size_t qxSystemMemory::pageSize() { return kPageSize; }
size_t qxSystemMemory::regionSize() { return 65536; }

void* qxSystemMemory::lowestAddressRaw()
{
    SystemMemoryGuard guard;
    return reinterpret_cast<void*>(gLowest);
}

void* qxSystemMemory::highestAddress()
{
    SystemMemoryGuard guard;
    return reinterpret_cast<void*>(gHighest);
}

int64_t qxSystemMemory::totalSpanBase(void* top)
{
    // The break, or the highest end when there is no break (the empty
    // first region of the platform class sits at 0).
    uintptr_t t = top == kNoAddress || !top ? gHighest : reinterpret_cast<uintptr_t>(top);
    return int64_t(t);
}

void qxSystemMemory::getStatistics(qxSystemMemoryStatistics* statistics)
{
    if (!statistics)
        return;
    SystemMemoryGuard guard;
    int64_t inUse = 0, available = 0;
    for (size_t i = 0; i < gChunkCount; ++i) {
        const uint32_t* map = gChunks[i].map;
        for (size_t w = 0; w < kMapWords; ++w) {
            uint32_t word = map[w];
            if (!word)
                continue;
            // Splits the low and high bits of the 16 states into two masks. Low and high together,
            // state 3, counts as in use; low alone, state 1, as available. The word 0xD holds one
            // of each. The states cannot be renumbered without changing this.
            uint32_t low = word & 0x55555555u, high = (word >> 1) & 0x55555555u;
            inUse += __builtin_popcount(low & high);
            available += __builtin_popcount(low & ~high);
        }
    }
    statistics->totalSystemMemorySize = -1;
    bool none = gLowest == kAllOnes;
    int64_t top = totalSpanBase(currentTop());
    // This span ends at the present break, the next at the highest end ever marked, so the second
    // can stay larger after memory is given back.
    statistics->allocationSpan = none ? 0 : top - int64_t(gLowest);
    statistics->maximumSpan = none ? 0 : int64_t(gHighest) - int64_t(gLowest);
    statistics->allocatedAndInUse = inUse * int64_t(kPageSize);
    statistics->allocatedAndAvailable = available * int64_t(kPageSize);
    statistics->freeFromTop = -1;
}

size_t qxSystemMemory::getBlockOverhead(void*) { return 0; }

qxResult qxSystemMemory::markPages(int state, void* address, size_t size)
{
    SystemMemoryGuard guard;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = endOf(a, size);
    // Whole pages only: a partial last page would be left out, so markOuter, markInner and release
    // round their bounds first.
    uintptr_t firstPage = a >> kPageShift, endPage = end >> kPageShift;
    if (endPage > firstPage) {
        // Every map the range needs first, so a failure marks nothing.
        uintptr_t firstChunk = firstPage >> (kChunkShift - kPageShift);
        // The last page, not the end, picks the last chunk. Pages 0 to 16383 end at page 16384,
        // which would otherwise ask for a map of chunk 1.
        uintptr_t lastChunk = (endPage - 1) >> (kChunkShift - kPageShift);
        for (uintptr_t c = firstChunk; c <= lastChunk; ++c) {
            size_t at = chunkPosition(c);
            if (at < gChunkCount && gChunks[at].index == c)
                continue;
            if (gChunkCount == gChunkCapacity) {
                size_t capacity = gChunkCapacity ? gChunkCapacity * 2 : 16;
                auto* grown = static_cast<Chunk*>(std::realloc(gChunks, capacity * sizeof(Chunk)));
                if (!grown)
                    return kFailure;
                gChunks = grown;
                gChunkCapacity = capacity;
            }
            auto* map = static_cast<uint32_t*>(allocatePageMap(kMapBytes));
            if (!map)
                return kFailure;
            // Zero is the not-obtained state, so a new map claims nothing for the chunk's other
            // pages.
            std::memset(map, 0, kMapBytes);
            std::memmove(gChunks + at + 1, gChunks + at, (gChunkCount - at) * sizeof(Chunk));
            gChunks[at] = Chunk{c, map};
            ++gChunkCount;
        }
        uint32_t* map = nullptr;
        uintptr_t mapIndex = kAllOnes;
        for (uintptr_t page = firstPage; page < endPage; ++page) {
            uintptr_t c = page >> (kChunkShift - kPageShift);
            if (c != mapIndex) {
                map = findMap(c);
                mapIndex = c;
            }
            setStateIn(map, page & (kPagesPerChunk - 1), state);
        }
    }
    gLowest = std::min(gLowest, a);
    gHighest = std::max(gHighest, end);
    return kSuccess;
}

int qxSystemMemory::pageState(uintptr_t address)
{
    SystemMemoryGuard guard;
    const uint32_t* map = findMap(address >> kChunkShift);
    return map ? stateIn(map, (address >> kPageShift) & (kPagesPerChunk - 1)) : kNotObtained;
}

qxResult qxSystemMemory::markOuter(int state, uintptr_t address, size_t size)
{
    // Takes in every page the range touches: 0x1000 bytes from 0x1800 mark the pages at 0x1000 and
    // 0x2000, as neither may be handed out again.
    uintptr_t from = roundDown(address), to = roundUp(endOf(address, size));
    if (to <= from)
        return kSuccess;
    return markPages(state, reinterpret_cast<void*>(from), to - from);
}

qxResult qxSystemMemory::markInner(int state, uintptr_t address, size_t size)
{
    // Takes only pages wholly inside: 0x1000 bytes from 0x1800 contain none, so nothing is marked
    // and the call still succeeds.
    uintptr_t from = roundUp(address), to = roundDown(endOf(address, size));
    if (to <= from)
        return kSuccess;
    return markPages(state, reinterpret_cast<void*>(from), to - from);
}

bool qxSystemMemory::isRangeAvailable(void* address, size_t size)
{
    SystemMemoryGuard guard;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // Tests the same outer pages that markOuter will later mark, so one shared page that is in use
    // refuses the range.
    uintptr_t firstPage = a >> kPageShift, endPage = roundUp(endOf(a, size)) >> kPageShift;
    const uint32_t* map = nullptr;
    uintptr_t mapIndex = kAllOnes;
    for (uintptr_t page = firstPage; page < endPage; ++page) {
        uintptr_t c = page >> (kChunkShift - kPageShift);
        if (c != mapIndex) {
            map = findMap(c);
            mapIndex = c;
        }
        if (!map || stateIn(map, page & (kPagesPerChunk - 1)) != kAvailable)
            return false;
    }
    return true;
}

void* qxSystemMemory::findAvailableRun(size_t size)
{
    SystemMemoryGuard guard;
    // Rounded up without adding to the size first, which could overflow: 0x2001 bytes need 3
    // pages.
    uintptr_t pages = (size >> kPageShift) + ((size & (kPageSize - 1)) ? 1 : 0);
    if (pages == 0 || gLowest == kAllOnes)
        return kNoAddress;
    uintptr_t firstPage = gLowest >> kPageShift, endPage = roundUp(gHighest) >> kPageShift;
    uintptr_t runStart = 0, runLength = 0, expected = kAllOnes;
    // First fit, from the lowest address upwards. A run may go on from one chunk into the next.
    for (size_t i = chunkPosition(firstPage >> (kChunkShift - kPageShift)); i < gChunkCount; ++i) {
        uintptr_t chunkFirst = gChunks[i].index << (kChunkShift - kPageShift);
        if (chunkFirst >= endPage)
            break;
        const uint32_t* map = gChunks[i].map;
        uintptr_t from = std::max(chunkFirst, firstPage);
        uintptr_t to = std::min(chunkFirst + kPagesPerChunk, endPage);
        for (uintptr_t page = from; page < to; ++page) {
            uintptr_t inChunk = page - chunkFirst;
            if (inChunk % 16 == 0 && page + 16 <= to && map[inChunk / 16] == 0) {
                runLength = 0;  // sixteen pages not obtained
                // The loop's own step adds the sixteenth page.
                page += 15;
                continue;
            }
            if (stateIn(map, inChunk) != kAvailable) {
                runLength = 0;
                continue;
            }
            // Neighbours in the directory need not be neighbours in memory. When chunks without a
            // map lie between them, the page is not the expected one and the run starts again.
            if (runLength == 0 || page != expected) {
                runStart = page;
                runLength = 0;
            }
            ++runLength;
            expected = page + 1;
            if (runLength == pages)
                return reinterpret_cast<void*>(runStart << kPageShift);
        }
    }
    return kNoAddress;
}

void* qxSystemMemory::mapMemory(void*, size_t) { return kNoAddress; }
int qxSystemMemory::unmapMemory(void*) { return -1; }

void qxSystemMemory::getVirtualMemoryInfo(int64_t* freeBytes, int64_t* reservedBytes, int64_t* committedBytes)
{
    if (freeBytes)
        *freeBytes = -1;
    if (reservedBytes)
        *reservedBytes = -1;
    if (committedBytes)
        *committedBytes = -1;
}

int qxSystemMemory::getCpuTimes(bool, int64_t* kernelMs, int64_t* userMs)
{
    if (kernelMs)
        *kernelMs = -1;
    if (userMs)
        *userMs = -1;
    return 1;
}

namespace {

char stateDigit(int state) { return char('0' + state); }

void printStatistics(const qxSystemMemoryStatistics& s)
{
    qxOutputPrintf("System memory statistics:\n");
    qxOutputFlush();
    const struct {
        const char* label;
        int64_t value;
    } lines[] = {
        {"  totalSystemMemorySize     ", s.totalSystemMemorySize},
        {"  allocationSpan            ", s.allocationSpan},
        {"  maximumSpan               ", s.maximumSpan},
        {"  allocatedAndInUse         ", s.allocatedAndInUse},
        {"  allocatedAndAvailable     ", s.allocatedAndAvailable},
        {"  freeFromTop               ", s.freeFromTop},
    };
    for (const auto& line : lines) {
        qxOutputPrintf("%s%" PRId64 " (0x%" PRIx64 ")\n", line.label, line.value, uint64_t(line.value));
        qxOutputFlush();
    }
}

}  // namespace

void qxSystemMemory::dumpPageMap()
{
    SystemMemoryGuard guard;
    // Only chunks that have a map are printed; a run of chunks without one
    // between them is shown as one "(null)" line for its first chunk.
    uintptr_t nextIndex = 0;
    for (size_t i = 0; i < gChunkCount; ++i) {
        uintptr_t index = gChunks[i].index;
        if (index != nextIndex) {
            qxOutputPrintf("%08" PRIxPTR ":  (null)\n", nextIndex << kChunkShift);
            qxOutputFlush();
        }
        const uint32_t* map = gChunks[i].map;
        char digits[65];
        digits[64] = 0;
        // Each line covers 64 pages, 0x40000 bytes, so the second line of chunk 1 is headed
        // 04040000.
        for (uintptr_t line = 0; line < kPagesPerChunk; line += 64) {
            for (uintptr_t k = 0; k < 64; ++k)
                digits[k] = stateDigit(stateIn(map, line + k));
            qxOutputPrintf("%08" PRIxPTR ":  %s\n", (index << kChunkShift) + (line << kPageShift), digits);
            qxOutputFlush();
        }
        nextIndex = index + 1;
    }
    qxSystemMemoryStatistics statistics;
    getStatistics(&statistics);
    printStatistics(statistics);
}

void qxSystemMemory::dumpRange(void* address, size_t size)
{
    if (size == 0)
        return;
    SystemMemoryGuard guard;
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t firstPage = a >> kPageShift, endPage = roundUp(endOf(a, size)) >> kPageShift;
    char digits[65];
    for (uintptr_t lineFirst = firstPage; lineFirst < endPage; lineFirst += 64) {
        size_t n = 0;
        uintptr_t lineEnd = std::min(lineFirst + 64, endPage);
        for (uintptr_t page = lineFirst; page < lineEnd; ++page) {
            const uint32_t* map = findMap(page >> (kChunkShift - kPageShift));
            // A page whose chunk has no map adds no digit, and a line left without digits is not
            // printed.
            if (map)
                digits[n++] = stateDigit(stateIn(map, page & (kPagesPerChunk - 1)));
        }
        if (!n)
            continue;
        digits[n] = 0;
        qxOutputPrintf("%08" PRIxPTR ":  %s\n", lineFirst << kPageShift, digits);
        qxOutputFlush();
    }
}

// With no break here, currentTop fails too, so the base class can hand out only pages already
// marked available, and release only marks.
void* qxSystemMemory::sbrk(ptrdiff_t) { return kNoAddress; }

qxResult qxSystemMemory::releaseRange(void* address, size_t size)
{
    // A page only partly in the range may still hold a neighbour's memory, so it stays as it was.
    return markInner(kAvailable, reinterpret_cast<uintptr_t>(address), size);
}

// The maps come from the class's malloc, not from the pages they describe. A derived class that
// changes one of this pair must change the other.
void* qxSystemMemory::allocatePageMap(size_t size) { return malloc(size); }
void qxSystemMemory::freePageMap(void* block) { free(block); }

qxResult qxSystemMemory::discardPages(void*, size_t) { return kFailure; }

void qxEnsureSystemMemory()
{
    qxSystemMemory* expected = nullptr;
    // The exchange succeeds only if the pointer is still null, so an instance set meanwhile by
    // another thread wins.
    if (!gQxCurrentSystemMemory.load(std::memory_order_acquire))
        gQxCurrentSystemMemory.compare_exchange_strong(expected, &staticInstance());
}

qxSystemMemory* qxGetSystemMemory()
{
    qxEnsureSystemMemory();
    // Read again, because another thread may have set a new instance, or null, after the check;
    // the callers below therefore test the result.
    return gQxCurrentSystemMemory.load(std::memory_order_acquire);
}

qxSystemMemory* qxSetSystemMemory(qxSystemMemory* memory)
{
    // Neither frees nor takes over either object; the caller gets the old one back. After a null,
    // the next qxGetSystemMemory installs the process's own instance again.
    return gQxCurrentSystemMemory.exchange(memory);
}

size_t qxSystemMemoryPageSize()
{
    qxSystemMemory* memory = qxGetSystemMemory();
    return memory ? memory->pageSize() : 4096;
}

size_t qxSystemMemoryRegionSize()
{
    qxSystemMemory* memory = qxGetSystemMemory();
    return memory ? memory->regionSize() : 65536;
}

void* qxSystemMorecore(ptrdiff_t increment)
{
    qxSystemMemory* memory = qxGetSystemMemory();
    return memory ? memory->morecore(increment) : qxSystemMemory::kNoAddress;
}

void* qxSystemMemoryLowest()
{
    qxSystemMemory* memory = qxGetSystemMemory();
    return memory ? memory->lowestAddress() : nullptr;
}

void* qxSystemMemoryHighest()
{
    qxSystemMemory* memory = qxGetSystemMemory();
    return memory ? memory->highestAddress() : qxSystemMemory::kNoAddress;
}
