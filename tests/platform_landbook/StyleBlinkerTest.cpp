// The style blinker's observers: told once each per blink, in the order
// they attached, and free to detach themselves or others while told.
#include "landbook/StyleBlinker.h"

#include <gtest/gtest.h>

#include <string>

using ku::landbook::StyleBlinker;

namespace {

struct Watcher : StyleBlinker::BlinkObserver {
    std::string* log = nullptr;
    char name = '?';
    Watcher* detachOnBlink = nullptr;
    void onBlink() override
    {
        *log += name;
        if (detachOnBlink)
            StyleBlinker::detach(detachOnBlink);
    }
};

} // namespace

TEST(StyleBlinker, EachAttachedObserverIsToldOncePerBlinkInOrder)
{
    std::string log;
    Watcher a, b, c;
    a.log = b.log = c.log = &log;
    a.name = 'a', b.name = 'b', c.name = 'c';
    StyleBlinker::attach(&a);
    StyleBlinker::attach(&b);
    StyleBlinker::attach(&a); // twice: told once
    StyleBlinker::attach(&c);
    StyleBlinker::attach(nullptr);
    StyleBlinker::blink();
    EXPECT_EQ(log, "abc");

    // b takes c off the list while told; a itself goes when told next.
    b.detachOnBlink = &c;
    a.detachOnBlink = &a;
    log.clear();
    StyleBlinker::blink();
    EXPECT_EQ(log, "ab");
    EXPECT_FALSE(StyleBlinker::isAttached(&a));
    EXPECT_TRUE(StyleBlinker::isAttached(&b));
    EXPECT_FALSE(StyleBlinker::isAttached(&c));

    StyleBlinker::detach(&c); // not attached: nothing
    StyleBlinker::detach(&b);
    log.clear();
    StyleBlinker::blink();
    EXPECT_EQ(log, "");
}
