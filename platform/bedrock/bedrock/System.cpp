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
    gMainThreadSet.store(true, std::memory_order_release);
}

double System::getPlanetRadius()
{
    return 6378137.0;
}

double System::read_clockd()
{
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

} // namespace ku
