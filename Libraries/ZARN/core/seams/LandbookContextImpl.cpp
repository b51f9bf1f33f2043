#include "core/seams/LandbookContextImpl.h"

#include "core/kuTrace.h"

namespace ku::ZARN {

// Weak: the KML library's definitions replace these where it is linked in.
[[gnu::weak]] LandbookContext* LandbookContextImpl::getSingleton()
{
    traceContext("unavailable Landbook");
    return nullptr;
}

[[gnu::weak]] int32_t LandbookContextImpl::destroySingleton()
{
    return 0;
}

[[gnu::weak]] LandbookContextImpl* LandbookContextImpl::peekSingleton()
{
    return nullptr;
}

} // namespace ku::ZARN
