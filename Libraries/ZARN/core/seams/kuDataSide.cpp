#include "core/seams/kuDataSide.h"

#include "core/kuStatus.h"

#include <atomic>

namespace ku::ZARN {
namespace {

bool noNetLoader()
{
    reportNotAvailable("memory cache");
    return false;
}

void noLoaderThread(bool)
{
    reportNotAvailable("memory cache loader thread");
}

void noCacheClear()
{
    reportNotAvailable("memory cache");
}

void noTerrainList()
{
    reportNotAvailable("terrain draw list");
}

const kuDataSide kDefaults{noNetLoader, noLoaderThread, noCacheClear, noTerrainList, noTerrainList};
std::atomic<const kuDataSide*> gOps{&kDefaults};

} // namespace

const kuDataSide& dataSide()
{
    return *gOps.load(std::memory_order_acquire);
}

void setDataSide(const kuDataSide* ops)
{
    gOps.store(ops ? ops : &kDefaults, std::memory_order_release);
}

} // namespace ku::ZARN
