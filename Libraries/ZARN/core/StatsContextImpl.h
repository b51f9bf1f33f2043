/*
 * Declares a stats context that adds no data of its own and, with its constructor private, is
 * created only through getSingleton.
 */
#pragma once

#include "core/Contexts.h"
#include "core/kuAllocator.h"

#include <cstdint>

namespace ku::ZARN {

class HiddenStatsContext {};

class StatsContextImpl : public StatsContext, public HiddenStatsContext, public kuAllocated {
public:
    static StatsContextImpl* getSingleton();
    static int32_t destroySingleton();
    ~StatsContextImpl() override = default;

private:
    StatsContextImpl() = default;
    static StatsContextImpl* sSingleton;
};

} // namespace ku::ZARN
