#include "core/seams/LandbookContextImpl.h"

#include "core/kuStatus.h"
#include "core/kuTrace.h"

namespace ku::ZARN {

LandbookContext* LandbookContextImpl::getSingleton()
{
    traceContext("unavailable Landbook");
    reportNotAvailable("feature context");
    return nullptr;
}

int32_t LandbookContextImpl::destroySingleton()
{
    return 0;
}

} // namespace ku::ZARN
