#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#define PARTLOOM_API __attribute__((visibility("default")))

namespace ku::component {

class ILibrary;

// The description and factory of one component.
class PARTLOOM_API IComponentInfo {
public:
    virtual ~IComponentInfo();
    // A new object's part for the wanted interface (the caller owns the
    // object), or null when the component does not implement it.
    virtual void* create(const std::type_info& wanted) = 0;
    virtual const wchar_t* getName() const = 0;
    virtual int getVersion() const = 0;
    virtual int getInterfaceCount() const = 0;
    // Null outside 0 .. count - 1.
    virtual const wchar_t* getInterfaceName(int index) const = 0;
    virtual ILibrary* getLibrary() const = 0;
};

// What a component library hands out through its export openLibrary.
class PARTLOOM_API ILibrary {
public:
    virtual ~ILibrary();
    virtual int getComponentCount() const = 0;
    // Null when the index is negative or not below the count.
    virtual IComponentInfo* getComponentInfo(int index) const = 0;
};

// Finds components of the opened libraries by name.
class PARTLOOM_API ComponentRegistry {
public:
    // Null when no opened library has a component of that name. Of two
    // libraries with the same name, the one opened first wins.
    IComponentInfo* find(const std::wstring& name) const;
    // False for null and for a library already added.
    bool addLibrary(ILibrary* library);
    bool removeLibrary(ILibrary* library);
    int getLibraryCount() const { return static_cast<int>(libraries.size()); }

private:
    std::vector<ILibrary*> libraries;
};

class PARTLOOM_API ComponentContext {
public:
    static ComponentContext* sGetSingleton();
    static void sDeleteSingleton();
    ComponentRegistry* getRegistry() { return &registry; }

private:
    ComponentRegistry registry;
};

// Exports of every component library (the program included).
using OpenLibraryFunction = ILibrary* (*)();
using CloseLibraryFunction = void (*)();

}  // namespace ku::component
