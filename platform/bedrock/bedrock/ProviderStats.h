#pragma once

// The base library's copy of the provider statistics: one small file of the
// user's config folder, replaced whole on every save.
#include "bedrock/Export.h"

#include <cstddef>

namespace ku {

// False when the copy could not be written.
BEDROCK_API bool saveProviderStats(const void* data, size_t size);
// With a null buffer answers the stored size in *size; otherwise reads up to
// *size bytes and answers their number in *size. False when there is no copy.
BEDROCK_API bool loadProviderStats(void* buffer, size_t* size);

} // namespace ku
