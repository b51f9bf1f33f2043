/*
 * Supplies made-up windows and a made-up module record to the window tests. offerTestWindows puts
 * one component per trait into the program's own library and registers that library; a FakeRecord
 * then lists component names for the window registry to look up. When a component is created, its
 * trait builds the object, and a TestWindow makes its label only at the first getWidget call. The
 * names in a FakeRecord are free text, so a test must call offerTestWindows for them to lead
 * anywhere.
 */
#pragma once

// Module windows made in the test program itself, offered as components of
// its own component library, and a module record that names them, so the
// window framework is driven as a loaded module library drives it.
#include "gui/IQtModuleWindow.h"

#include "partloom/Library.h"
#include "plugrack/Module.h"

#include <QLabel>
#include <QPointer>

#include <string>
#include <vector>

namespace guitest {

inline int gWindowsAlive = 0;

class TestWindow : public ku::client::IQtModuleWindow {
public:
    explicit TestWindow(const wchar_t* name) : name(QString::fromWCharArray(name)) { ++gWindowsAlive; }
    ~TestWindow() override
    {
        --gWindowsAlive;
        // A Qt parent may have deleted the label already; the QPointer then reads null, and
        // deleting null does nothing, so the label is not freed twice.
        delete widget.data();
    }
    QWidget* getWidget(QWidget* parent) override
    {
        // The parent counts only while no label exists. Later calls return the same one, so
        // getWidget(nullptr) finds a window that is already placed without moving it.
        if (!widget) {
            widget = new QLabel(name, parent);
            widget->setObjectName(name);
        }
        return widget;
    }
    QString name;
    QPointer<QWidget> widget;
};

struct INotAWindow {
    virtual ~INotAWindow() = default;
};
struct NotAWindow : INotAWindow {};

// The name is a template argument, so each window has a trait type, and with it a ComponentInfo
// type, of its own.
template <const wchar_t* Name>
struct WindowTrait {
    static const wchar_t* name() { return Name; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtModuleWindow"); }
    static void* create(const std::type_info& wanted)
    {
        // The result travels as void*, so it is cast to the requested interface first. Any other
        // requested type gets null and no window is built.
        return wanted == typeid(ku::client::IQtModuleWindow)
                   ? static_cast<ku::client::IQtModuleWindow*>(new TestWindow(Name))
                   : nullptr;
    }
};

inline constexpr wchar_t kRender[] = L"RenderWindow";
inline constexpr wchar_t kLayer[] = L"LayerWindow";
inline constexpr wchar_t kNavigate[] = L"NavigateWindow";
inline constexpr wchar_t kLower[] = L"aLowerWindow";

struct NotAWindowTrait {
    static const wchar_t* name() { return L"NotAWindow"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"INotAWindow"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<NotAWindow, INotAWindow>(wanted);
    }
};

// The test program's component library, added once to the component registry.
inline void offerTestWindows()
{
    // The static's initializer runs once per process, however many fixtures call this function, so
    // no component is added twice.
    static const bool done = [] {
        auto* lib = ku::component::library::getLibrary();
        lib->add(ku::component::ComponentInfo<WindowTrait<kRender>>::instance());
        lib->add(ku::component::ComponentInfo<WindowTrait<kLayer>>::instance());
        lib->add(ku::component::ComponentInfo<WindowTrait<kNavigate>>::instance());
        lib->add(ku::component::ComponentInfo<WindowTrait<kLower>>::instance());
        lib->add(ku::component::ComponentInfo<NotAWindowTrait>::instance());
        ku::component::ComponentContext::sGetSingleton()->getRegistry()->addLibrary(lib);
        return true;
    }();
    (void)done;
}

class FakeDescription : public ku::module::IModuleDescription {
public:
    explicit FakeDescription(std::vector<std::wstring> n) : names(std::move(n)) {}
    const wchar_t* getComponentName(int i) const override
    {
        // An index outside the list, negative ones included, gives null. The text belongs to names
        // and is valid only while that vector is unchanged.
        return i >= 0 && i < getComponentCount() ? names[static_cast<size_t>(i)].c_str() : nullptr;
    }
    int getComponentCount() const override { return static_cast<int>(names.size()); }
    const wchar_t* getName() const override { return L"FakeModule"; }
    std::vector<std::wstring> names;
};

class FakeRecord : public ku::module::IModuleRecord {
public:
    explicit FakeRecord(std::vector<std::wstring> names) : description(std::move(names)) {}
    ku::module::IModule* getModule() const override { return nullptr; }
    const ku::module::IModuleDescription* getDescription() const override { return &description; }
    ku::module::ModuleEvent event() { return {nullptr, this}; }
    FakeDescription description;
};

}  // namespace guitest
