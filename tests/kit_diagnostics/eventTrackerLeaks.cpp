// Starts the kit with the global event tracker, leaks two tracked blocks
// and one freed block, and exits the kit: the kit prints the leak report and
// saves the events to the file named by the first argument.
#include <cstdio>
#include <string>

#include "qxCore.h"
#include "qxMemory.h"

extern "C" __attribute__((noinline)) void* leakFirstBlock()
{
    void* block = qxMallocTracked(100, 0, "leaks", "first leaked block", "eventTrackerLeaks.cpp", 12, 0);
    __asm__ volatile("" : : "r"(block) : "memory");   // no tail call: the frame stays on the stack
    return block;
}

extern "C" __attribute__((noinline)) void* leakSecondBlock()
{
    void* block = qxMallocTracked(200, 0, "leaks", "second leaked block", "eventTrackerLeaks.cpp", 19, 0);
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
                                              "showLeaksOnExit = true\nshowMemoryStatisticsOnExit = true\n"
                                              "eventTrackerFileName = ") + argv[1] + "\n";
    qxCoreSetSettingsText(settings.c_str());
    qxCoreInit(kQxHeaderVersion);
    void* kept = qxMallocTracked(50, 0, "leaks", "freed block", "eventTrackerLeaks.cpp", 35, 0);
    std::printf("first %p second %p\n", leakFirstBlock(), leakSecondBlock());
    qxFreeTracked(kept, 0, "leaks", nullptr, "eventTrackerLeaks.cpp", 37, 0);
    std::fflush(stdout);
    return qxCoreExit();
}
