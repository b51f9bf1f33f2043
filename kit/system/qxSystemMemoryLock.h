// The page map and the regions of the break are process-wide; pools with
// locks of their own reach them from different threads.
#pragma once

#include <mutex>

std::recursive_mutex& qxSystemMemoryLock();

struct SystemMemoryGuard {
    SystemMemoryGuard() { qxSystemMemoryLock().lock(); }
    ~SystemMemoryGuard() { qxSystemMemoryLock().unlock(); }
    SystemMemoryGuard(const SystemMemoryGuard&) = delete;
    SystemMemoryGuard& operator=(const SystemMemoryGuard&) = delete;
};
