// Giving back the memory of free chunks that a region cannot lose: a region
// with one block still in use keeps its address range, but the pages inside
// its free chunks need not stay resident.
#include "qxArenaAllocator.h"
#include "qxSystemMemory.h"

namespace {

// A free chunk keeps its size word, links, size-index fields and footer; the
// pages between them can go.
constexpr uint64_t kKeptHead = 56;
constexpr uint64_t kKeptTail = 8;
// Smaller free chunks stay resident: each costs a system call, and the heap
// soon takes them again (each page then faults back in).
constexpr uint64_t kSmallestPurged = 64 * 1024;

}  // namespace

bool qxArenaAllocator::purgeFreePages()
{
    if (st->maxFast == 0 || st->rawBlock || pool->_size != 0)
        return false;
    qxSystemMemory* memory = qxCurrentSystemMemory();
    const uint64_t page = st->pageSize ? st->pageSize : 4096;
    bool any = false;
    auto discard = [&](uintptr_t from, uintptr_t to) {
        from = roundUp(from, page);
        to &= ~(page - 1);
        if (to > from && memory->discardPages(reinterpret_cast<void*>(from), size_t(to - from)) == kSuccess)
            any = true;
    };
    for (int i = 0; i < st->blockCount / 2; ++i) {
        uintptr_t start = st->blockList[2 * i], end = st->blockList[2 * i + 1];
        char* c = reinterpret_cast<char*>(start);
        while (addr(c) < end) {
            if (c == st->top) {
                // The top has no footer and no links.
                discard(addr(c) + kShortHeader, addr(c) + csize(c));
                break;
            }
            uint64_t s = csize(c);
            if (s < 16 || (s & 15) || s > end - addr(c))
                break;   // not a chunk: the heap checks report it, the purge stops
            char* next = c + s;
            bool free = !(word(c) & (kInUse | kFence)) && addr(next) < end && !(word(next) & kPrevInUse);
            if (free && s >= kSmallestPurged && s >= kKeptHead + kKeptTail + page)
                discard(addr(c) + kKeptHead, addr(c) + s - kKeptTail);
            c = next;
        }
    }
    return any;
}
