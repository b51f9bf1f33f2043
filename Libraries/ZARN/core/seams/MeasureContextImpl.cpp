/*
 * Refuses the measure context: each get traces, reports it as not available and answers null;
 * destroy answers 0.
 */
#include "core/seams/MeasureContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

MeasureContext* MeasureContextImpl::getSingleton()
{
    traceContext("unavailable Measure");
    reportNotAvailable("measure context");
    return nullptr;
}

int32_t MeasureContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
