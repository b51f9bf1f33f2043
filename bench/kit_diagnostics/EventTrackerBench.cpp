// The price of tracking: a tracked allocation and free recorded with its call
// stack, and the recording alone without one, beside glibc's malloc and free,
// glibc's backtrace, and heaptrack recording the same malloc and free loop
// (this program run again under heaptrack, timing only that loop). The two
// see the same load of the machine when their rounds take turns:
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include "qxCore.h"
#include "qxEventTracker.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxReport.h"

#include "BenchRun.h"

#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool gFailed = false;

void fail(benchmark::State& state, const std::string& why)
{
    gFailed = true;
    state.SkipWithError(why.c_str());
}

int quietReports(int, const char*) { return kContinue; }

struct Tracked {
    qxMallocMemoryPool* pool;
    qxEventTracker* tracker;
};

Tracked& tracked()
{
    static Tracked t = [] {
        qxSetReportHandler(quietReports);
        qxCoreSetRootPoolClassName("qxMallocMemoryPool");
        qxCoreInit(kQxHeaderVersion);
        Tracked made;
        made.pool = qxMallocMemoryPool::instantiateFromPool(nullptr);
        made.pool->activate();
        made.tracker = qxEventTracker::instantiateFromPool(nullptr);
        made.tracker->setCapacity(1 << 16);
        made.tracker->initialize();
        made.pool->setEventTracker(made.tracker);
        return made;
    }();
    return t;
}

// The stream grows with every event: emptied now and then, outside the timing.
void keepSmall(benchmark::State& state, qxEventTracker* tracker)
{
    if (tracker->getRecordBytes() > (8 << 20)) {
        state.PauseTiming();
        tracker->reset();
        state.ResumeTiming();
    }
}

void BM_GlibcMallocFree(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = std::malloc(64);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_GlibcBacktrace(benchmark::State& state)
{
    void* frames[32];
    for (auto _ : state)
        benchmark::DoNotOptimize(backtrace(frames, 19));
}

void BM_TrackedMallocFree(benchmark::State& state)
{
    Tracked& t = tracked();
    // Each pair records two events, each with its call stack.
    const int before = t.tracker->getCount();
    const int handle = t.tracker->getRecordBytes();
    t.pool->freeTracked(t.pool->mallocTracked(64, 0, "bench", nullptr, "EventTrackerBench.cpp", 1, 0), 0, "bench",
                        nullptr, "EventTrackerBench.cpp", 2, 0);
    qxEvent first;
    if (t.tracker->getCount() != before + 2 || t.tracker->getEvent(handle, &first) != kSuccess || !first.callStack ||
        !first.callStack[0]) {
        fail(state, "the tracked pair was not recorded with its call stack");
        return;
    }
    for (auto _ : state) {
        void* p = t.pool->mallocTracked(64, 0, "bench", nullptr, "EventTrackerBench.cpp", 1, 0);
        if (!p) {
            fail(state, "tracked allocation refused");
            break;
        }
        benchmark::DoNotOptimize(p);
        t.pool->freeTracked(p, 0, "bench", nullptr, "EventTrackerBench.cpp", 2, 0);
        keepSmall(state, t.tracker);
    }
}

void BM_RecordWithoutCallStack(benchmark::State& state)
{
    Tracked& t = tracked();
    uint64_t address = 0x10000;
    for (auto _ : state) {
        address += 64;
        qxEvent a = qxEvent::memory(qxEventTracker::kMemoryAllocation, address, 64, 16, "bench", nullptr, nullptr,
                                    nullptr, "EventTrackerBench.cpp", 1);
        benchmark::DoNotOptimize(t.tracker->recordEvent(&a, -1));
        qxEvent f = qxEvent::memory(qxEventTracker::kMemoryDeallocation, address, 0, 0, "bench", nullptr, nullptr,
                                    nullptr, "EventTrackerBench.cpp", 2);
        benchmark::DoNotOptimize(t.tracker->recordEvent(&f, -1));
        if (address > (1u << 24))
            address = 0x10000;
        keepSmall(state, t.tracker);
    }
}

// A program on the search path, or empty.
std::string onPath(const char* name)
{
    const char* path = std::getenv("PATH");
    for (std::string rest = path ? path : ""; !rest.empty();) {
        size_t colon = rest.find(':');
        std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs a program with its output thrown away; its exit status, -1 when it did not run.
int runQuietly(const std::vector<std::string>& command)
{
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The real time per iteration of one benchmark in a JSON report, in
// nanoseconds; 0 when it is not there.
double reportedNanoseconds(const std::string& json, const std::string& name)
{
    size_t at = json.find("\"name\": \"" + name + "\"");
    if (at == std::string::npos)
        return 0;
    size_t unit = json.find("\"time_unit\": \"ns\"", at), time = json.find("\"real_time\": ", at);
    if (unit == std::string::npos || time == std::string::npos || time > unit)
        return 0;
    return std::strtod(json.c_str() + time + std::strlen("\"real_time\": "), nullptr);
}

// The peer of BM_TrackedMallocFree: BM_GlibcMallocFree of this program run
// under heaptrack, which records each allocation with its call stack and each
// free. Each iteration is one such run; its time is the loop's time per pair.
void BM_HeaptrackMallocFree(benchmark::State& state)
{
    const std::string heaptrack = onPath("heaptrack");
    if (heaptrack.empty()) {
        fail(state, "heaptrack is not installed (see scripts/deps.txt)");
        return;
    }
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    char dir[] = "/tmp/solvane-bench-XXXXXX";
    if (length <= 0 || !mkdtemp(dir)) {
        fail(state, "no program path or scratch folder");
        return;
    }
    self[length] = 0;
    const std::string report = std::string(dir) + "/peer.json";
    for (auto _ : state) {
        std::remove(report.c_str());
        int status = runQuietly({heaptrack, "-o", std::string(dir) + "/record", self,
                                 "--benchmark_filter=^BM_GlibcMallocFree$", "--benchmark_out=" + report,
                                 "--benchmark_out_format=json"});
        std::ifstream in(report);
        const std::string json((std::istreambuf_iterator<char>(in)), {});
        const double ns = reportedNanoseconds(json, "BM_GlibcMallocFree");
        if (status != 0 || ns <= 0) {
            fail(state, "the loop under heaptrack failed (exit status " + std::to_string(status) + ")");
            break;
        }
        state.SetIterationTime(ns * 1e-9);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(BM_GlibcMallocFree);
BENCHMARK(BM_GlibcBacktrace);
BENCHMARK(BM_TrackedMallocFree);
BENCHMARK(BM_RecordWithoutCallStack);
BENCHMARK(BM_HeaptrackMallocFree)->Iterations(1)->UseManualTime();

// A benchmark that stopped with an error makes the program fail.
int main(int argc, char** argv)
{
    const int code = benchrun::run(argc, argv);
    return code != 0 || gFailed ? 1 : 0;
}
