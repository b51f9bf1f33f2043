#pragma once

// Seam: the render context (RenderContextImpl) is built by the globe renderer (Libraries/ZARN/render),
// which installs its operations here when it is part of the library; until then
// the get-or-create function answers null, as for exhausted memory.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

struct kuRenderContextOps {
    RenderContext* (*getSingleton)();
    int32_t (*destroySingleton)();
};

class RenderContextEntry {
public:
    static RenderContext* getSingleton();
    static int32_t destroySingleton();
    // Null restores the unavailable answers.
    static void install(const kuRenderContextOps* ops);
};

} // namespace ku::ZARN
