#pragma once

// Seam: the feature context is built by the KML and feature code (Libraries/ZARN/kml); until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class LandbookContextImpl {
public:
    static LandbookContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
