/*
 * Exercises an emitter that calls a member function on its registered observers, above all while
 * the list changes during a call. Observers append their id to a shared log, so a string such as
 * "abc" shows who was called and in which order. An emission on the main thread runs at once; one
 * from a worker is queued and delivered when the default PumpedTimerManager is pumped.
 */
#include "kuestd/Emitter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Event {
    int value = 0;
};

struct Observer;
using TestEmitter = ku::estd::Emitter<Observer, Event>;

// An observer that logs its calls and may change the list while it is called.
struct Observer {
    Observer(std::string name, std::vector<std::string>* calls) : id(std::move(name)), log(calls) {}
    std::string id;
    std::vector<std::string>* log;
    // Runs once, after the call has been logged, so the observer's own id comes before whatever
    // the action causes.
    std::function<void()> action;
    bool onMain = false;
    int lastValue = 0;

    void onEvent(const Event& e)
    {
        log->push_back(id);
        onMain = ku::System::isMainThread();
        lastValue = e.value;
        if (action) {
            // Cleared before it runs because the action may emit again and reach this same
            // observer, which would otherwise start it over without end. The local copy keeps the
            // running function alive meanwhile.
            auto a = action;
            action = nullptr; // once
            a();
        }
    }
};

struct Fixture {
    std::vector<std::string> log;
    TestEmitter emitter;
    Observer a{"a", &log}, b{"b", &log}, c{"c", &log}, d{"d", &log};

    // Registration order is call order. d stays out, for the tests that add an observer late.
    void addAll()
    {
        for (Observer* o : {&a, &b, &c})
            ASSERT_TRUE(emitter.add(o));
    }
    std::string calls() const
    {
        std::string s;
        for (const auto& x : log)
            s += x;
        return s;
    }
};

// Fixture is separate from the gtest class so that the table test can build a fresh one for each
// row.
struct EmitterTest : ::testing::Test, Fixture {};

// A second add of the same observer is refused, so it is not called twice. The result of remove
// does not tell whether the observer was registered.
TEST_F(EmitterTest, AddRemoveContainsAndCount)
{
    EXPECT_FALSE(emitter.add(nullptr));
    EXPECT_TRUE(emitter.add(&a));
    EXPECT_FALSE(emitter.add(&a));
    EXPECT_EQ(emitter.size(), 1);
    EXPECT_TRUE(emitter.contains(&a));
    EXPECT_TRUE(emitter.remove(&b)); // never added: still true
    EXPECT_FALSE(emitter.remove(nullptr));
    EXPECT_TRUE(emitter.remove(&a));
    EXPECT_EQ(emitter.size(), 0);
    EXPECT_FALSE(emitter.contains(&a));
}

TEST_F(EmitterTest, ChangesDuringAnEmission)
{
    struct Case {
        const char* what;
        std::function<void(Fixture&)> arrange;
        const char* calls;
        const char* callsAfter; // a second emission
    };
    // In the nested row the outer emission calls a and b, b's action runs a full a, b, c, and then
    // the outer one goes on with c: "ab" + "abc" + "c" gives "ababcc".
    const Case cases[] = {
        {"plain order", [](Fixture&) {}, "abc", "abc"},
        {"first removes itself", [](Fixture& t) { t.a.action = [&t] { t.emitter.remove(&t.a); }; }, "abc", "bc"},
        {"middle removes itself", [](Fixture& t) { t.b.action = [&t] { t.emitter.remove(&t.b); }; }, "abc", "ac"},
        {"last removes itself", [](Fixture& t) { t.c.action = [&t] { t.emitter.remove(&t.c); }; }, "abc", "ab"},
        {"first removes the next", [](Fixture& t) { t.a.action = [&t] { t.emitter.remove(&t.b); }; }, "ac", "ac"},
        {"removes one already called", [](Fixture& t) { t.b.action = [&t] { t.emitter.remove(&t.a); }; }, "abc", "bc"},
        {"added during the emission is called by it",
         [](Fixture& t) { t.b.action = [&t] { t.emitter.add(&t.d); }; }, "abcd", "abcd"},
        {"nested emission runs over the whole list first",
         [](Fixture& t) { t.b.action = [&t] { t.emitter.emit(&Observer::onEvent, Event{2}); }; }, "ababcc", "abc"},
        {"nested emission removes the outer cursor's observer",
         [](Fixture& t) {
             // The inner call of c removes b while the outer emission is still inside b. The outer
             // one must still find its way to c, and the second emission then gives "ac".
             t.b.action = [&t] {
                 t.c.action = [&t] { t.emitter.remove(&t.b); };
                 t.emitter.emit(&Observer::onEvent, Event{2});
             };
         },
         "ababcc", "ac"},
    };
    for (const Case& k : cases) {
        Fixture t;
        t.addAll();
        k.arrange(t);
        t.emitter.emit(&Observer::onEvent, Event{1});
        EXPECT_EQ(t.calls(), k.calls) << k.what;
        t.log.clear();
        // The actions are used up by now, so this shows the list as the first emission left it.
        t.emitter.emit(&Observer::onEvent, Event{1});
        EXPECT_EQ(t.calls(), k.callsAfter) << k.what << " (second emission)";
    }
}

TEST_F(EmitterTest, FromAWorkerItIsDeliveredLaterOnTheMainThread)
{
    addAll();
    std::thread([&] { emitter.emit(&Observer::onEvent, Event{7}); }).join();
    EXPECT_TRUE(log.empty());
    emitter.add(&d); // registered at the moment of delivery
    ku::PumpedTimerManager::defaultManager().pump();
    EXPECT_EQ(calls(), "abcd");
    EXPECT_TRUE(a.onMain);
    // The temporary Event is gone by the time of delivery, so the 7 shows that the queued emission
    // carries its own value.
    EXPECT_EQ(d.lastValue, 7);
}

// The manager is shared by the whole process, so the count is compared with its earlier value and
// not with zero.
TEST_F(EmitterTest, EmptyListPostsNothing)
{
    const int before = ku::PumpedTimerManager::defaultManager().pendingCount();
    std::thread([&] { emitter.emit(&Observer::onEvent, Event{1}); }).join();
    EXPECT_EQ(ku::PumpedTimerManager::defaultManager().pendingCount(), before);
}

TEST(EmitterLifetime, PostedEmissionToADestroyedEmitterIsDropped)
{
    std::vector<std::string> log;
    Observer a{"a", &log};
    auto emitter = std::make_unique<TestEmitter>();
    emitter->add(&a);
    std::thread([&] { emitter->emit(&Observer::onEvent, Event{1}); }).join();
    // The queued entry now outlives its emitter, while a is still alive and would log a call if
    // one came.
    emitter.reset();
    ku::PumpedTimerManager::defaultManager().pump(); // must not touch the freed emitter
    EXPECT_TRUE(log.empty());
}

// An observer destroys the emitter while it is called (its owner's last
// release): the emission ends there, also when it was nested in another one.
TEST(EmitterLifetime, AnObserverMayDestroyTheEmitterWhileItEmits)
{
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "plain");
        std::vector<std::string> log;
        Observer a{"a", &log}, b{"b", &log}, c{"c", &log};
        auto* emitter = new TestEmitter;
        for (Observer* o : {&a, &b, &c})
            emitter->add(o);
        // c is in neither expected log: after the delete, the inner emission and the outer one it
        // returns to must both stop without touching the list.
        b.action = [&] { delete emitter; };
        if (nested)
            a.action = [&] { emitter->emit(&Observer::onEvent, Event{2}); };
        emitter->emit(&Observer::onEvent, Event{1});
        // Nested: a, then the inner emission a (no action left), b (deletes).
        EXPECT_EQ(log, nested ? (std::vector<std::string>{"a", "a", "b"}) : (std::vector<std::string>{"a", "b"}));
    }
}

} // namespace
