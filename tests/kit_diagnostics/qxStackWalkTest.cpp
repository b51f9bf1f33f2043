// The quick stack walk gives the return addresses glibc's unwinder gives, from
// any depth, on any thread, through frames sized at run time; where it cannot
// follow a frame (a signal handler's) it says so and the tracer's capture
// still gives glibc's answer.
#include <gtest/gtest.h>

#include <alloca.h>
#include <execinfo.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnosticsTestSupport.h"
#include "qxCallStackTracer.h"
#include "qxStackWalk.h"

namespace {

struct Walk {
    void* probeReturn = nullptr;
    int walked = 0;
    uint64_t frames[64] = {};
    int traced = 0;
    void* traces[80] = {};
    std::vector<uint64_t> captured;
};

qxCallStackTracer* gTracer = nullptr;

}  // namespace

// Both walks from one frame: the quick walk's first address is this
// function's return address, glibc's second.
extern "C" __attribute__((noinline)) void walkProbe(Walk* w, int maxFrames, int skip)
{
    w->probeReturn = __builtin_return_address(0);
    w->walked = qxWalkStack(w->frames, maxFrames, skip);
    w->traced = backtrace(w->traces, 80);
    if (gTracer) {
        // The capture's first address is its own return address, in here.
        const uint64_t* c = gTracer->capture(maxFrames, skip);
        for (int i = 1; c && c[0] && c[i]; ++i)
            w->captured.push_back(c[i]);
    }
    __asm__ volatile("" : : "r"(w) : "memory");
}

extern "C" __attribute__((noinline)) void plainDescent(Walk* w, int levels, int maxFrames, int skip)
{
    if (levels > 0)
        plainDescent(w, levels - 1, maxFrames, skip);
    else
        walkProbe(w, maxFrames, skip);
    __asm__ volatile("" : : "r"(w) : "memory");   // no tail call: every level keeps its frame
}

// Frames whose size is known only at run time: their rules count from rbp.
extern "C" __attribute__((noinline)) void sizedDescent(Walk* w, int levels, int maxFrames, int skip)
{
    char* scratch = static_cast<char*>(alloca(64 + 48 * size_t(levels)));
    std::memset(scratch, levels, 64);
    __asm__ volatile("" : : "r"(scratch) : "memory");
    if (levels > 0)
        sizedDescent(w, levels - 1, maxFrames, skip);
    else
        walkProbe(w, maxFrames, skip);
    __asm__ volatile("" : : "r"(scratch), "r"(w) : "memory");
}

// Two callers alike to the byte but for their return addresses: a walk from
// one starts where a walk from the other started.
extern "C" __attribute__((noinline)) void twinA(Walk* w)
{
    walkProbe(w, 18, 0);
    __asm__ volatile("" : : "r"(w) : "memory");
}
extern "C" __attribute__((noinline)) void twinB(Walk* w)
{
    walkProbe(w, 18, 0);
    __asm__ volatile("" : : "r"(w) : "memory");
}

namespace {

// glibc's addresses from walkProbe's return address on (a sanitizer's
// wrapper of backtrace adds a frame in front), from skip on, at most maxFrames.
std::vector<uint64_t> glibcFrames(const Walk& w, int maxFrames, int skip)
{
    std::vector<uint64_t> out;
    int first = 0;
    while (first < w.traced && first < 8 && w.traces[first] != w.probeReturn)
        ++first;
    if (first == w.traced || first == 8)
        return out;
    for (int i = first + skip; i < w.traced && int(out.size()) < maxFrames; ++i)
        if (w.traces[i])
            out.push_back(uint64_t(reinterpret_cast<uintptr_t>(w.traces[i])));
    return out;
}

std::vector<uint64_t> walkedFrames(const Walk& w) { return {w.frames, w.frames + (w.walked > 0 ? w.walked : 0)}; }

using StackWalk = DiagnosticsTest;

TEST_F(StackWalk, TheQuickWalkGivesGlibcsAddressesAtEveryDepthOnEveryThread)
{
    struct Case {
        const char* name;
        void (*descent)(Walk*, int, int, int);
        int levels, maxFrames, skip;
    };
    const Case cases[] = {
        {"at once", plainDescent, 0, 18, 0},
        {"five levels down, two skipped", plainDescent, 5, 18, 2},
        {"forty levels down, cut at the depth", plainDescent, 40, 18, 0},
        {"the whole of a deep stack", plainDescent, 30, 64, 3},
        {"through frames sized at run time", sizedDescent, 12, 40, 1},
        {"no frames asked", plainDescent, 3, 0, 0},
    };
    for (bool onThread : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onThread ? ", on a thread" : ""));
            Walk w;
            if (onThread)
                std::thread([&] { c.descent(&w, c.levels, c.maxFrames, c.skip); }).join();
            else
                c.descent(&w, c.levels, c.maxFrames, c.skip);
            ASSERT_GE(w.walked, 0) << "the walk gave up";
            EXPECT_EQ(walkedFrames(w), glibcFrames(w, c.maxFrames, c.skip));
            if (c.maxFrames >= 18) {
                EXPECT_GE(w.walked, std::min(c.levels, c.maxFrames));
            }
        }
    }
}

// A walk taken again from where the last one started gives what glibc gives,
// whether the frames above are the same or one of them changed.
TEST_F(StackWalk, AWalkFromTheSameStartFollowsTheFramesAsTheyAreNow)
{
    const char* const order = "AABABBAA";
    std::vector<uint64_t> firstOfA, firstOfB;
    for (const char* c = order; *c; ++c) {
        SCOPED_TRACE(std::string("walk ") + std::to_string(c - order) + " from twin " + *c);
        Walk w;
        (*c == 'A' ? twinA : twinB)(&w);
        ASSERT_GE(w.walked, 0);
        EXPECT_EQ(walkedFrames(w), glibcFrames(w, 18, 0));
        (*c == 'A' ? firstOfA : firstOfB) = walkedFrames(w);
    }
    ASSERT_FALSE(firstOfA.empty());
    EXPECT_NE(firstOfA[0], firstOfB[0]);
}

Walk gSignalWalk;

void onSignal(int)
{
    walkProbe(&gSignalWalk, 18, 0);
}

TEST_F(StackWalk, ASignalFrameSendsTheCaptureToGlibc)
{
    qxCallStackTracer* tracer = qxCallStackTracer::instantiateFromPool(nullptr);
    ASSERT_NE(tracer, nullptr);
    gTracer = tracer;
    struct sigaction action = {}, previous = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    // A handler may not allocate: room for its capture beforehand, and this
    // thread has walked before, as a thread that a handler interrupts while
    // it takes a call stack has (a thread's first walk makes its state, and
    // glibc's first backtrace loads the unwinder).
    gSignalWalk.captured.reserve(64);
    uint64_t once[1];
    ASSERT_GE(qxWalkStack(once, 1, 0), 0);
    void* first[1];
    backtrace(first, 1);
    raise(SIGUSR2);
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(gSignalWalk.walked, -1);
    // The capture from the handler's probe reaches past the signal frame into this test.
    const std::vector<uint64_t> expected = glibcFrames(gSignalWalk, 17, 0);
    ASSERT_GT(expected.size(), 3u);
    EXPECT_EQ(gSignalWalk.captured, expected);

    // Outside a handler the capture is the quick walk's.
    Walk w;
    plainDescent(&w, 4, 18, 0);
    ASSERT_GE(w.walked, 0);
    std::vector<uint64_t> walked = walkedFrames(w);
    walked.resize(std::min<size_t>(walked.size(), 17));
    EXPECT_EQ(w.captured, walked);
    gTracer = nullptr;
    tracer->unref();
}

}  // namespace
