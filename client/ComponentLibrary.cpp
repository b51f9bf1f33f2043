// The program is a component library too: "MenuItem" and "AppModule",
// registered in this order while the program starts (one file, so the order
// holds), and the two exports through which the component framework opens it.

#include "Module.h"
#include "gui/IMenuItem.h"

#include "partloom/Library.h"

#include <cstdio>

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
// Menu items come with the window framework.
struct MenuItemInfoTrait {
    static const wchar_t* name() { return L"MenuItem"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IMenuItem"); }
    static void* create(const std::type_info& wanted)
    {
        if (wanted == typeid(IMenuItem))
            std::fprintf(stderr, "Solvane: MenuItem: not available yet\n");
        return nullptr;
    }
};
}  // namespace gui

namespace {
const bool registered = [] {
    auto* lib = ku::component::library::getLibrary();
    lib->add(ku::component::ComponentInfo<gui::MenuItemInfoTrait>::instance());
    lib->add(ku::component::ComponentInfo<ModuleInfoTrait>::instance());
    return true;
}();
}  // namespace

}  // namespace ku::client

PARTLOOM_LIBRARY_EXPORTS()
