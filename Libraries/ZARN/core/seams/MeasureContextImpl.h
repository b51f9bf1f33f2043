#pragma once

// Seam: the measure context is built by the measuring code of the engine core; until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class MeasureContextImpl {
public:
    static MeasureContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
