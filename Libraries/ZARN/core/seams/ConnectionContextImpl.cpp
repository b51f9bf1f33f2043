/*
 * Refuses the connection context: each get leaves a trace, reports it as not available and answers
 * null; destroy answers 0.
 */
#include "core/seams/ConnectionContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

ConnectionContext* ConnectionContextImpl::getSingleton()
{
    traceContext("unavailable Connection");
    reportNotAvailable("connection context");
    return nullptr;
}

int32_t ConnectionContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
