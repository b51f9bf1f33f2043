#pragma once

// A lock that one thread may hand to another: the frame side takes it over
// from whichever thread of its own holds it, and the loader's stop releases it
// whoever holds it.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ku::ZARN {

class kuBatonLock {
public:
    // Waits until free. A transferable hold (the frame side's) may be taken
    // over by stealOwnership; a decoder's hold may not.
    void lock(bool transferable = true);
    bool tryLock(bool transferable = true);
    // Releases when the caller owns it; false otherwise.
    bool unlock();
    // Releases whoever owns it.
    void forceUnlock();
    // Takes the lock over from a transferable holder, or waits for a
    // non-transferable one to let go.
    void stealOwnership();

    bool isLocked() const;
    bool ownedByCaller() const;

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    bool _locked = false;
    bool _transferable = false;
    std::thread::id _owner;
};

} // namespace ku::ZARN
