/*
 * Creates the one StatsContextImpl on first request and frees it on demand; the pointer is reset
 * after the delete, so a later request makes a new object.
 */
#include "core/StatsContextImpl.h"

#include "core/kuTrace.h"

namespace ku::ZARN {

StatsContextImpl* StatsContextImpl::sSingleton = nullptr;

StatsContextImpl* StatsContextImpl::getSingleton()
{
    if (!sSingleton) {
        sSingleton = new StatsContextImpl;
        if (sSingleton)
            traceContext("create Stats");
    }
    return sSingleton;
}

int32_t StatsContextImpl::destroySingleton()
{
    if (sSingleton) {
        traceContext("free Stats");
        delete sSingleton;
        sSingleton = nullptr;
    }
    return 0;
}

} // namespace ku::ZARN
