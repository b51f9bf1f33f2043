// The kit core's global event tracker: start-up, the exit hooks, the saved
// dump, the leak report and the statistics at exit.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qxCore.h"
#include "qxCoreServices.h"
#include "qxEventTracker.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxStringTable.h"
#include "qxSymbolTable.h"

namespace {

// The cast back is valid only for a pointer that was a qxEventTracker* when it became void*, as in
// the result of qxCoreCreateEventTracker.
qxEventTracker* trackerOf(void* tracker) { return static_cast<qxEventTracker*>(tracker); }

// Collects the class names from the tracker's string table, sorts them, and asks the tracker for
// the sums of one class at a time.
void printClassStatistics(qxEventTracker* tracker)
{
    qxOutputPrintf("    Class                                      allocCnt   freeCnt  allocSum   freeSum\n");
    qxOutputFlush();
    std::vector<const char*> names;
    // An empty table starts the walk at -1, so the body never runs; otherwise a negative offset
    // from nextString ends it. The vector holds pointers into the table, not copies.
    if (qxStringTable* table = tracker->_classNames)
        for (int offset = table->getSize() ? 0 : -1; offset >= 0; offset = table->nextString(offset))
            if (const char* name = table->getString(offset))
                names.push_back(name);
    std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (const char* name : names) {
        int allocations = 0, deallocations = 0;
        int64_t allocated = 0, freed = 0;
        tracker->computeClassStatistics(0, -1, name, &allocations, &deallocations, &allocated, &freed);
        char label[300];
        // The comma is joined to the name before padding, so that the 42-column field covers both
        // and the numbers line up.
        std::snprintf(label, sizeof label, "%s,", name);
        qxOutputPrintf("    %-42s %8d, %8d, %8d, %8d\n", label, allocations, deallocations, int(allocated),
                       int(freed));
        qxOutputFlush();
    }
}

void printMemoryStatistics(qxEventTracker* tracker)
{
    // One counter per event type, indexed by the type's value. The size equals kEventTypeLast, 32,
    // in the enumeration table.
    int count = 0, live = 0, types[32] = {};
    int64_t allocated = 0, freed = 0, current = 0, peak = 0, largest = 0, atSecondScene = 0, atLastScene = 0;
    // Outstanding memory is also sampled at two markers: kSceneStart with index 1, printed as the
    // second frame, and kSceneEnd with index -1, printed as the last frame.
    tracker->computeStatistics(0, -1, &count, types, &live, &allocated, &freed, &current, &peak, &largest,
                               &atSecondScene, qxEventTracker::kSceneStart, 1, &atLastScene,
                               qxEventTracker::kSceneEnd, -1);
    for (int type = 0; type < 32; ++type)
        if (types[type]) {
            const char* name = tracker->getEventTypeName(type);
            qxOutputPrintf("        %-21s %8d\n", name ? name : "(Unknown)", types[type]);
            qxOutputFlush();
        }
    const struct {
        const char* format;
        int64_t value;
    } lines[] = {{"    Total events:             %8d\n", count},
                 {"    Leak count:               %8d\n", live},
                 {"    Total allocation sum:     %8d\n", allocated},
                 {"    Total deallocation sum:   %8d\n", freed},
                 {"    Total outstanding:        %8d\n", current},
                 {"    Second frame outstanding: %8d\n", atSecondScene},
                 {"    Last frame outstanding:   %8d\n", atLastScene},
                 {"    Highest outstanding:      %8d\n", peak},
                 {"    Largest allocation:       %8d\n", largest}};
    for (const auto& line : lines) {
        // The format comes from the array above and not from a literal, which this warning objects
        // to. It is silenced for this one call; each format in the array must take exactly one
        // int.
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat-nonliteral\"")
        qxOutputPrintf(line.format, int(line.value));
        _Pragma("GCC diagnostic pop")
        qxOutputFlush();
    }
}

}  // namespace

// The caller receives the tracker's reference and must store it in the core, where
// qxCoreReleaseEventTracker drops it. The tracker is made in the non-tracked pool, apart from the
// root pool whose events it records. Null means it could not be created.
void* qxCoreCreateEventTracker(qxCore* core)
{
    qxMemoryPool* pool = qxGetNonTrackedPool();
    qxEventTracker::setCallStackDepth(core->_eventTrackerMaxCallStackDepth);
    // Without the program's symbols frames come out as addresses.
    if (!qxGetCoreSymbolTable() &&
        qxLoadCoreSymbolTable(core->getPathSetting(qxCore::kSymbolsFileName), pool) != kSuccess)
        qxReportDetail("The event tracker's call stacks are shown as addresses: no program symbols");
    qxEventTracker* tracker = qxEventTracker::instantiateFromPool(pool);
    if (!tracker) {
        qxReportError("The global event tracker could not be created");
        return nullptr;
    }
    tracker->setCapacity(core->_eventTrackerInitialCapacity);
    // A missing or empty setting leaves the tracker's own format in place; the same holds for the
    // two below.
    if (const char* text = core->getPathSetting(qxCore::kMemoryEventFormat); text && *text)
        tracker->setDefaultMemoryEventFormat(text);
    if (const char* text = core->getPathSetting(qxCore::kMarkerEventFormat); text && *text)
        tracker->setEventFormat(qxEventTracker::kMarker, text);
    if (const char* text = core->getPathSetting(qxCore::kNotificationEventFormat); text && *text)
        tracker->setEventFormat(qxEventTracker::kNotification, text);
    // Capacity and formats are set before this call, and the pool is attached after it, so that no
    // event reaches a tracker that is still being set up.
    tracker->initialize();
    core->_rootPool->setEventTracker(tracker);
    qxEventTracker::setGlobalEventTracker(tracker);
    // This pair runs before the detach count is raised, so it is recorded as an ordinary
    // allocation and free.
    if (qxMemoryPool* defaultPool = qxGetDefaultMemoryPool())
        defaultPool->free(defaultPool->malloc(4));
    // The rest of start-up is the kit's own: recorded, never live.
    tracker->raiseDetachAllocations();
    return tracker;
}

// Needs the pool and the global tracker to be stored in the core already. Without the save at exit
// the pool gets no tracker, since qxCoreFinishEventTracking is where its events are written.
void qxCoreTrackTempResourcePool(qxCore* core)
{
    auto* pool = static_cast<qxMemoryPool*>(core->_tempResourcePool);
    if (!pool || !core->_eventTracker || !core->_saveEventTrackerOnExit)
        return;
    qxEventTracker* tracker = qxEventTracker::instantiateFromPool(qxGetNonTrackedPool());
    if (!tracker) {
        qxReportError("The temporary resource pool's event tracker could not be created");
        return;
    }
    tracker->setCapacity(0x4000);
    tracker->initialize();
    pool->setEventTracker(tracker);
    // The pool is left as the holder; the save at exit fetches the tracker from there.
    tracker->unref();
}

// Undoes the raiseDetachAllocations of qxCoreCreateEventTracker. Without this call later
// allocations would still count as the kit's own start-up.
void qxCoreEventTrackerStartUpDone(void* tracker)
{
    if (tracker)
        trackerOf(tracker)->lowerDetachAllocations();
}

// First of three exit steps: qxCoreFinishEventTracking follows, then qxCoreReleaseEventTracker.
void qxCoreEventTrackerExitPre(void* tracker)
{
    if (!tracker)
        return;
    trackerOf(tracker)->exitPreHook();
    trackerOf(tracker)->setEventTag("exitPre");
}

void qxCoreFinishEventTracking(qxCore* core)
{
    qxEventTracker* tracker = trackerOf(core->_eventTracker);
    if (!tracker)
        return;
    // The hook and the tag are applied even when nothing is saved; only the files depend on the
    // setting.
    tracker->exitInHook();
    tracker->setEventTag("exitIn");
    if (!core->_saveEventTrackerOnExit)
        return;
    if (auto* pool = static_cast<qxMemoryPool*>(core->_tempResourcePool))
        if (qxEventTracker* own = pool->getEventTracker())
            own->saveToFile("resourceTempMemoryPool.qxm");
    // Cleared before the main save, so that events caused by dropping the settings are still part
    // of the file.
    if (core->_registry)
        core->_registry->clear();
    const char* name = core->getPathSetting(qxCore::kEventTrackerFileName);
    tracker->saveToFile(name && *name ? name : "EventData.qxm");
}

void qxCoreReleaseEventTracker(qxCore* core)
{
    qxEventTracker* tracker = trackerOf(core->_eventTracker);
    if (tracker) {
        // The reports read the tracker, so they come before it is detached and released.
        if (core->_showLeaksOnExit && tracker->countLiveAllocations() > 0)
            tracker->printLiveAllocations();
        if (core->_showObjectStatisticsOnExit)
            printClassStatistics(tracker);
        if (core->_showMemoryStatisticsOnExit)
            printMemoryStatistics(tracker);
        // The pool is detached before the release, so it does not keep a pointer to a dead
        // tracker. A different tracker set in the meantime is left alone.
        if (core->_rootPool && core->_rootPool->getEventTracker() == tracker)
            core->_rootPool->setEventTracker(nullptr);
        core->_eventTracker = nullptr;
        tracker->unref();
    }
    // Done last, as the leak report may need symbols for its call stacks, and done even without a
    // tracker.
    qxSetCoreSymbolTable(nullptr, 0);
}
