// The program is a component library too: "MenuItem" and "AppModule",
// registered in this order while the program starts (one file, so the order
// holds), then the program's tools and preference panels, and the two
// exports through which the component framework opens it.

#include "Module.h"
#include "components/CachePreferences.h"
#include "components/ViewPreferences.h"
#include "components/ViewTools.h"
#include "gui/QtMenuItem.h"

#include "partloom/Library.h"

#include <memory>
#include <vector>

namespace ku::client {

struct ModuleInfoTrait {
    static const wchar_t* name() { return L"AppModule"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info)
    {
        info.addInterface(L"IApplicationContext");
        info.addInterface(L"IModule");
    }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<Module, IApplicationContext, ku::module::IModule>(wanted);
    }
};

namespace gui {
// Whoever creates an item owns it and deletes it through IMenuItem.
struct MenuItemInfoTrait {
    static const wchar_t* name() { return L"MenuItem"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IMenuItem"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<QtMenuItem, IMenuItem>(wanted);
    }
};
}  // namespace gui

// Tools and panels belong to the library that made them: the program keeps
// what it made until it ends (their widgets go with their windows before).
template <const wchar_t* Name, class T, class Interface, const wchar_t* InterfaceName>
struct OwnedComponentTrait {
    static const wchar_t* name() { return Name; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(InterfaceName); }
    static void* create(const std::type_info& wanted)
    {
        if (wanted != typeid(Interface))
            return nullptr;
        static std::vector<std::unique_ptr<Interface>> made;
        made.push_back(std::make_unique<T>());
        return made.back().get();
    }
};

namespace {
constexpr wchar_t kToolInterface[] = L"IQtToolWidget";
constexpr wchar_t kPanelInterface[] = L"IQtPreferencePanel";
constexpr wchar_t kZoomIn[] = L"ZoomInTool";
constexpr wchar_t kZoomOut[] = L"ZoomOutTool";
constexpr wchar_t kViewPreferences[] = L"ViewPreferences";
constexpr wchar_t kCachePreferences[] = L"CachePreferences";

const bool registered = [] {
    auto* lib = ku::component::library::getLibrary();
    lib->add(ku::component::ComponentInfo<gui::MenuItemInfoTrait>::instance());
    lib->add(ku::component::ComponentInfo<ModuleInfoTrait>::instance());
    using namespace ku::client::components;
    lib->add(ku::component::ComponentInfo<OwnedComponentTrait<kZoomIn, ZoomInTool, IQtToolWidget, kToolInterface>>::instance());
    lib->add(ku::component::ComponentInfo<OwnedComponentTrait<kZoomOut, ZoomOutTool, IQtToolWidget, kToolInterface>>::instance());
    lib->add(ku::component::ComponentInfo<
             OwnedComponentTrait<kViewPreferences, ViewPreferences, IQtPreferencePanel, kPanelInterface>>::instance());
    lib->add(ku::component::ComponentInfo<
             OwnedComponentTrait<kCachePreferences, CachePreferences, IQtPreferencePanel, kPanelInterface>>::instance());
    return true;
}();
}  // namespace

}  // namespace ku::client

PARTLOOM_LIBRARY_EXPORTS()
