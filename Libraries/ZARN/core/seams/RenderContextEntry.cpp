/*
 * Passes the render context's get and destroy calls to an installed table of functions, or answers
 * null and 0 without one.
 */
#include "core/seams/RenderContextEntry.h"

#include "core/kuTrace.h"

#include <atomic>

namespace ku::ZARN {

namespace {
std::atomic<const kuRenderContextOps*> gOps{nullptr};
}

// Release pairs with the acquire loads below, so a reader that sees the pointer also sees the
// filled table.
void RenderContextEntry::install(const kuRenderContextOps* ops) { gOps.store(ops, std::memory_order_release); }

RenderContext* RenderContextEntry::getSingleton()
{
    if (const kuRenderContextOps* ops = gOps.load(std::memory_order_acquire))
        return ops->getSingleton();
    traceContext("unavailable Render");
    return nullptr;
}

int32_t RenderContextEntry::destroySingleton()
{
    const kuRenderContextOps* ops = gOps.load(std::memory_order_acquire);
    return ops ? ops->destroySingleton() : 0;
}

} // namespace ku::ZARN
