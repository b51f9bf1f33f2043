/*
 * Drives menu items through a real main window's menu bar and compares the bar, the menus and the
 * observers' records with what each path, flag or call should leave behind. The fixture hands the
 * window's bar to the shared QtMenuContext, and an item finds its place there when its path is
 * set, so the context must have the bar before that. Destroying an item takes its entry out again,
 * which lets a test compare the bar with the titles saved at set-up. The later tests choose an
 * entry or call notify, from the main thread and from a worker whose notification waits for the
 * event loop.
 */
#include "MainThreadDispatch.h"
#include "gui/GuiContext.h"
#include "gui/MainWindow.h"
#include "gui/QtMenuItem.h"

#include "bedrock/System.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace ku::client::gui;

namespace {

// Separators come out as "-" and titles keep their "&", so a whole menu can be compared as one
// list, with order and separators included.
QStringList texts(QWidget* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The title must match exactly, "&" included: the window's own menu is "&File", while one made
// from a path is plain "Tools".
QMenu* topMenu(QMenuBar* bar, const QString& title)
{
    for (QAction* a : bar->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

// Records a call before running `then`, so a hook that detaches observers or notifies again finds
// this call already counted.
struct Observer : IMenuObserver {
    void onMenuEvent(const MenuEvent& e) override
    {
        ++calls;
        last = e.item;
        onMain = ku::System::isMainThread();
        if (then)
            then(e);
    }
    int calls = 0;
    IMenuItem* last = nullptr;
    bool onMain = false;
    std::function<void(const MenuEvent&)> then;
};

class MenuItemTest : public ::testing::Test {
protected:
    // The bar belongs to the window, and the context is shared by all tests. The titles are saved
    // before any item exists, so they are what the bar must return to.
    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        bar = window->menuBar();
        QtMenuContext::instance()->setMenuBar(bar);
        original = texts(bar);
    }
    void TearDown() override
    {
        // The context lets go of the bar before the window destroys it; in the other order it
        // would be left pointing at a dead menu bar.
        QtMenuContext::instance()->setMenuBar(nullptr);
        window.reset();
    }
    // The path is set last because that is what inserts the entry: text and separators are then in
    // place from the first insertion.
    std::unique_ptr<QtMenuItem> item(const wchar_t* text, const wchar_t* path, int separators = 0)
    {
        auto i = std::make_unique<QtMenuItem>();
        i->setText(text);
        i->setSeparators(separators);
        i->setPath(path);
        return i;
    }
    std::unique_ptr<MainWindow> window;
    QMenuBar* bar = nullptr;
    QStringList original;
};

TEST_F(MenuItemTest, PathsFindOrMakeTheirMenuAndPlaceTheEntry)
{
    ASSERT_EQ(original, (QStringList{"&File", "&Edit", "&View", "&Help"}));
    // A plain path puts the entry at the top of its menu, and a bracketed name puts it behind the
    // entry named. An unknown name sends an entry to the end, but a new menu to the place before
    // "&Help", as "Tools[Y]" shows. Part of a title is enough to find a menu: "Vie" lands in
    // "&View" and makes no new one.
    struct Case {
        const wchar_t* path;
        QStringList bar;  // the menu bar with the item in
        const char* menu; // the menu holding it
        int index;        // where in that menu; -1 the end
    } cases[] = {
        {L"File", original, "&File", 0},
        {L"File/[Print]", original, "&File", 1},
        {L"File/[Nothing]", original, "&File", -1},
        {L"/File//", original, "&File", 0},
        {L"Tools", {"Tools", "&File", "&Edit", "&View", "&Help"}, "Tools", 0},
        {L"Tools[View]/[X]", {"&File", "&Edit", "&View", "Tools", "&Help"}, "Tools", -1},
        {L"Tools[Y]", {"&File", "&Edit", "&View", "Tools", "&Help"}, "Tools", -1},
        {L"[Edit]Tools", {"&File", "&Edit", "Tools", "&View", "&Help"}, "Tools", 0},
        {L"Vie", original, "&View", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.path).toStdString());
        auto i = item(L"Entry", c.path);
        EXPECT_EQ(texts(bar), c.bar);
        QMenu* m = topMenu(bar, QString::fromLatin1(c.menu));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(i->getMenu(), m);
        const QList<QAction*> entries = m->actions();
        // Turns -1 into the last position: in a menu of 7 entries it becomes 6.
        const int at = c.index < 0 ? static_cast<int>(entries.size()) - 1 : c.index;
        ASSERT_LT(at, entries.size());
        EXPECT_EQ(entries[at], i->getEntry());
        EXPECT_EQ(i->getEntry()->text(), QStringLiteral("Entry"));
        // The item must go within the round, as the next case expects the bar without it.
        i.reset();
        // The item's entry goes, and so does a menu it made.
        EXPECT_EQ(texts(bar), original);
    }
    // An unclosed bracket: the rest of the path is the reference.
    const auto segments = QtMenuItem::parsePath(L"File/Recent[Open/x");
    // The slash after the open bracket no longer separates: "File/Recent[Open/x" gives "File" and
    // "Recent", not a third segment "x".
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].name, L"Recent");
    EXPECT_EQ(segments[1].reference, L"Open/x");
    EXPECT_TRUE(QtMenuItem::parsePath(L"//").empty());
    const auto refOnly = QtMenuItem::parsePath(L"[a]/File");
    ASSERT_EQ(refOnly.size(), 1u); // a reference before an empty name carries over
    EXPECT_EQ(refOnly[0].reference, L"a");
}

TEST_F(MenuItemTest, NestedMenusGoWhenTheirLastItemGoesAndLaterItemsStandAbove)
{
    // Both items share one made menu. Each goes in at the top, so the second stands above the
    // first. Deep must outlive the first item's removal, and the second's takes Deep and then the
    // emptied Tools with it.
    auto a = item(L"First", L"Tools/Deep");
    auto b = item(L"Second", L"Tools/Deep");
    QMenu* tools = topMenu(bar, QStringLiteral("Tools"));
    ASSERT_NE(tools, nullptr);
    QMenu* deep = tools->actions().value(0)->menu();
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(texts(deep), (QStringList{"Second", "First"}));
    a.reset();
    EXPECT_EQ(texts(deep), (QStringList{"Second"}));
    b.reset();
    EXPECT_EQ(texts(bar), original);
    // Menus of the window itself stay when an item leaves them.
    auto c = item(L"Only", L"Help/Sub");
    c.reset();
    // Sub was made for the item and is gone again, which leaves Help with its own six entries.
    EXPECT_EQ(texts(window->helpMenu).size(), 6);
}

TEST_F(MenuItemTest, SeparatorsComeAndGoWithTheItem)
{
    QMenu* file = window->fileMenu;
    const QStringList before = texts(file);
    auto i = item(L"Mid", L"File/[Save]", IMenuItem::SeparatorBefore | IMenuItem::SeparatorAfter);
    // The list is built by position: the entry follows the one at index 1, so separator, entry and
    // separator take 2, 3 and 4, and what stood at 2 moves to 5.
    QStringList expected = before;
    expected.insert(2, "-");
    expected.insert(3, "Mid");
    expected.insert(4, "-");
    EXPECT_EQ(texts(file), expected);
    // Same flags: nothing happens; new flags: inserted again with the same id.
    const int id = i->getMenuId();
    i->setSeparators(IMenuItem::SeparatorBefore | IMenuItem::SeparatorAfter);
    EXPECT_EQ(texts(file), expected);
    i->setSeparators(IMenuItem::SeparatorAfter);
    EXPECT_EQ(i->getMenuId(), id);
    // Without the leading separator the entry moves from 3 to 2 and its trailing separator to 3.
    expected.removeAt(2);
    EXPECT_EQ(texts(file), expected);
    // Setting a path inserts afresh even when it is the same path, and unlike a change of
    // separators it gives a new, higher id.
    i->setPath(L"File/[Save]");
    EXPECT_GT(i->getMenuId(), id);
    i.reset();
    EXPECT_EQ(texts(file), before);

    // With an unknown reference the separator goes to the end together with the entry, between it
    // and the old last one.
    auto end = item(L"Last", L"File/[Nowhere]", IMenuItem::SeparatorBefore);
    QStringList appended = before;
    appended << "-" << "Last";
    EXPECT_EQ(texts(file), appended);
    end.reset();
    EXPECT_EQ(texts(file), before);
}

TEST_F(MenuItemTest, TextAcceleratorAndEnablingFollowTheEntry)
{
    // Text and accelerator are kept by the item and reach the entry once a path creates it. The
    // enabled state lives in the entry alone, so without one the item reports false.
    QtMenuItem i;
    EXPECT_TRUE(i.setText(L"Früh"));
    EXPECT_TRUE(i.setAccelerator(L"Ctrl+K"));
    EXPECT_TRUE(i.setEnabled(false)); // in no menu: nothing remembered
    EXPECT_FALSE(i.isEnabled());
    i.setPath(L"Edit");
    ASSERT_NE(i.getEntry(), nullptr);
    EXPECT_TRUE(i.isEnabled());
    EXPECT_EQ(i.getEntry()->text(), QStringLiteral("Früh"));
    EXPECT_EQ(i.getEntry()->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
    i.setText(L"Later");
    i.setAccelerator(L"Alt+F9");
    EXPECT_EQ(i.getEntry()->text(), QStringLiteral("Later"));
    EXPECT_EQ(i.getEntry()->shortcut(), QKeySequence(QStringLiteral("Alt+F9")));
    EXPECT_EQ(i.getText(), L"Later");
    EXPECT_EQ(i.getAccelerator(), L"Alt+F9");
    i.setEnabled(false);
    EXPECT_FALSE(i.isEnabled());
    EXPECT_FALSE(i.getEntry()->isEnabled());
    i.setSeparators(IMenuItem::SeparatorBefore); // a fresh entry is enabled again
    EXPECT_TRUE(i.isEnabled());
    EXPECT_STREQ(i.metaObject()->className(), "ku::client::gui::QtMenuItem");

    // Without a menu bar nothing is inserted, until a later path.
    QtMenuContext::instance()->setMenuBar(nullptr);
    QtMenuItem early;
    early.setPath(L"File");
    EXPECT_EQ(early.getMenu(), nullptr);
    QtMenuContext::instance()->setMenuBar(bar);
    early.setPath(L"File");
    EXPECT_EQ(early.getMenu(), window->fileMenu);
}

TEST_F(MenuItemTest, ChoosingTheEntryTellsEveryObserverOnceInOrder)
{
    auto i = item(L"Run", L"View");
    Observer first, second, third;
    EXPECT_FALSE(i->addObserver(nullptr));
    // Null is refused here, while removing an observer that is not attached succeeds, as shown
    // further down.
    EXPECT_FALSE(i->remObserver(nullptr));
    EXPECT_TRUE(i->addObserver(&first));
    EXPECT_FALSE(i->addObserver(&first));
    EXPECT_TRUE(i->addObserver(&second));
    EXPECT_TRUE(i->addObserver(&third));
    EXPECT_TRUE(i->hasObserver(&second));
    std::vector<Observer*> order;
    // Each hook needs its own copy of `o`, since the loop variable is gone when the entry is
    // triggered; `order` is shared by reference.
    for (Observer* o : {&first, &second, &third})
        o->then = [&order, o](const MenuEvent&) { order.push_back(o); };
    i->getEntry()->trigger();
    EXPECT_EQ(order, (std::vector<Observer*>{&first, &second, &third}));
    EXPECT_EQ(first.last, i.get());
    EXPECT_TRUE(first.onMain);

    // The first detaches itself, the second detaches the third: the second still runs, the third not.
    first.then = [&](const MenuEvent& e) { e.item->remObserver(&first); };
    second.then = [&](const MenuEvent& e) { e.item->remObserver(&third); };
    // Its old hook would still write to `order`; the count alone must show that the third was
    // skipped.
    third.then = nullptr;
    i->notify();
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(third.calls, 1);
    i->notify();
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 3);
    EXPECT_TRUE(i->remObserver(&third)); // not attached: still true

    // A nested emission runs fully inside the outer one, which then goes on.
    Observer late;
    bool nested = false;
    // The flag stops the recursion: without it each call would notify again without end.
    second.then = [&](const MenuEvent& e) {
        if (nested)
            return;
        nested = true;
        e.item->addObserver(&late); // attached during an emission: called by it
        e.item->notify();
    };
    i->notify();
    // Second stood at 3: the outer emission makes it 4 and the nested one 5. Late is called once
    // by the nested emission and once more when the outer one goes on, which gives 2.
    EXPECT_EQ(second.calls, 5);
    EXPECT_EQ(late.calls, 2);
}

TEST_F(MenuItemTest, AWorkerThreadsNotificationRunsLaterOnTheMainThread)
{
    // The dispatcher has to exist before the worker notifies, since it carries the call over to
    // the main thread.
    ku::client::MainThreadDispatch dispatch;
    auto i = item(L"Async", L"File");
    Observer o;
    i->addObserver(&o);
    std::thread worker([&] { i->notify(); });
    // Joining first makes the plain counter safe to read here, and shows that the call was not
    // made on the worker.
    worker.join();
    EXPECT_EQ(o.calls, 0); // posted, not run
    QElapsedTimer t;
    t.start();
    // The posted call needs a running event loop. The five seconds keep a lost notification from
    // hanging the test.
    while (o.calls == 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.onMain);

    // An item gone before its posted notification ran: nobody is called.
    auto gone = item(L"Gone", L"File");
    Observer never;
    gone->addObserver(&never);
    std::thread late([&] { gone->notify(); });
    late.join();
    gone.reset();
    // An absence cannot be waited for, so a few rounds of events give the posted notification its
    // chance to run.
    for (int k = 0; k < 10; ++k)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(never.calls, 0);
    dispatch.closeDispatch();
}

}  // namespace
