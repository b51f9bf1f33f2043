/*
 * Refuses the selection context: each get traces, reports it as not available and answers null;
 * destroy answers 0.
 */
#include "core/seams/SelectionContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

SelectionContext* SelectionContextImpl::getSingleton()
{
    traceContext("unavailable Selection");
    reportNotAvailable("selection context");
    return nullptr;
}

int32_t SelectionContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
