// Starts the kit with the global event tracker, allocates and frees one
// block, leaks two, creates and destroys one object and exits the kit: the
// kit prints the leak report and the statistics and saves the events to the
// file named by the first argument.
#include <cstdio>
#include <string>

#include "qxCore.h"
#include "qxMemory.h"

extern "C" __attribute__((noinline)) void* leakFirstBlock()
{
    void* block = qxMallocTracked(100, 0, "leaks", "first leaked block", "eventTrackerLeaks.cpp", __LINE__, 0);
    __asm__ volatile("" : : "r"(block) : "memory");   // no tail call: the frame stays on the stack
    return block;
}

extern "C" __attribute__((noinline)) void* leakSecondBlock()
{
    void* block = qxMallocTracked(200, 0, "leaks", "second leaked block", "eventTrackerLeaks.cpp", __LINE__, 0);
    __asm__ volatile("" : : "r"(block) : "memory");
    return block;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s EVENT_FILE\n", argv[0]);
        return 2;
    }
    static std::string settings = std::string("[CORE]\nuseGlobalEventTracker = true\nsaveEventTrackerOnExit = true\n"
                                              "showLeaksOnExit = true\nshowMemoryStatisticsOnExit = true\nshowObjectStatisticsOnExit = true\n"
                                              "eventTrackerFileName = ") + argv[1] + "\n";
    qxCoreSetSettingsText(settings.c_str());
    qxCoreInit(kQxHeaderVersion);
    void* kept = qxMallocTracked(50, 0, "leaks", "freed block", "eventTrackerLeaks.cpp", __LINE__, 0);
    std::printf("first %p second %p\n", leakFirstBlock(), leakSecondBlock());
    qxFreeTracked(kept, 0, "leaks", nullptr, "eventTrackerLeaks.cpp", __LINE__, 0);
    static char object[24];
    qxTrackObjectEvent(nullptr, true, object, sizeof object, 8, 0, "objects", "qxCountedThing", nullptr,
                       "eventTrackerLeaks.cpp", __LINE__, 0);
    qxTrackObjectEvent(nullptr, false, object, 0, 8, 0, "objects", "qxCountedThing", nullptr,
                       "eventTrackerLeaks.cpp", __LINE__, 0);
    std::fflush(stdout);
    return qxCoreExit();
}
