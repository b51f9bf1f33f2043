#pragma once

// The library object of one component library and the descriptions of its
// components. Compiled into each component library with hidden visibility, so
// every library keeps its own sLibrary even where symbols would interpose.

#include "partloom/Component.h"

#include <algorithm>
#include <cwchar>

#define PARTLOOM_LOCAL __attribute__((visibility("hidden")))

namespace ku::component {

class PARTLOOM_LOCAL library : public ILibrary {
public:
    int getComponentCount() const override { return static_cast<int>(components.size()); }
    IComponentInfo* getComponentInfo(int index) const override
    {
        if (index < 0 || index >= getComponentCount())
            return nullptr;
        return components[static_cast<size_t>(index)];
    }

    // The one library object of this library, made on first use.
    static library* getLibrary()
    {
        if (!sLibrary)
            sLibrary = new library();
        return sLibrary;
    }

    // Appends a description once; true in both cases.
    bool add(IComponentInfo* info)
    {
        if (info && std::find(components.begin(), components.end(), info) == components.end())
            components.push_back(info);
        return true;
    }

    static inline library* sLibrary = nullptr;

private:
    std::vector<IComponentInfo*> components; // not owned
};

class PARTLOOM_LOCAL ComponentInfoBase {
public:
    bool addInterface(const wchar_t* name)
    {
        if (!name)
            return true;
        if (std::find(interfaces.begin(), interfaces.end(), std::wstring(name)) == interfaces.end())
            interfaces.emplace_back(name);
        return true;
    }

protected:
    std::vector<std::wstring> interfaces;
};

// One description per component class. Trait gives:
//   static const wchar_t* name();
//   static void addInterfaces(ComponentInfoBase&);
//   static void* create(const std::type_info&);
template <class Trait>
class PARTLOOM_LOCAL ComponentInfo : public IComponentInfo, public ComponentInfoBase {
public:
    static ComponentInfo* instance()
    {
        static ComponentInfo info;
        Trait::addInterfaces(info);
        return &info;
    }

    void* create(const std::type_info& wanted) override { return Trait::create(wanted); }
    const wchar_t* getName() const override { return Trait::name(); }
    int getVersion() const override { return 1; }
    int getInterfaceCount() const override { return static_cast<int>(interfaces.size()); }
    const wchar_t* getInterfaceName(int index) const override
    {
        if (index < 0 || index >= getInterfaceCount())
            return nullptr;
        return interfaces[static_cast<size_t>(index)].c_str();
    }
    ILibrary* getLibrary() const override { return library::getLibrary(); }
};

// Creates T and hands out the part for the wanted interface, one of Is...;
// for any other interface no object is made and null comes back.
template <class T, class... Is>
void* createAs(const std::type_info& wanted)
{
    // Asked for an interface it does not offer, a component makes no object:
    // a constructor may have effects (the program's module registers itself).
    if (!((wanted == typeid(Is)) || ...))
        return nullptr;
    T* object = new T();
    void* part = nullptr;
    ((part == nullptr && wanted == typeid(Is) ? (part = static_cast<Is*>(object), 0) : 0), ...);
    return part;
}

}  // namespace ku::component

// Every component library defines its two exports with this line.
#define PARTLOOM_LIBRARY_EXPORTS()                                                                 \
    extern "C" __attribute__((visibility("default"))) ku::component::ILibrary* openLibrary()        \
    {                                                                                              \
        return ku::component::library::getLibrary();                                              \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) void closeLibrary() {}
