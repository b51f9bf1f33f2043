/*
 * Keeps the held state, the owner and the transferable mark as plain fields under _m, so no
 * std::mutex stays locked between calls and a thread other than the locker can release the lock or
 * take it over.
 */
#include "Cache/kuBatonLock.h"

namespace ku::ZARN {

void kuBatonLock::lock(bool transferable)
{
    std::unique_lock<std::mutex> g(_m);
    _cv.wait(g, [this] { return !_locked; });
    _locked = true;
    _transferable = transferable;
    _owner = std::this_thread::get_id();
}

bool kuBatonLock::tryLock(bool transferable)
{
    std::lock_guard<std::mutex> g(_m);
    if (_locked)
        return false;
    _locked = true;
    _transferable = transferable;
    _owner = std::this_thread::get_id();
    return true;
}

bool kuBatonLock::unlock()
{
    {
        std::lock_guard<std::mutex> g(_m);
        if (!_locked || _owner != std::this_thread::get_id())
            return false;
        _locked = false;
        _owner = std::thread::id();
    }
    _cv.notify_all();
    return true;
}

void kuBatonLock::forceUnlock()
{
    {
        std::lock_guard<std::mutex> g(_m);
        _locked = false;
        _owner = std::thread::id();
    }
    _cv.notify_all();
}

void kuBatonLock::stealOwnership()
{
    std::unique_lock<std::mutex> g(_m);
    // Passes at once when the lock is free or its hold is transferable. After a takeover the
    // former owner's unlock returns false, because _owner now names this thread.
    _cv.wait(g, [this] { return !_locked || _transferable; });
    _locked = true;
    _transferable = true;
    _owner = std::this_thread::get_id();
}

bool kuBatonLock::isLocked() const
{
    std::lock_guard<std::mutex> g(_m);
    return _locked;
}

bool kuBatonLock::ownedByCaller() const
{
    std::lock_guard<std::mutex> g(_m);
    return _locked && _owner == std::this_thread::get_id();
}

} // namespace ku::ZARN
