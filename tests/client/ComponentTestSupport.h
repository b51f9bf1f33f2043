/*
 * Offers test components to the component registry and lets a test see what was done with them.
 * offerTestComponents adds one ComponentInfo per trait to this program's library; a trait's create
 * then builds the object, stores it in made<I>() and returns a plain pointer to it. Tools and
 * panels write their calls to gCalls, while status widgets count the labels they make. A test
 * reaches the newest object through lastMade<I>(). The log and the lists last as long as the
 * process and nothing here empties them, so entries carry over from one test to the next.
 */
#pragma once

// Tools, preference panels and status widgets made in the test program and
// offered as components of its own library, each recording what the window
// framework asks of it.
#include "gui/IQtPreferencePanel.h"
#include "gui/IQtStatusWidget.h"
#include "gui/IQtToolWidget.h"

#include "partloom/Library.h"

#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace comptest {

// "<name>.<operation>" in call order.
inline std::vector<std::string> gCalls;

inline std::string narrow(const wchar_t* w)
{
    return QString::fromWCharArray(w).toStdString();
}

// A tool making one button as a child of the toolbar, without placing it.
class TestTool : public ku::client::IQtToolWidget {
public:
    // Keeps the pointer, not a copy, so the text must outlive the tool; the constants below do.
    explicit TestTool(const wchar_t* name) : name(name) {}
    QWidget* createWidget(QWidget* parent) override
    {
        gCalls.push_back(narrow(name) + ".createWidget");
        // The parent owns the button. With a null result, the object name is the way to find it
        // again.
        auto* b = new QToolButton(parent);
        b->setObjectName(QString::fromWCharArray(name));
        b->setText(b->objectName());
        return nullptr; // the result is not used
    }
    const wchar_t* name;
};

class TestPanel : public ku::client::IQtPreferencePanel {
public:
    TestPanel(const wchar_t* name, bool blank) : name(name), blank(blank) {}
    QWidget* createWidget(QWidget* parent) override
    {
        log("createWidget");
        // A blank panel gives neither a widget nor a title, yet both calls are logged.
        if (blank)
            return nullptr;
        widget = new QLabel(QString::fromWCharArray(name), parent);
        widget->setObjectName(QString::fromWCharArray(name));
        return widget;
    }
    const wchar_t* getTitle() override
    {
        log("getTitle");
        return blank ? nullptr : name;
    }
    void cancel() override { log("cancel"); }
    void resetToDefaults() override { log("resetToDefaults"); }
    void load(QSettings& s) override { log("load", &s); }
    void save(QSettings& s) override { log("save", &s); }
    void apply(QSettings& s) override { log("apply", &s); }
    void accept(QSettings& s) override { log("accept", &s); }

    // Calls without settings leave lastSettings as it was, so it shows the object passed most
    // recently, not necessarily in the last call.
    void log(const char* op, QSettings* s = nullptr)
    {
        gCalls.push_back(narrow(name) + "." + op);
        if (s)
            lastSettings = s;
    }
    const wchar_t* name;
    bool blank;
    // Turns null by itself when the parent deletes the label, so a test can check for that without
    // touching freed memory.
    QPointer<QLabel> widget;
    QSettings* lastSettings = nullptr;
};

class TestStatus : public ku::client::IQtStatusWidget {
public:
    TestStatus(const wchar_t* name, bool permanent) : name(name), permanent(permanent) {}
    QWidget* getWidget(QWidget* parent) override
    {
        // Repeated calls return the same label. If its parent has deleted it, widget is null
        // again, a new label is made and the count goes up.
        if (!widget) {
            ++made;
            widget = new QLabel(QString::fromWCharArray(name), parent);
            widget->setObjectName(QString::fromWCharArray(name));
        }
        return widget;
    }
    bool isPermanent() override { return permanent; }
    int getStretch() override { return permanent ? 0 : 2; }
    const wchar_t* name;
    bool permanent;
    int made = 0;
    QPointer<QLabel> widget;
};

// What a component made, kept by the test library as a module library keeps its own.
template <class I>
std::vector<std::unique_ptr<I>>& made()
{
    // There is one list per interface, shared by all its traits. The objects are held by
    // unique_ptr, so pointers given out earlier stay valid when the vector grows.
    static std::vector<std::unique_ptr<I>> all;
    return all;
}

// Null until something was made for this interface; otherwise the newest object, whichever trait
// made it.
template <class I>
I* lastMade()
{
    return made<I>().empty() ? nullptr : made<I>().back().get();
}

// Named arrays with static storage, because a string literal cannot be a template argument. Each
// array gives a trait type of its own, so ToolTrait<kToolA> and ToolTrait<kToolB> are different
// components.
inline constexpr wchar_t kToolA[] = L"TestToolA";
inline constexpr wchar_t kToolB[] = L"TestToolB";
inline constexpr wchar_t kPanelOne[] = L"PanelOne";
inline constexpr wchar_t kPanelTwo[] = L"PanelTwo";
inline constexpr wchar_t kPanelThree[] = L"PanelThree";
inline constexpr wchar_t kBlankPanel[] = L"BlankPanel";
inline constexpr wchar_t kStatusLeft[] = L"StatusModuleLeft";
inline constexpr wchar_t kStatusRight[] = L"StatusModuleRight";

template <const wchar_t* Name>
struct ToolTrait {
    static const wchar_t* name() { return Name; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtToolWidget"); }
    static void* create(const std::type_info& wanted)
    {
        // Other interfaces are refused before anything is built, so a refused request leaves no
        // object in the list.
        if (wanted != typeid(ku::client::IQtToolWidget))
            return nullptr;
        made<ku::client::IQtToolWidget>().push_back(std::make_unique<TestTool>(Name));
        // lastMade returns the interface type, so the void pointer holds the address of the
        // interface part, which is what a cast back to IQtToolWidget needs.
        return lastMade<ku::client::IQtToolWidget>();
    }
};

// Blank is passed on to TestPanel; only kBlankPanel is offered with it set.
template <const wchar_t* Name, bool Blank = false>
struct PanelTrait {
    static const wchar_t* name() { return Name; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtPreferencePanel"); }
    static void* create(const std::type_info& wanted)
    {
        if (wanted != typeid(ku::client::IQtPreferencePanel))
            return nullptr;
        made<ku::client::IQtPreferencePanel>().push_back(std::make_unique<TestPanel>(Name, Blank));
        return lastMade<ku::client::IQtPreferencePanel>();
    }
};

// Permanent decides both answers of TestStatus: the right one reports permanent with stretch 0,
// the left one not permanent with stretch 2.
template <const wchar_t* Name, bool Permanent>
struct StatusTrait {
    static const wchar_t* name() { return Name; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtStatusWidget"); }
    static void* create(const std::type_info& wanted)
    {
        if (wanted != typeid(ku::client::IQtStatusWidget))
            return nullptr;
        made<ku::client::IQtStatusWidget>().push_back(std::make_unique<TestStatus>(Name, Permanent));
        return lastMade<ku::client::IQtStatusWidget>();
    }
};

inline void offerTestComponents()
{
    // The static runs its initialiser once, even with several threads, so every test can call this
    // function without adding the components twice.
    static const bool done = [] {
        auto* lib = ku::component::library::getLibrary();
        lib->add(ku::component::ComponentInfo<ToolTrait<kToolA>>::instance());
        lib->add(ku::component::ComponentInfo<ToolTrait<kToolB>>::instance());
        lib->add(ku::component::ComponentInfo<PanelTrait<kPanelOne>>::instance());
        lib->add(ku::component::ComponentInfo<PanelTrait<kPanelTwo>>::instance());
        lib->add(ku::component::ComponentInfo<PanelTrait<kPanelThree>>::instance());
        lib->add(ku::component::ComponentInfo<PanelTrait<kBlankPanel, true>>::instance());
        lib->add(ku::component::ComponentInfo<StatusTrait<kStatusLeft, false>>::instance());
        lib->add(ku::component::ComponentInfo<StatusTrait<kStatusRight, true>>::instance());
        ku::component::ComponentContext::sGetSingleton()->getRegistry()->addLibrary(lib);
        return true;
    }();
    (void)done;
}

}  // namespace comptest
