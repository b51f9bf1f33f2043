/*
 * Keeps one process-wide list of blink observers and calls them one after another when a blink is
 * due. The four methods share that list under one mutex, but blink releases it around each
 * callback, so a callback may attach or detach. The list holds plain pointers and owns nothing, so
 * an observer has to detach before it is destroyed.
 */
#include "landbook/StyleBlinker.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ku::landbook {

namespace {
std::mutex gLock;
std::vector<StyleBlinker::BlinkObserver*>& sObservers()
{
    static std::vector<StyleBlinker::BlinkObserver*> list;
    return list;
}
} // namespace

void StyleBlinker::attach(BlinkObserver* o)
{
    std::lock_guard<std::mutex> g(gLock);
    auto& list = sObservers();
    if (o && std::find(list.begin(), list.end(), o) == list.end())
        list.push_back(o);
}

void StyleBlinker::detach(BlinkObserver* o)
{
    std::lock_guard<std::mutex> g(gLock);
    auto& list = sObservers();
    list.erase(std::remove(list.begin(), list.end(), o), list.end());
}

bool StyleBlinker::isAttached(BlinkObserver* o)
{
    std::lock_guard<std::mutex> g(gLock);
    auto& list = sObservers();
    return std::find(list.begin(), list.end(), o) != list.end();
}

void StyleBlinker::blink()
{
    // The list is searched afresh in each round, so an observer attached by a callback is still
    // told in this same blink.
    std::vector<BlinkObserver*> told;
    for (;;) {
        BlinkObserver* next = nullptr;
        {
            // The next one not yet told that is still attached: each is
            // called without the lock, so it may detach itself or others.
            std::lock_guard<std::mutex> g(gLock);
            for (BlinkObserver* o : sObservers())
                if (std::find(told.begin(), told.end(), o) == told.end()) {
                    next = o;
                    break;
                }
        }
        if (!next)
            return;
        told.push_back(next);
        next->onBlink();
    }
}

} // namespace ku::landbook
