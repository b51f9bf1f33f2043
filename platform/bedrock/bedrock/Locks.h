#pragma once

// Process-wide locks: the global lock around the creation and deletion of
// shared engine objects, and the main-thread block lock that keeps the draw
// side out while the main thread tears down what it uses.
#include "bedrock/Export.h"

#include <mutex>

namespace ku {

BEDROCK_API std::recursive_mutex& globalLock();
BEDROCK_API std::mutex& mainThreadBlockLock();

} // namespace ku
