/*
 * Supplies the break, direct mappings and memory figures beneath the pools from mmap, mprotect,
 * madvise and munmap. sbrk passes a positive increment to grow and a negative one to shrink, and
 * both work on a list of regions, newest first, whose head holds the break. Within a region the
 * addresses stay in the order base, topAllocated, topCommitted, topReserved. releaseRange and
 * discardPages reach regions anywhere in that list, while mapMemory and unmapMemory keep a list of
 * their own. One recursive lock covers both lists, because methods that hold it call others that
 * take it again.
 */
#include "qxSystemMemory.h"

#include "qxSystemMemoryLock.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>

#ifndef MAP_FIXED_NOREPLACE
// For headers that lack the flag. A kernel that does not know it ignores it, so reserve and
// mapMemory also compare the address they were given.
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

constexpr uintptr_t kPage = 4096;
// Reservation sizes are multiples of this; commits go by kPage.
constexpr uintptr_t kRegion = 65536;
// Reservations grow geometrically: each new one is at least as large as all
// before it together (from 64 MB up to 1 GB a step), so a heap of any size
// takes a few dozen mappings, far below the kernel's limit on their count.
// Reserved address space costs no memory; only committed pages do.
constexpr uintptr_t kFirstReservation = uintptr_t(64) << 20;
constexpr uintptr_t kLargestStep = uintptr_t(1) << 30;

// Rounds up; unit must be a power of two. With a unit of 4096, 5000 becomes 8192 and 8192 stays as
// it is.
uintptr_t roundTo(uintptr_t value, uintptr_t unit) { return (value + unit - 1) & ~(unit - 1); }

// Reserves address space with no access; at a fixed address only when it is free.
uintptr_t reserve(uintptr_t at, size_t size)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (at)
        flags |= MAP_FIXED_NOREPLACE;
    // PROT_NONE makes a stray access beyond the committed part fault. The result 0 stands for
    // failure, which is also why 0 as the wanted address can mean "anywhere".
    void* p = mmap(reinterpret_cast<void*>(at), size, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED)
        return 0;
    // Kernels without MAP_FIXED_NOREPLACE take the address as a hint only.
    if (at && reinterpret_cast<uintptr_t>(p) != at) {
        munmap(p, size);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

qxWin32SystemMemory::qxWin32SystemMemory() = default;

qxWin32SystemMemory::~qxWin32SystemMemory()
{
    releaseAll();
}

// Returns the region that holds the break, or null when its small record cannot be allocated. New
// regions go in front, so the empty one stays last and ends the walk in shrink; releaseAll frees
// it and the next call here makes another. Records come from the run-time heap, since the pools
// sit on top of this class.
qxWin32SystemMemory::Region* qxWin32SystemMemory::head()
{
    if (!_regions) {
        // The first region is empty, at address 0: the first growth starts a new one.
        _regions = static_cast<Region*>(std::malloc(sizeof(Region)));
        if (_regions)
            *_regions = Region{0, 0, 0, 0, nullptr};
    }
    return _regions;
}

bool qxWin32SystemMemory::commit(uintptr_t address, size_t size)
{
    if (!size)
        return true;
    return mprotect(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE) == 0;
}

void qxWin32SystemMemory::decommit(uintptr_t address, size_t size)
{
    // The pages go back to the system; touching them again faults.
    madvise(reinterpret_cast<void*>(address), size, MADV_DONTNEED);
    // Removing access alone would leave the contents in memory, hence the madvise first. commit
    // must run on these pages before they are used again.
    mprotect(reinterpret_cast<void*>(address), size, PROT_NONE);
}

void qxWin32SystemMemory::releaseAll()
{
    {
        SystemMemoryGuard guard;
        while (_regions) {
            Region* r = _regions;
            _regions = r->next;
            // The empty region owns no address space, and munmap rejects a length of zero.
            if (r->size)
                munmap(reinterpret_cast<void*>(r->base()), r->size);
            std::free(r);
        }
        _reservedTotal = 0;
        while (_mappings) {
            Mapping* m = _mappings;
            _mappings = m->next;
            munmap(reinterpret_cast<void*>(m->address), m->size);
            std::free(m);
        }
    }
    qxSystemMemory::releaseAll();
}

// Before the first growth this is the empty region's break, address 0, and not kNoAddress.
void* qxWin32SystemMemory::currentTop()
{
    SystemMemoryGuard guard;
    Region* r = head();
    return r ? reinterpret_cast<void*>(r->topAllocated) : kNoAddress;
}

void* qxWin32SystemMemory::sbrk(ptrdiff_t increment)
{
    SystemMemoryGuard guard;
    if (increment > 0)
        return grow(size_t(increment));
    // Negating as unsigned also works for the most negative increment, whose positive value does
    // not fit ptrdiff_t.
    if (increment < 0)
        return shrink(size_t(0) - size_t(increment));
    return currentTop();
}

// Expects the lock to be held by sbrk. It returns the start of the n new bytes, which differs from
// the old break when a region had to be placed elsewhere, so callers must use the result and not
// assume continuity.
void* qxWin32SystemMemory::grow(size_t n)
{
    Region* r = head();
    if (!r)
        return kNoAddress;
    uintptr_t oldBreak = r->topAllocated;
    // Keeps the additions and the rounding to kRegion below from wrapping around.
    if (n > ~uintptr_t(0) - oldBreak - kRegion)
        return kNoAddress;
    uintptr_t newBreak = oldBreak + n;
    if (newBreak <= r->topCommitted) {
        r->topAllocated = newBreak;
        return reinterpret_cast<void*>(oldBreak);
    }
    // With 4096 bytes committed and the break at offset 4000, growing by 200 gives 4200; the 104
    // bytes beyond are rounded to one page and topCommitted becomes 8192.
    size_t commitSize = roundTo(newBreak - r->topCommitted, kPage);
    if (r->topCommitted + commitSize <= r->topReserved) {
        if (!commit(r->topCommitted, commitSize))
            return kNoAddress;
        r->topCommitted += commitSize;
        r->topAllocated = newBreak;
        return reinterpret_cast<void*>(oldBreak);
    }

    // A new reservation: right behind this one when that address range is
    // free (the rest of this one is then committed), anywhere otherwise.
    uintptr_t end = r->topReserved;
    // While requests fit the step, reservations run 64, 64, 128, 256 and 512 MB, then 1 GB each.
    size_t step = std::min<uintptr_t>(std::max<uintptr_t>(_reservedTotal, kFirstReservation), kLargestStep);
    size_t size = 0;
    uintptr_t base = 0;
    bool contiguous = false;
    // The empty region ends at 0, which reserve would take as "anywhere", so it is never extended.
    if (r->size) {
        // Only the part past the old reservation is needed here. newBreak lies beyond end, because
        // the page-rounded break did not fit, so the subtraction cannot wrap.
        size_t needed = roundTo(newBreak - end, kRegion);
        size = std::max(needed, step);
        base = reserve(end, size);
        if (!base && size > needed)
            base = reserve(end, size = needed);
        contiguous = base != 0;
        // The returned block starts at the old break and runs through this tail, so the tail must
        // be accessible too.
        if (contiguous && r->topReserved > r->topCommitted) {
            if (!commit(r->topCommitted, r->topReserved - r->topCommitted)) {
                munmap(reinterpret_cast<void*>(base), size);
                return kNoAddress;
            }
            r->topCommitted = r->topReserved;
        }
    }
    if (!contiguous) {
        // Elsewhere the block cannot use the old region's tail, so all n bytes must fit in the new
        // one.
        size_t needed = roundTo(n, kRegion);
        size = std::max(needed, step);
        base = reserve(0, size);
        if (!base && size > needed)
            base = reserve(0, size = needed);
        if (!base)
            return kNoAddress;
    }
    auto* node = static_cast<Region*>(std::malloc(sizeof(Region)));
    if (!node) {
        munmap(reinterpret_cast<void*>(base), size);
        return kNoAddress;
    }
    uintptr_t start = contiguous ? oldBreak : base;
    uintptr_t top = contiguous ? newBreak : base + n;
    // On failure the new reservation is undone and the break has not moved; a tail committed above
    // merely stays committed.
    if (!commit(base, roundTo(top - base, kPage))) {
        munmap(reinterpret_cast<void*>(base), size);
        std::free(node);
        return kNoAddress;
    }
    *node = Region{top, base + roundTo(top - base, kPage), base + size, size, r};
    if (contiguous)
        r->topAllocated = r->topReserved;  // the break went on across the old end
    _regions = node;
    _reservedTotal += size;
    return reinterpret_cast<void*>(start);
}

// Walks back over regions, as a block may span several. If the newest holds 100 bytes and 300 are
// to go, it is unmapped and the other 200 come off the region before it.
void* qxWin32SystemMemory::shrink(size_t n)
{
    Region* r = head();
    if (!r)
        return kNoAddress;
    size_t remaining = n;
    while (r->size && remaining > r->topAllocated - r->base()) {
        remaining -= r->topAllocated - r->base();
        munmap(reinterpret_cast<void*>(r->base()), r->size);
        _reservedTotal -= std::min(_reservedTotal, r->size);
        _regions = r->next;
        std::free(r);
        r = head();
        if (!r)
            return kNoAddress;
    }
    // The loop stops with bytes left over only at the empty region, so by now the real regions
    // have been unmapped.
    if (remaining > r->topAllocated - r->base()) {
        r->topAllocated = r->base();
        return kNoAddress;
    }
    uintptr_t newBreak = r->topAllocated - remaining;
    uintptr_t keep = roundTo(newBreak, kPage);
    // The page holding the new break stays committed. With the break at offset 5000 and 16384
    // bytes committed, keep is 8192 and two pages go back.
    if (r->topCommitted >= keep + kPage) {
        decommit(keep, r->topCommitted - keep);
        r->topCommitted = keep;
    }
    r->topAllocated = newBreak;
    return reinterpret_cast<void*>(newBreak);
}

// Gives back the memory of the range and unmaps each region it touches that has no page in use any
// more. If the newest region goes, the break falls back to that of the next older one.
qxResult qxWin32SystemMemory::releaseRange(void* address, size_t size)
{
    SystemMemoryGuard guard;
    qxSystemMemory::releaseRange(address, size);
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // A range that would run past the top of the address space is cut off there.
    uintptr_t end = size > ~uintptr_t(0) - a ? ~uintptr_t(0) : a + size;
    size_t covered = 0;
    // Pointing at the link rather than the region lets an entry be taken out without tracking its
    // predecessor.
    Region** link = &_regions;
    while (*link) {
        Region* r = *link;
        uintptr_t base = r->base();
        if (!r->size || r->topReserved <= a || base >= end) {
            link = &r->next;
            continue;
        }
        covered += std::min(end, r->topReserved) - std::max(a, base);
        // The pages wholly inside the range leave the process's memory now;
        // they stay mapped, and read as zero when handed out again.
        uintptr_t from = std::max(roundTo(a, kPage), base);
        uintptr_t to = std::min(end & ~(kPage - 1), r->topCommitted);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        if (!isRangeAvailable(reinterpret_cast<void*>(base), r->topCommitted - base)) {
            link = &r->next;
            continue;
        }
        *link = r->next;
        // The map is updated before the unmapping, since the kernel may hand these addresses to
        // someone else right after it.
        markPages(kNotObtained, reinterpret_cast<void*>(base), r->size);
        munmap(reinterpret_cast<void*>(base), r->size);
        _reservedTotal -= std::min(_reservedTotal, r->size);
        std::free(r);
    }
    // Failure means part of the range lay outside the regions; the parts inside have been released
    // all the same.
    return covered >= size ? kSuccess : kFailure;
}

qxResult qxWin32SystemMemory::discardPages(void* address, size_t size)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (size > ~uintptr_t(0) - a)
        return kFailure;
    // Rounds inwards so that bytes sharing a page with a neighbour survive: address 5000 with size
    // 10000 leaves just the page from 8192 to 12288.
    uintptr_t from = roundTo(a, kPage), to = (a + size) & ~(kPage - 1);
    if (to <= from)
        return kFailure;
    SystemMemoryGuard guard;
    // Only committed pages of the break's regions (a range may run on across
    // a contiguous extension): nothing else is ours to drop.
    size_t covered = 0;
    for (Region* r = _regions; r; r = r->next) {
        uintptr_t lo = std::max(from, r->base()), hi = std::min(to, r->topCommitted);
        if (!r->size || hi <= lo)
            continue;
        if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) != 0)
            return kFailure;
        covered += hi - lo;
    }
    // A failure does not mean the contents are intact, as pages in some regions may already have
    // been dropped.
    return covered == to - from ? kSuccess : kFailure;
}

int64_t qxWin32SystemMemory::totalVirtualMemory()
{
    // The top of the user half of the address space (4-level page tables).
#if defined(__x86_64__) || defined(__aarch64__)
    return int64_t(1) << 47;
#else
    return int64_t(1) << 46;
#endif
}

void qxWin32SystemMemory::getStatistics(qxSystemMemoryStatistics* statistics)
{
    if (!statistics)
        return;
    SystemMemoryGuard guard;
    // The base fills the record first; the two fields set below then replace its values.
    qxSystemMemory::getStatistics(statistics);
    int64_t total = totalVirtualMemory();
    statistics->totalSystemMemorySize = total;
    statistics->freeFromTop = total - totalSpanBase(currentTop());
}

// Must agree with qxSystemHeapBlockOverhead, which returns the same constant without calling this
// for the static instance.
size_t qxWin32SystemMemory::getBlockOverhead(void*)
{
    return kQxHeapBlockOverhead;
}

void* qxWin32SystemMemory::mapMemory(void* address, size_t size)
{
    if (!size)
        return kNoAddress;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (address)
        flags |= MAP_FIXED_NOREPLACE;
    void* p = mmap(address, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        return kNoAddress;
    if (address && p != address) {
        munmap(p, size);
        return kNoAddress;
    }
    // unmapMemory is given an address only, so the size munmap needs is recorded here.
    auto* m = static_cast<Mapping*>(std::malloc(sizeof(Mapping)));
    if (!m) {
        munmap(p, size);
        return kNoAddress;
    }
    SystemMemoryGuard guard;
    *m = Mapping{reinterpret_cast<uintptr_t>(p), size, _mappings};
    _mappings = m;
    return p;
}

int qxWin32SystemMemory::unmapMemory(void* address)
{
    SystemMemoryGuard guard;
    for (Mapping** link = &_mappings; *link; link = &(*link)->next) {
        Mapping* m = *link;
        // Only the exact start of a mapping matches; an address inside one ends in -1.
        if (m->address != reinterpret_cast<uintptr_t>(address))
            continue;
        // The record stays listed when unmapping fails, so a later call can still find it.
        if (munmap(address, m->size) != 0)
            return -1;
        *link = m->next;
        std::free(m);
        return 0;
    }
    return -1;
}

// Counts the mappings of the whole process, not just those made here. Each output pointer may be
// null.
void qxWin32SystemMemory::getVirtualMemoryInfo(int64_t* freeBytes, int64_t* reservedBytes, int64_t* committedBytes)
{
    int64_t reserved = 0, committed = 0;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) {
        qxSystemMemory::getVirtualMemoryInfo(freeBytes, reservedBytes, committedBytes);
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        // "start-end perms ..." in hexadecimal.
        const char* p = line;
        const char* lineEnd = line + std::strlen(line);
        uint64_t start = 0, end = 0;
        auto r1 = std::from_chars(p, lineEnd, start, 16);
        if (r1.ec != std::errc() || *r1.ptr != '-')
            continue;
        auto r2 = std::from_chars(r1.ptr + 1, lineEnd, end, 16);
        if (r2.ec != std::errc() || *r2.ptr != ' ' || end < start)
            continue;
        const char* perms = r2.ptr + 1;
        if (int64_t(end) > totalVirtualMemory())
            continue;  // the kernel's vsyscall page
        // A line "1000-3000 ---p" adds 8192 bytes to reserved; one with any access right counts as
        // committed.
        bool noAccess = lineEnd - perms >= 3 && perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
        (noAccess ? reserved : committed) += int64_t(end - start);
    }
    std::fclose(maps);
    if (freeBytes)
        *freeBytes = totalVirtualMemory() - reserved - committed;
    if (reservedBytes)
        *reservedBytes = reserved;
    if (committedBytes)
        *committedBytes = committed;
}

int qxWin32SystemMemory::getCpuTimes(bool wholeProcess, int64_t* kernelMs, int64_t* userMs)
{
    rusage usage;
    // RUSAGE_THREAD covers the calling thread only. On failure the times are set to 0 and the
    // result is 0, otherwise 1.
    if (getrusage(wholeProcess ? RUSAGE_SELF : RUSAGE_THREAD, &usage) != 0) {
        if (kernelMs)
            *kernelMs = 0;
        if (userMs)
            *userMs = 0;
        return 0;
    }
    // Fractions are cut off: 2 s and 345678 µs give 2345 ms.
    auto ms = [](const timeval& t) { return int64_t(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    if (kernelMs)
        *kernelMs = ms(usage.ru_stime);
    if (userMs)
        *userMs = ms(usage.ru_utime);
    return 1;
}
