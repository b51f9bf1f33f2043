/*
 * Holds the pair of functions that get and destroy the connection context, starting with defaults
 * that answer null and 0.
 */
#include "core/seams/kuConnectionSide.h"

#include "core/kuTrace.h"

#include <atomic>

namespace ku::ZARN {

namespace {

ConnectionContext* unavailableGet()
{
    traceContext("unavailable Connection");
    return nullptr;
}

int32_t unavailableDestroy() { return 0; }

constexpr kuConnectionSide kDefaults{unavailableGet, unavailableDestroy};
std::atomic<const kuConnectionSide*> gSide{&kDefaults};

} // namespace

const kuConnectionSide& connectionSide() { return *gSide.load(std::memory_order_acquire); }

// Null is swapped for the defaults because connectionSide dereferences the pointer without a test.
void setConnectionSide(const kuConnectionSide* ops) { gSide.store(ops ? ops : &kDefaults, std::memory_order_release); }

} // namespace ku::ZARN
