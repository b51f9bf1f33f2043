#pragma once

#include "partloom/Component.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#define PLUGRACK_API __attribute__((visibility("default")))

namespace ku::module {

// What every module implements; published as a component offering "IModule".
class PLUGRACK_API IModule {
public:
    virtual ~IModule();
    virtual bool init(void* framework) = 0;
    virtual bool shutdown(void* framework) = 0;
};

class PLUGRACK_API IModuleDescription {
public:
    virtual ~IModuleDescription();
    virtual const wchar_t* getComponentName(int index) const = 0;
    virtual int getComponentCount() const = 0;
    virtual const wchar_t* getName() const = 0;
};

class PLUGRACK_API IModuleRecord {
public:
    virtual ~IModuleRecord();
    virtual IModule* getModule() const = 0;
    virtual const IModuleDescription* getDescription() const = 0;
};

// first: unused by the framework (null); second: the record concerned.
using ModuleEvent = std::pair<void*, IModuleRecord*>;

class PLUGRACK_API IManageObserver {
public:
    virtual ~IManageObserver();
    virtual void moduleLoaded(const ModuleEvent& event) = 0;
    virtual void moduleUnloading(const ModuleEvent& event) = 0;
};

// A loaded module library; passed from the loader to the manager unexamined.
class LibraryHandle;

class PLUGRACK_API LibraryLoader {
public:
    // Loads the module library at the full path; null (with a message on the
    // standard error stream) when it cannot be loaded or is not a component
    // library. The program's own file is served from the program itself.
    LibraryHandle* load(const wchar_t* path);
    // The reason of the last failed load ("" when none).
    const std::string& lastError() const { return error; }

private:
    std::string error;
};

class PLUGRACK_API ModuleManager {
public:
    // Makes the library's modules live: creates each component that offers
    // "IModule", calls init and tells the observers. False for null or a
    // library already loaded (the handle is then freed).
    bool load(LibraryHandle* handle);
    int getModuleCount() const { return static_cast<int>(records.size()); }
    IModuleRecord* getModuleRecord(int index) const;
    bool addObserver(IManageObserver* observer);
    bool removeObserver(IManageObserver* observer);

private:
    friend class ModuleContext;
    struct Record;
    void unloadAll();
    std::vector<std::unique_ptr<Record>> records;
    std::vector<LibraryHandle*> libraries;
    std::vector<IManageObserver*> observers;
};

class PLUGRACK_API ModuleContext {
public:
    static ModuleContext* sGetSingleton();
    // Shuts every module down (last loaded first), tells the observers,
    // releases the module libraries and destroys the context.
    static void sDeleteSingleton();
    // The loaded module of that name, or null.
    static IModule* sGetModule(const std::wstring& name);

    virtual ~ModuleContext();
    virtual ModuleManager* getModuleManager() { return &manager; }
    virtual LibraryLoader* getLibraryLoader() { return &loader; }

private:
    ModuleManager manager;
    LibraryLoader loader;
};

}  // namespace ku::module
