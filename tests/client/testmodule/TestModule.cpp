// A module library for the tests only: the module "TestModule", which reports
// what it finds of the program on the standard error stream, with a status
// widget and a menu item of the program's "MenuItem" component; and the plain
// component "TestComponent".

#include "TestService.h"

#include "IApplicationContext.h"
#include "Module.h"
#include "core/API.h"
#include "gui/IMenuItem.h"
#include "gui/IQtModuleWindow.h"
#include "gui/IQtStatusWidget.h"
#include "ILayerContext.h"
#include "INavigateContext.h"
#include "workspace/Reader.h"

#include "partloom/Library.h"
#include "plugrack/Module.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <string_view>

namespace {

// Casts across from the module interface to another interface of the same object. The result is
// null if no such module is found or it does not implement the context, so callers have to test
// it.
ku::client::IApplicationContext* appContext()
{
    return dynamic_cast<ku::client::IApplicationContext*>(ku::module::ModuleContext::sGetModule(L"AppModule"));
}

const char* engineState()
{
    return ku::client::Module::getApi() ? "bound" : "absent";
}

// Takes the first QMainWindow among the top-level widgets, or null when there is none, as can be
// the case early or late in the program's life.
QMainWindow* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMainWindow*>(w))
            return m;
    return nullptr;
}

// The menus of the main window that hold an entry with this text, as "Menu/Sub".
QString whereIs(QWidget* menu, const QString& text, const QString& path)
{
    // Depth first, and the first match wins. An entry "Test Item" inside the menu "Test Tools"
    // yields "Test Tools". An entry that sits directly in the bar yields an empty path, the same
    // as no match at all.
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            const QString found = whereIs(a->menu(), text, path.isEmpty() ? a->text() : path + "/" + a->text());
            if (!found.isEmpty())
                return found;
        } else if (a->text() == text) {
            return path;
        }
    }
    return {};
}

// The same walk as whereIs, but it returns the action itself so that it can be triggered. Actions
// that open a submenu are searched and do not count as matches.
QAction* findEntry(QWidget* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (QAction* inner = a->menu() ? findEntry(a->menu(), text) : nullptr)
            return inner;
        if (!a->menu() && a->text() == text)
            return a;
    }
    return nullptr;
}

// The module's widget in the status bar: made once, kept for the life of the library.
class TestStatusWidget : public ku::client::IQtStatusWidget {
public:
    QWidget* getWidget(QWidget* parent) override
    {
        // The QPointer turns null when Qt deletes the label together with its parent, and the next
        // call then makes a new one. While the label lives, the parent argument of later calls is
        // ignored.
        if (!label) {
            label = new QLabel(QStringLiteral("TestModule status"), parent);
            label->setObjectName(QStringLiteral("TestModuleStatus"));
        }
        return label;
    }
    bool isPermanent() override { return true; }
    int getStretch() override { return 0; }
    QPointer<QLabel> label;
};
// A static object, handed out by TestModuleTrait::create, so whoever receives it must not delete
// it. The section handler reads its label to see where the program put it.
TestStatusWidget gStatus;

// Takes the workspace's "test" sections once the module is live.
class TestSectionHandler : public ku::client::workspace::IReader::Handler {
public:
    bool handle(xercesc::DOMNode*& section) override
    {
        if (std::u16string_view(section->getNodeName()) != u"test")
            return false;
        std::fprintf(stderr, "TestModule: section test\n");
        QMainWindow* mw = mainWindow();
        // Counts as placed only if the label exists, is a direct child of the status bar, and the
        // bar itself is not hidden.
        const bool inBar = mw && gStatus.label && gStatus.label->parentWidget() == mw->statusBar() &&
                           !mw->statusBar()->isHidden();
        std::fprintf(stderr, "TestModule: status widget %s\n", inBar ? "in the status bar" : "missing");
        return true;
    }
};

class MenuReporter : public ku::client::gui::IMenuObserver {
public:
    void onMenuEvent(const ku::client::gui::MenuEvent& e) override
    {
        std::fprintf(stderr, "TestModule: menu item \"%ls\" chosen\n", e.item->getText().c_str());
    }
};

class TestModule : public ku::module::IModule {
public:
    bool init(void*) override
    {
        ku::client::IApplicationContext* ctx = appContext();
        std::fprintf(stderr, "TestModule: init; application context %s; engine API %s; own cross-cast %s\n",
                     ctx ? "found" : "absent", engineState(),
                     dynamic_cast<ku::client::IApplicationContext*>(static_cast<ku::module::IModule*>(this)) ? "context"
                                                                                                              : "null");
        // The reader gets the address of a member of this module, so shutdown has to take the
        // handler out again before the module goes away.
        if (ctx && ctx->getWorkspaceReader())
            ctx->getWorkspaceReader()->addHandler(&handler);
        // Once the program has started, before a scripted start leaves.
        QTimer::singleShot(0, qApp, &TestModule::reportOtherModules);
        // A menu item through the program's component, in a menu of its own after View.
        if (auto* info = ku::component::ComponentContext::sGetSingleton()->getRegistry()->find(L"MenuItem"))
            item = static_cast<ku::client::gui::IMenuItem*>(info->create(typeid(ku::client::gui::IMenuItem)));
        // item stays null when the "MenuItem" component is not registered. The pointer from create
        // comes as the type named in the typeid, which is why the cast uses that same interface.
        if (item) {
            item->setText(L"Test Item");
            item->setAccelerator(L"Ctrl+T");
            item->setPath(L"Test Tools[View]");
            item->addObserver(&reporter);
        }
        return true;
    }
    bool shutdown(void*) override
    {
        // The reports come first, while the menu item still exists; only afterwards is it
        // released.
        if (QMainWindow* mw = mainWindow()) {
            std::fprintf(stderr, "TestModule: menu item in \"%s\"\n",
                         whereIs(mw->menuBar(), QStringLiteral("Test Item"), QString()).toLocal8Bit().constData());
            QStringList bars;
            for (QToolBar* bar : mw->findChildren<QToolBar*>()) {
                QStringList tools;
                // An action without a widget of its own in the toolbar gives null and is left out
                // of the list.
                for (QAction* a : bar->actions())
                    if (QWidget* w = bar->widgetForAction(a))
                        tools << w->objectName();
                bars << bar->objectName() + ": " + tools.join(", ");
            }
            std::fprintf(stderr, "TestModule: toolbars %s\n", bars.join("; ").toLocal8Bit().constData());
            // Stands in for a user's click: with the observer still registered, the choice is
            // reported by MenuReporter.
            if (QAction* entry = findEntry(mw->menuBar(), QStringLiteral("Test Item")))
                entry->trigger();
        }
        // What the program's cache page gave the engine from the stored preferences.
        if (ku::ZARN::API* api = ku::client::Module::getApi(); api && api->getCacheContext())
            std::fprintf(stderr, "TestModule: disk cache size %d MB\n", api->getCacheContext()->getDiskCacheSize());
        // The observer is removed before the item is deleted, and the pointer is cleared so that a
        // second shutdown would not delete it again.
        if (item) {
            item->remObserver(&reporter);
            delete item;
            item = nullptr;
        }
        // The context is looked up anew instead of being kept from init, since it may no longer be
        // available by now.
        if (ku::client::IApplicationContext* ctx = appContext(); ctx && ctx->getWorkspaceReader())
            ctx->getWorkspaceReader()->removeHandler(&handler);
        std::fprintf(stderr, "TestModule: shutdown; engine API %s\n", engineState());
        return true;
    }

private:
    // The layer and navigate modules as the program meets them, when the
    // workspace loads them before this one.
    static void reportOtherModules()
    {
        // Runs from the event loop through the zero timer set in init, so after init has returned.
        // It is static and uses no member of the module.
        ku::client::IApplicationContext* ctx = appContext();
        for (const wchar_t* id : {L"LayerWindow", L"NavigateWindow"})
            if (ctx && ctx->findModuleWindow(id))
                std::fprintf(stderr, "TestModule: window %ls %s\n", id,
                             ctx->isModuleWidgetVisible(id) ? "shown" : "hidden");
        using ku::module::ModuleContext;
        if (auto* layers = dynamic_cast<ku::layer::ILayerContext*>(ModuleContext::sGetModule(L"LayerModule"))) {
            std::fprintf(stderr, "TestModule: layer context found; may close %s\n", layers->mayClose() ? "yes" : "no");
            layers->openFile(QStringLiteral("/tmp/none.kml"));
        }
        auto* nav = dynamic_cast<ku::navigate::INavigateContext*>(ModuleContext::sGetModule(L"NavigateModule"));
        if (!nav)
            return;
        // Switches elements 1 and 7 off and reads them back below, next to element 0, which this
        // function leaves alone.
        nav->setElementVisible(1, false);
        nav->setElementVisible(7, false);
        QWidget* panel = ctx && ctx->findModuleWindow(L"NavigateWindow")
                             ? ctx->findModuleWindow(L"NavigateWindow")->getWidget(nullptr)
                             : nullptr;
        // Searches the whole widget tree below the panel by object name; a missing window gives a
        // null panel and is reported as a missing tool.
        QWidget* zoomIn = panel ? panel->findChild<QWidget*>(QStringLiteral("ZoomInTool")) : nullptr;
        std::fprintf(stderr, "TestModule: navigate context found; compass %d, zoom %d, element 7 %d; zoom tool %s\n",
                     nav->isElementVisible(0), nav->isElementVisible(1), nav->isElementVisible(7),
                     zoomIn ? "present" : "missing");
    }

    // The handler and the reporter are members whose addresses are registered elsewhere between
    // init and shutdown, so the module must not be destroyed without a shutdown.
    TestSectionHandler handler;
    // Owned by the module: created in init, deleted in shutdown, null outside that span or when
    // the component was not found.
    ku::client::gui::IMenuItem* item = nullptr;
    MenuReporter reporter;
};

class TestComponent : public ITestService {
public:
    int answer() const override { return 42; }
};

// The module's component is also its status widget (a component named like the module).
struct TestModuleTrait {
    static const wchar_t* name() { return L"TestModule"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info)
    {
        info.addInterface(L"IModule");
        info.addInterface(L"IQtStatusWidget");
    }
    // The result is an untyped pointer, so it has to be converted to exactly the wanted interface
    // before the type is lost. A request for the status widget gets the shared static object, any
    // other request goes to createAs for a TestModule.
    static void* create(const std::type_info& wanted)
    {
        if (wanted == typeid(ku::client::IQtStatusWidget))
            return static_cast<ku::client::IQtStatusWidget*>(&gStatus);
        return ku::component::createAs<TestModule, ku::module::IModule>(wanted);
    }
};

struct TestComponentTrait {
    static const wchar_t* name() { return L"TestComponent"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"ITestService"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<TestComponent, ITestService>(wanted);
    }
};

// The initialiser runs while the library is being loaded, so both components are entered before
// the program can ask the library for them.
const bool registered = [] {
    auto* lib = ku::component::library::getLibrary();
    lib->add(ku::component::ComponentInfo<TestModuleTrait>::instance());
    lib->add(ku::component::ComponentInfo<TestComponentTrait>::instance());
    return true;
}();

}  // namespace

// Stands outside the unnamed namespace, because names in there have internal linkage and could not
// be exported.
PARTLOOM_LIBRARY_EXPORTS()
