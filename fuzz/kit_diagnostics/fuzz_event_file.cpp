// The event-file reader over arbitrary files: a tracker read from a qxb file
// is walked, decoded, formatted, counted and recorded into.
#include <cstdint>
#include <string>
#include <unistd.h>

#include "../kit_services/fuzzKit.h"
#include "qxCoreClasses.h"
#include "qxEventTracker.h"

// libFuzzer calls this once before the first input, so the core classes are registered before a
// tracker is loaded.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzStartKit();
    qxRegisterCoreClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/fuzz_event_file_" + std::to_string(getpid()) + ".qxm";
    if (!fuzzWriteInputFile(path.c_str(), data, size))
        return 0;
    qxEventTracker* tracker = qxEventTracker::loadEventTracker(path.c_str());
    if (!tracker)
        return 0;
    char text[1024];
    int walked = 0;
    tracker->countLiveAllocations();
    // A tracker without record bytes starts at -1 and skips the loop; otherwise the walk ends at a
    // negative offset or after 4096 steps, whichever comes first.
    for (int offset = tracker->getRecordBytes() ? 0 : -1; offset >= 0 && walked < 4096;
         offset = tracker->nextEvent(offset), ++walked) {
        qxEvent e;
        if (tracker->getEvent(offset, &e) == kSuccess)
            tracker->formatEvent(&e, text, int(sizeof text));
    }
    // The cursor carries the position between calls, and n stops the walk after 64 allocations
    // even if the offsets never turn negative.
    for (int cursor = 0, offset, n = 0; n < 64 && (offset = tracker->nextLiveAllocation(&cursor)) >= 0; ++n) {
        qxEvent e;
        if (tracker->getEvent(offset, &e) == kSuccess)
            tracker->findEventByAddress(e.address);
    }
    // The first six sums come from the main query; the seventh belongs to the extra one passed
    // with the scene-start and scene-end types.
    int count = 0, types[32], live = 0;
    int64_t sums[7];
    tracker->computeStatistics(0, -1, &count, types, &live, &sums[0], &sums[1], &sums[2], &sums[3], &sums[4],
                               &sums[5], qxEventTracker::kSceneStart, 1, &sums[6], qxEventTracker::kSceneEnd, -1);
    for (int type = 0; type < 40; ++type)
        (void)tracker->getEventTypeName(type);
    // Recording comes last, so the new event is added to whatever state the file left in the
    // tracker.
    qxEvent more = qxEvent::memory(qxEventTracker::kMemoryDeallocation, 0x1000, 0, 0, "g", "c", "m", "a", "s", 1);
    tracker->recordEvent(&more, -1);
    tracker->unref();
    return 0;
}
