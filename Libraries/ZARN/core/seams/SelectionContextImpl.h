#pragma once

// Seam: the selection context is built by the selection code of the engine core; until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class SelectionContextImpl {
public:
    static SelectionContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
