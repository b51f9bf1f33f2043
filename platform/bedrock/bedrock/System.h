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
    // Replaces the clock read_clockd answers (tests pace frames without
    // sleeping); null restores the monotonic clock.
    static void setClock(double (*clock)());

    // The frame counter: the frame loop advances it once per update step.
    static unsigned getCurrentFrame();
    static void setNextFrame();
    // The time step of the frame now starting: the time since the previous
    // call, or one nominal frame after a frame that changed nothing (the view
    // was idle, so the gap says nothing about animation speed). At a fixed
    // frame rate the step is always one frame of that rate.
    static void updateGlobalDT(bool previousFrameChanged);
    static void setFixedFrameRate(bool on, double framesPerSecond);
    static bool isFixedFrameRate();
};

} // namespace ku
