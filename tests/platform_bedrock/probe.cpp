// A library loaded by test_sharing.cpp: it uses bedrock and kuestd from its
// own code, as the engine library does.
#include "bedrock/Setting.h"
#include "bedrock/System.h"
#include "bedrock/Timer.h"
#include "kuestd/Emitter.h"

#include <thread>

#define PROBE_API extern "C" __attribute__((visibility("default")))

namespace {

struct ProbeGroup : ku::SettingGroup {
    ProbeGroup() : SettingGroup("BedrockProbe") {}
};
ProbeGroup gGroup;

struct Counter {
    int sum = 0;
    int offMain = 0;
    void add(const int& v)
    {
        sum += v;
        if (!ku::System::isMainThread())
            ++offMain;
    }
};

Counter gCounter;
ku::estd::Emitter<Counter, int> gEmitter;

} // namespace

PROBE_API ku::Timer::Manager* probe_manager()
{
    return &ku::Timer::manager();
}

PROBE_API bool probe_is_main_thread()
{
    return ku::System::isMainThread();
}

// Emits v from a thread of the library's own; the emission is handed to the
// main thread through the process's timer manager.
PROBE_API void probe_emit_from_worker(int v)
{
    if (!gEmitter.contains(&gCounter))
        gEmitter.add(&gCounter);
    std::thread([v] { gEmitter.emit(&Counter::add, v); }).join();
}

// The sum delivered so far, or -1 once a delivery ran off the main thread.
PROBE_API int probe_sum()
{
    return gCounter.offMain ? -1 : gCounter.sum;
}

PROBE_API ku::SettingGroup* probe_group()
{
    return &gGroup;
}
