/*
 * Holds process-wide state in atomics: the main thread's id, a replaceable clock, the frame
 * counter and the time step. A frame loop calls updateGlobalDT, which reads the clock and
 * publishes the step that getGlobalDT then answers. The frame counter advances separately, through
 * setNextFrame.
 */
#include "bedrock/System.h"

#include <atomic>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace ku {
namespace {

std::atomic<bool> gMainThreadSet{false};
std::atomic<std::thread::id> gMainThread{};
std::atomic<double> gGlobalDT{0.0};
std::atomic<double (*)()> gClock{nullptr};
std::atomic<unsigned> gFrame{0};
std::atomic<double> gLastDTTime{-1.0};
std::atomic<bool> gFixedRate{false};
std::atomic<double> gFixedFps{0.0};
constexpr double kNominalFrame = 1.0 / 60.0;

} // namespace

bool System::isMainThread()
{
    if (gMainThreadSet.load(std::memory_order_acquire))
        return gMainThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    // Without an explicit choice the initial thread is the main thread; its
    // thread id equals the process id on Linux, whichever copy of this layer asks.
    return gettid() == getpid();
}

void System::setMainThread()
{
    gMainThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // The id is stored before the flag is released, so a thread that sees the flag set also sees
    // the id.
    gMainThreadSet.store(true, std::memory_order_release);
}

double System::getPlanetRadius()
{
    return 6378137.0;
}

double System::read_clockd()
{
    if (double (*clock)() = gClock.load(std::memory_order_acquire))
        return clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double System::getGlobalDT()
{
    return gGlobalDT.load(std::memory_order_relaxed);
}

void System::setGlobalDT(double dt)
{
    gGlobalDT.store(dt, std::memory_order_relaxed);
}

void System::setClock(double (*clock)())
{
    gClock.store(clock, std::memory_order_release);
    // A negative time means no previous frame, so no step is measured across two different clocks.
    gLastDTTime.store(-1.0, std::memory_order_relaxed);
}

unsigned System::getCurrentFrame()
{
    return gFrame.load(std::memory_order_relaxed);
}

void System::setNextFrame()
{
    gFrame.fetch_add(1, std::memory_order_relaxed);
}

void System::updateGlobalDT(bool previousFrameChanged)
{
    const double now = read_clockd();
    // Exchanged at a fixed rate too, so the first step after returning to real time does not span
    // the whole fixed-rate period.
    const double last = gLastDTTime.exchange(now, std::memory_order_relaxed);
    double dt = kNominalFrame;
    if (gFixedRate.load(std::memory_order_relaxed)) {
        const double fps = gFixedFps.load(std::memory_order_relaxed);
        dt = fps > 0 ? 1.0 / fps : kNominalFrame;
    } else if (previousFrameChanged && last >= 0 && now >= last) {
        dt = now - last;
    }
    setGlobalDT(dt);
}

void System::setFixedFrameRate(bool on, double framesPerSecond)
{
    gFixedFps.store(on ? framesPerSecond : 0.0, std::memory_order_relaxed);
    gFixedRate.store(on, std::memory_order_relaxed);
}

bool System::isFixedFrameRate()
{
    return gFixedRate.load(std::memory_order_relaxed);
}

} // namespace ku
