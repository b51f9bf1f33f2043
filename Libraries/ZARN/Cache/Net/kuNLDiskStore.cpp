#include "Cache/Net/kuNLDiskStore.h"

#include "core/kuStatus.h"

namespace ku::ZARN {

kuNLDiskStore* openDiskCacheStore(const std::u16string&, uint64_t)
{
    reportNotAvailable("disk cache");
    return nullptr;
}

} // namespace ku::ZARN
