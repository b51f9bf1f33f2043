/*
 * Function-local statics build each lock on its first use.
 */
#include "bedrock/Locks.h"

namespace ku {

std::recursive_mutex& globalLock()
{
    static std::recursive_mutex m;
    return m;
}

std::mutex& mainThreadBlockLock()
{
    static std::mutex m;
    return m;
}

} // namespace ku
