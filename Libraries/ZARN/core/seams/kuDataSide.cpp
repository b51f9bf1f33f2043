/*
 * Hands out the current table of cache and terrain functions; the defaults do nothing and report
 * no net loader, so callers need no null test.
 */
#include "core/seams/kuDataSide.h"

#include <atomic>

namespace ku::ZARN {
namespace {

bool noNetLoader() { return false; }
void noLoaderThread(bool) {}
void noCacheClear() {}
void noTerrainList() {}

// noTerrainList fills both terrain entries, the buffer allocation and the patch count reset.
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
