#pragma once

// Seam: the cache context is built by the cache code (Libraries/ZARN/Cache),
// which installs its operations here; until then the get-or-create function
// answers null, as for exhausted memory, and the notifications do nothing.
#include "core/Contexts.h"

#include <cstdint>

namespace ku::ZARN {

struct kuCacheContextOps {
    CacheContext* (*getSingleton)();
    int32_t (*destroySingleton)();
    void (*notifyNoDiskCache)();
    void (*notifyProgress)(int32_t pending);
};

class CacheContextImpl {
public:
    static CacheContext* getSingleton();
    static int32_t destroySingleton();
    static void notifyNoDiskCache();
    static void notifyProgress(int32_t pending);
    // Null restores the seam.
    static void install(const kuCacheContextOps* ops);
};

} // namespace ku::ZARN
