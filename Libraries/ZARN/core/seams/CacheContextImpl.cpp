#include "core/seams/CacheContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

CacheContext* CacheContextImpl::getSingleton()
{
    traceContext("unavailable Cache");
    reportNotAvailable("cache context");
    return nullptr;
}

int32_t CacheContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
