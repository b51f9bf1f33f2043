#pragma once

#include "bedrock/Export.h"

namespace ku {

class BEDROCK_API System {
public:
    // True on the process's main (GUI) thread. Until setMainThread is called,
    // that is the thread the process started with.
    static bool isMainThread();
    // Makes the calling thread the main thread (the program calls it at start-up).
    static void setMainThread();

    // Planet radius in metres.
    static double getPlanetRadius();
    // Monotonic clock in seconds.
    static double read_clockd();
    // Time step of the current frame in seconds; the frame loop sets it.
    static double getGlobalDT();
    static void setGlobalDT(double dt);
};

} // namespace ku
