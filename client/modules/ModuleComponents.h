#pragma once

// A module library's two components, its module and its window, registered
// with the library under the names the workspace file gives them. Names
// holds them: static constexpr const wchar_t* module, window.
#include "gui/IQtModuleWindow.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"

#include <typeinfo>

namespace ku::client {

template <class Names, class Module, class Window>
struct ModuleComponents {
    struct ModuleTrait {
        static const wchar_t* name() { return Names::module; }
        static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IModule"); }
        static void* create(const std::type_info& wanted)
        {
            return ku::component::createAs<Module, ku::module::IModule>(wanted);
        }
    };
    struct WindowTrait {
        static const wchar_t* name() { return Names::window; }
        static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IQtModuleWindow"); }
        static void* create(const std::type_info& wanted)
        {
            return ku::component::createAs<Window, IQtModuleWindow>(wanted);
        }
    };
    static bool add()
    {
        auto* lib = ku::component::library::getLibrary();
        lib->add(ku::component::ComponentInfo<ModuleTrait>::instance());
        lib->add(ku::component::ComponentInfo<WindowTrait>::instance());
        return true;
    }
};

} // namespace ku::client
