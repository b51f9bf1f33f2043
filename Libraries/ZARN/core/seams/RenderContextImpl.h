#pragma once

// Seam: the render context is built by the globe renderer (Libraries/ZARN/render); until it is part of this library the
// get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

class RenderContextImpl {
public:
    static RenderContext* getSingleton();
    static int32_t destroySingleton();
};

} // namespace ku::ZARN
