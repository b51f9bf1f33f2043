#pragma once

// Seam: the navigation context is built by the navigation code of the engine core; until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class NavigationContextImpl {
public:
    static NavigationContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
