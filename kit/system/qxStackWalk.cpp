#include "qxStackWalk.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// DWARF register numbers of x86-64.
constexpr unsigned kRbp = 6, kRsp = 7, kReturn = 16;

// How a frame is stepped: the frame's canonical address is a register plus an
// offset; the return address lies just below it; the caller's rbp is kept or
// saved at an offset from it.
struct Rule {
    uintptr_t pc;  // the code address the rule is for (the tag of its slot)
    int32_t cfaOffset;
    int16_t rbpOffset;
    uint8_t cfaRegister;
    uint8_t flags;
};
constexpr uint8_t kKnown = 1, kRbpSaved = 2, kOutermost = 4, kUnusable = 8;

// Rules are kept for the thread's life: code unloaded and other code loaded
// at the same addresses would be stepped by the old rules (the walk still
// reads only the thread's stack; the addresses it lists could be wrong).
constexpr int kRuleSlots = 2048;

constexpr int kRememberedFrames = 64;

// A walk as it went: the state at each frame and what it read there. A walk
// that starts where one of these started and reads the same words at the
// same places goes the same way; it only reads them again.
struct Step {
    uintptr_t at, sp, bp;         // the frame's state
    uintptr_t retSlot, ret;       // the return address read
    uintptr_t rbpSlot, rbp;       // the saved rbp read (none: the return address again)
};
constexpr int kTrailSteps = 64;
struct Trail {
    uintptr_t sp = 0, bp = 0;
    int maxFrames = -1, skip = -1;
    int steps = 0;   // -1: not to be replayed
    int count = 0;
    Step step[kTrailSteps];
    uint64_t listed[kTrailSteps];   // the addresses the walk gave
};

struct ThreadWalk {
    uintptr_t stackHigh = 0;
    bool failed = false;
    bool walking = false;   // a signal handler's walk leaves this one's state alone
    Trail trails[2];
    int nextTrail = 0;
    // The rules of the last walks frame by frame, two a depth: a walk from
    // the same place (or from one of two places by turns, as an allocation
    // and its free) meets the same code addresses and takes them from here.
    Rule last[kRememberedFrames][2];
    Rule rules[kRuleSlots];
};

struct FreeWalk {
    void operator()(ThreadWalk* w) const { std::free(w); }
};

// The rules of a thread, on the C heap: the kit's pools may be the ones
// being tracked.
thread_local std::unique_ptr<ThreadWalk, FreeWalk> tWalk;

ThreadWalk* threadWalk()
{
    ThreadWalk* w = tWalk.get();
    if (w)
        return w->failed ? nullptr : w;
    w = static_cast<ThreadWalk*>(std::calloc(1, sizeof(ThreadWalk)));
    if (!w)
        return nullptr;
    tWalk.reset(w);
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        w->failed = true;
        return nullptr;
    }
    if (pthread_attr_getstack(&attr, &low, &size) != 0 || !low || !size)
        w->failed = true;
    else
        w->stackHigh = reinterpret_cast<uintptr_t>(low) + size;
    pthread_attr_destroy(&attr);
    return w->failed ? nullptr : w;
}

// ---------------------------------------------------------------- the tables

uint64_t readUleb(const uint8_t*& p, const uint8_t* end)
{
    uint64_t v = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        uint8_t b = *p++;
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
    return v;
}

int64_t readSleb(const uint8_t*& p, const uint8_t* end)
{
    int64_t v = 0;
    int shift = 0;
    uint8_t b = 0x80;
    while (p < end && shift < 64 && (b & 0x80)) {
        b = *p++;
        v |= int64_t(b & 0x7f) << shift;
        shift += 7;
    }
    if (shift < 64 && (b & 0x40))
        v |= -(int64_t(1) << shift);
    return v;
}

template <class T>
T readFixed(const uint8_t*& p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

// A pointer in one of the encodings of the unwind tables; relative to the
// place it is read from (pc-relative) or to base (data-relative).
bool readEncoded(const uint8_t*& p, const uint8_t* end, uint8_t encoding, uintptr_t base, uintptr_t* out)
{
    if (encoding == 0xff || (encoding & 0x80))
        return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t v = 0;
    switch (encoding & 0x0f) {
    case 0x00: v = readFixed<uint64_t>(p); break;
    case 0x01: v = readUleb(p, end); break;
    case 0x02: v = readFixed<uint16_t>(p); break;
    case 0x03: v = readFixed<uint32_t>(p); break;
    case 0x04: v = readFixed<uint64_t>(p); break;
    case 0x09: v = uintptr_t(readSleb(p, end)); break;
    case 0x0a: v = uintptr_t(intptr_t(readFixed<int16_t>(p))); break;
    case 0x0b: v = uintptr_t(intptr_t(readFixed<int32_t>(p))); break;
    case 0x0c: v = readFixed<uint64_t>(p); break;
    default: return false;
    }
    switch (encoding & 0x70) {
    case 0x00: break;
    case 0x10: v += at; break;
    case 0x30: v += base; break;
    default: return false;
    }
    *out = v;
    return p <= end;
}

// The state of the three registers that matter, row by row.
struct Row {
    unsigned cfaRegister = kRsp;
    int64_t cfaOffset = 8;
    enum Kind : uint8_t { kSame, kOffset, kUndefined, kUnknown };
    Kind rbp = kSame, ret = kSame;
    int64_t rbpOffset = 0, retOffset = 0;
};

// Runs call-frame instructions up to the row of target. False on an
// instruction the walk cannot follow for the registers it needs.
bool runInstructions(const uint8_t* p, const uint8_t* end, uint64_t codeAlign, int64_t dataAlign, uintptr_t loc,
                     uintptr_t target, Row& row, const Row& initial)
{
    Row saved[8];
    int depth = 0;
    auto setOffset = [&](uint64_t reg, int64_t offset) {
        if (reg == kRbp) {
            row.rbp = Row::kOffset;
            row.rbpOffset = offset;
        } else if (reg == kReturn) {
            row.ret = Row::kOffset;
            row.retOffset = offset;
        }
    };
    auto setKind = [&](uint64_t reg, Row::Kind kind) {
        if (reg == kRbp)
            row.rbp = kind;
        else if (reg == kReturn)
            row.ret = kind;
    };
    auto restore = [&](uint64_t reg) {
        if (reg == kRbp) {
            row.rbp = initial.rbp;
            row.rbpOffset = initial.rbpOffset;
        } else if (reg == kReturn) {
            row.ret = initial.ret;
            row.retOffset = initial.retOffset;
        }
    };
    auto advance = [&](uint64_t delta) {
        uintptr_t next = loc + delta * codeAlign;
        if (next > target)
            return false;
        loc = next;
        return true;
    };
    while (p < end) {
        uint8_t op = *p++;
        switch (op & 0xc0) {
        case 0x40:
            if (!advance(op & 0x3f))
                return true;
            continue;
        case 0x80:
            setOffset(op & 0x3f, int64_t(readUleb(p, end)) * dataAlign);
            continue;
        case 0xc0:
            restore(op & 0x3f);
            continue;
        default:
            break;
        }
        switch (op) {
        case 0x00:
            break;
        case 0x01: {
            uintptr_t next = 0;
            if (!readEncoded(p, end, 0x00, 0, &next))
                return false;
            if (next > target)
                return true;
            loc = next;
            break;
        }
        case 0x02:
            if (!advance(readFixed<uint8_t>(p)))
                return true;
            break;
        case 0x03:
            if (!advance(readFixed<uint16_t>(p)))
                return true;
            break;
        case 0x04:
            if (!advance(readFixed<uint32_t>(p)))
                return true;
            break;
        case 0x05: {
            uint64_t reg = readUleb(p, end);
            setOffset(reg, int64_t(readUleb(p, end)) * dataAlign);
            break;
        }
        case 0x06:
            restore(readUleb(p, end));
            break;
        case 0x07:
            setKind(readUleb(p, end), Row::kUndefined);
            break;
        case 0x08:
            setKind(readUleb(p, end), Row::kSame);
            break;
        case 0x09: {
            uint64_t reg = readUleb(p, end);
            readUleb(p, end);
            setKind(reg, Row::kUnknown);
            break;
        }
        case 0x0a:
            if (depth == 8)
                return false;
            saved[depth++] = row;
            break;
        case 0x0b:
            // The canonical address comes back with the rest (as compilers
            // use it around an early return).
            if (depth == 0)
                return false;
            row = saved[--depth];
            break;
        case 0x0c:
            row.cfaRegister = unsigned(readUleb(p, end));
            row.cfaOffset = int64_t(readUleb(p, end));
            break;
        case 0x0d:
            row.cfaRegister = unsigned(readUleb(p, end));
            break;
        case 0x0e:
            row.cfaOffset = int64_t(readUleb(p, end));
            break;
        case 0x0f:
            return false;  // a computed canonical address
        case 0x10:
        case 0x16: {
            uint64_t reg = readUleb(p, end);
            uint64_t length = readUleb(p, end);
            if (length > uint64_t(end - p))
                return false;
            p += length;
            setKind(reg, Row::kUnknown);
            break;
        }
        case 0x11: {
            uint64_t reg = readUleb(p, end);
            setOffset(reg, readSleb(p, end) * dataAlign);
            break;
        }
        case 0x12:
            row.cfaRegister = unsigned(readUleb(p, end));
            row.cfaOffset = readSleb(p, end) * dataAlign;
            break;
        case 0x13:
            row.cfaOffset = readSleb(p, end) * dataAlign;
            break;
        case 0x14:
        case 0x15: {
            uint64_t reg = readUleb(p, end);
            if (op == 0x14)
                readUleb(p, end);
            else
                readSleb(p, end);
            setKind(reg, Row::kUnknown);
            break;
        }
        case 0x2e:
            readUleb(p, end);
            break;
        case 0x2f: {
            uint64_t reg = readUleb(p, end);
            setOffset(reg, -int64_t(readUleb(p, end)) * dataAlign);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// The rule of the code address pc, from its object's unwind tables.
Rule findRule(uintptr_t pc)
{
    Rule rule{pc, 0, 0, 0, kUnusable};
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void*>(pc), &found) != 0 || !found.dlfo_eh_frame)
        return rule;
    const uint8_t* hdr = static_cast<const uint8_t*>(found.dlfo_eh_frame);
    const uintptr_t hdrBase = reinterpret_cast<uintptr_t>(hdr);
    if (hdr[0] != 1 || hdr[3] != 0x3b)
        return rule;  // only the sorted table of 32-bit data-relative entries
    const uint8_t* p = hdr + 4;
    const uint8_t* far = p + 16;
    uintptr_t ignored = 0, count = 0;
    if (!readEncoded(p, far, hdr[1], hdrBase, &ignored) || !readEncoded(p, far, hdr[2], hdrBase, &count) || !count)
        return rule;
    const uint8_t* table = p;
    auto entry = [&](uintptr_t i, int which) {
        int32_t v;
        std::memcpy(&v, table + 8 * i + 4 * which, 4);
        return hdrBase + uintptr_t(intptr_t(v));
    };
    uintptr_t lo = 0, hi = count;
    while (hi - lo > 1) {
        uintptr_t mid = lo + (hi - lo) / 2;
        if (entry(mid, 0) <= pc)
            lo = mid;
        else
            hi = mid;
    }
    if (entry(lo, 0) > pc)
        return rule;
    const uint8_t* fde = reinterpret_cast<const uint8_t*>(entry(lo, 1));
    uint32_t fdeLength = 0;
    std::memcpy(&fdeLength, fde, 4);
    if (fdeLength == 0 || fdeLength == 0xffffffffu)
        return rule;
    const uint8_t* fdeEnd = fde + 4 + fdeLength;
    uint32_t cieDistance = 0;
    std::memcpy(&cieDistance, fde + 4, 4);
    const uint8_t* cie = fde + 4 - cieDistance;
    uint32_t cieLength = 0, cieId = 0;
    std::memcpy(&cieLength, cie, 4);
    std::memcpy(&cieId, cie + 4, 4);
    if (cieLength == 0 || cieLength == 0xffffffffu || cieId != 0)
        return rule;
    const uint8_t* cieEnd = cie + 4 + cieLength;
    const uint8_t* c = cie + 8;
    const uint8_t version = *c++;
    const char* augmentation = reinterpret_cast<const char*>(c);
    c += std::strlen(augmentation) + 1;
    if (augmentation[0] && augmentation[0] != 'z')
        return rule;
    const uint64_t codeAlign = readUleb(c, cieEnd);
    const int64_t dataAlign = readSleb(c, cieEnd);
    const uint64_t returnRegister = version == 1 ? *c++ : readUleb(c, cieEnd);
    if (returnRegister != kReturn)
        return rule;
    uint8_t fdeEncoding = 0x00;
    if (augmentation[0] == 'z') {
        uint64_t length = readUleb(c, cieEnd);
        const uint8_t* data = c;
        for (const char* a = augmentation + 1; *a; ++a) {
            if (*a == 'R') {
                fdeEncoding = *data++;
            } else if (*a == 'L') {
                ++data;
            } else if (*a == 'P') {
                uint8_t encoding = *data++;
                uintptr_t personality = 0;
                if (!readEncoded(data, cieEnd, encoding & 0x7f, 0, &personality))
                    return rule;
            } else {
                return rule;  // 'S', a signal frame among them
            }
        }
        c += length;
    }
    const uint8_t* f = fde + 8;
    uintptr_t begin = 0, range = 0;
    if (!readEncoded(f, fdeEnd, fdeEncoding, 0, &begin) || !readEncoded(f, fdeEnd, fdeEncoding & 0x0f, 0, &range))
        return rule;
    if (pc < begin || pc - begin >= range)
        return rule;
    if (augmentation[0] == 'z')
        f += readUleb(f, fdeEnd);
    Row row;
    if (!runInstructions(c, cieEnd, codeAlign, dataAlign, 0, ~uintptr_t(0), row, row))
        return rule;
    const Row initial = row;
    if (!runInstructions(f, fdeEnd, codeAlign, dataAlign, begin, pc, row, initial))
        return rule;
    if (row.ret == Row::kUndefined) {
        rule.flags = kKnown | kOutermost;
        return rule;
    }
    if ((row.cfaRegister != kRsp && row.cfaRegister != kRbp) || row.cfaOffset < 8 || row.cfaOffset > 0x7fffffff ||
        row.ret != Row::kOffset || row.retOffset != -8 || row.rbp == Row::kUnknown ||
        (row.rbp == Row::kOffset && (row.rbpOffset < -0x8000 || row.rbpOffset > -16)))
        return rule;
    rule.cfaRegister = uint8_t(row.cfaRegister);
    rule.cfaOffset = int32_t(row.cfaOffset);
    rule.flags = kKnown;
    if (row.rbp == Row::kOffset) {
        rule.flags |= kRbpSaved;
        rule.rbpOffset = int16_t(row.rbpOffset);
    }
    // An undefined rbp is taken as unchanged: a frame that needs it later
    // fails the bounds checks and the general unwinder takes over.
    return rule;
}

inline const Rule& ruleFor(ThreadWalk* w, uintptr_t pc)
{
    Rule& slot = w->rules[(pc * 0x9E3779B97F4A7C15ull) >> (64 - 11)];
    if (slot.pc != pc || !slot.flags)
        slot = findRule(pc);
    return slot;
}

// The walk from the state (pc, sp, bp) of qxWalkStack's own frame.
int walkFrom(ThreadWalk* w, uint64_t* frames, int maxFrames, int skip, uintptr_t pc, uintptr_t sp, uintptr_t bp,
             uintptr_t low, uintptr_t high);

}  // namespace

__attribute__((noinline, no_sanitize("address"))) int qxWalkStack(uint64_t* frames, int maxFrames, int skip)
{
#if defined(__x86_64__)
    uintptr_t pc, sp, bp;
    __asm__ volatile("lea 0(%%rip), %0\n\tmov %%rsp, %1\n\tmov %%rbp, %2" : "=r"(pc), "=r"(sp), "=r"(bp));
    ThreadWalk* w = threadWalk();
    if (!w || w->walking || maxFrames < 0 || skip < 0)
        return -1;
    const uintptr_t low = sp, high = w->stackHigh;
    if (sp >= high)
        return -1;
    w->walking = true;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    const int count = walkFrom(w, frames, maxFrames, skip, pc, sp, bp, low, high);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    w->walking = false;
    return count;
#else
    (void)frames, (void)maxFrames, (void)skip;
    return -1;
#endif
}

namespace {

__attribute__((no_sanitize("address"))) int walkFrom(ThreadWalk* w, uint64_t* frames, int maxFrames, int skip,
                                                     uintptr_t pc, uintptr_t sp, uintptr_t bp, uintptr_t low,
                                                     uintptr_t high)
{
    // qxWalkStack's own return address is not listed.
    const int firstListed = skip + 1;
    // Return addresses point past their call: the byte before is the call's.
    uintptr_t at = pc - 1;
    int depth = 0, count = 0, stepped = 0;

    // A walk from the same start as one before reads that walk's words again
    // as long as they are unchanged, and goes on by the rules from the first
    // one that changed.
    Trail* trail = nullptr;
    for (Trail& t : w->trails)
        if (t.steps >= 0 && t.sp == sp && t.bp == bp && t.maxFrames == maxFrames && t.skip == skip)
            trail = &t;
    if (trail) {
        int f = 0;
        const int steps = trail->steps;
        for (; f < steps; ++f) {
            const Step& s = trail->step[f];
            if ((*reinterpret_cast<const uintptr_t*>(s.retSlot) != s.ret) |
                (*reinterpret_cast<const uintptr_t*>(s.rbpSlot) != s.rbp))
                break;
        }
        if (f == steps) {
            for (int i = 0; i < trail->count; ++i)
                frames[i] = trail->listed[i];
            return trail->count;
        }
        for (int g = firstListed; g < f && count < maxFrames; ++g)
            if (trail->step[g].ret)
                frames[count++] = trail->step[g].ret;
        at = trail->step[f].at;
        sp = trail->step[f].sp;
        bp = trail->step[f].bp;
        depth = stepped = f;
    } else {
        trail = &w->trails[w->nextTrail];
        w->nextTrail ^= 1;
        trail->sp = sp;
        trail->bp = bp;
        trail->maxFrames = maxFrames;
        trail->skip = skip;
    }
    trail->steps = -1;   // until this walk ends well

    for (; count < maxFrames; ++depth) {
        const Rule* remembered = nullptr;
        if (depth < kRememberedFrames) {
            Rule* ways = w->last[depth];
            if (__builtin_expect(ways[0].pc == at && ways[0].flags, 1)) {
                remembered = &ways[0];
            } else if (ways[1].pc == at && ways[1].flags) {
                remembered = &ways[1];
            } else {
                ways[1] = ways[0];
                ways[0] = ruleFor(w, at);
                remembered = &ways[0];
            }
        }
        const Rule& rule = remembered ? *remembered : ruleFor(w, at);
        if (rule.flags & kUnusable)
            return -1;
        if (rule.flags & kOutermost)
            break;
        uintptr_t cfa = (rule.cfaRegister == kRsp ? sp : bp) + uintptr_t(rule.cfaOffset);
        // Above the frame below it (so at or above the walk's start) and
        // within the thread's stack.
        if (cfa <= sp || cfa > high || (cfa & 7))
            return -1;
        const uintptr_t ret = *reinterpret_cast<const uintptr_t*>(cfa - 8);
        Step step{at, sp, bp, cfa - 8, ret, cfa - 8, ret};
        if (rule.flags & kRbpSaved) {
            uintptr_t slot = cfa + uintptr_t(intptr_t(rule.rbpOffset));
            if (slot < low || slot + 8 > high)
                return -1;
            step.rbpSlot = slot;
            step.rbp = bp = *reinterpret_cast<const uintptr_t*>(slot);
        }
        if (depth < kTrailSteps)
            trail->step[depth] = step;
        stepped = depth + 1;
        sp = cfa;
        if (step.ret == 0)
            break;
        if (depth >= firstListed)
            frames[count++] = step.ret;
        at = step.ret - 1;
    }
    // Every word read is in the trail (the 0 that ended a walk too), or the
    // walk is not replayed.
    if (stepped <= kTrailSteps) {
        trail->steps = stepped;
        trail->count = count;
        std::memcpy(trail->listed, frames, sizeof(uint64_t) * size_t(count));
    }
    return count;
}

}  // namespace

