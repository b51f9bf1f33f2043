#pragma once

// Seam: the cache context is built by the cache code (Libraries/ZARN/Cache); until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class CacheContextImpl {
public:
    static CacheContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
