/*
 * Refuses the render context: each get traces, reports it as not available and answers null;
 * destroy answers 0.
 */
#include "core/seams/RenderContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

RenderContext* RenderContextImpl::getSingleton()
{
    traceContext("unavailable Render");
    reportNotAvailable("render context");
    return nullptr;
}

int32_t RenderContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
