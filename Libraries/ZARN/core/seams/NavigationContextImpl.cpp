/*
 * Refuses the navigation context: each get traces, reports it as not available and answers null,
 * so destroy just answers 0.
 */
#include "core/seams/NavigationContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

NavigationContext* NavigationContextImpl::getSingleton()
{
    traceContext("unavailable Navigation");
    reportNotAvailable("navigation context");
    return nullptr;
}

int32_t NavigationContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
