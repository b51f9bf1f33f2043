/*
 * Loads shared libraries that carry components and runs the modules among them. LibraryLoader
 * opens a library and returns a LibraryHandle; ModuleManager::load takes that handle over,
 * registers its library with the component registry, then creates, records and starts each module
 * and tells the observers. ModuleContext holds one manager and one loader for the process, and its
 * sDeleteSingleton undoes the work in reverse: modules first, library handles after. Destroying a
 * manager does not do this by itself, so unloadAll has to run before.
 */
#include "plugrack/Module.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace ku::module {

IModule::~IModule() = default;
IModuleDescription::~IModuleDescription() = default;
IModuleRecord::~IModuleRecord() = default;
IManageObserver::~IManageObserver() = default;

// Owns one binding to a library; destroying it undoes the registration, the open call and the
// dlopen, in that order.
class LibraryHandle {
public:
    std::string path;             // canonical
    void* dl = nullptr;           // null for the program itself
    component::ILibrary* library = nullptr;
    component::CloseLibraryFunction close = nullptr;

    ~LibraryHandle()
    {
        // sGetSingleton makes a new context when none exists, so ComponentContext should be
        // deleted only after the handles. A null library, as after a failed load, is simply not
        // found.
        component::ComponentContext::sGetSingleton()->getRegistry()->removeLibrary(library);
        if (close)
            close();
        // Loaded with RTLD_NODELETE: widgets and objects a module made may
        // outlive its unloading, and their code must stay mapped.
        if (dl)
            dlclose(dl);
    }
};

namespace {

ModuleContext* gContext = nullptr;

std::string narrow(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    std::mbstate_t state{};
    const wchar_t* src = text;
    // The first pass, with a null target, only counts the bytes; the second, from a fresh state,
    // writes exactly that many.
    const size_t len = std::wcsrtombs(nullptr, &src, 0, &state);
    if (len == static_cast<size_t>(-1)) {
        // Not representable in the current locale: keep the code points as UTF-8.
        for (const wchar_t* p = text; *p; ++p) {
            const auto c = static_cast<char32_t>(*p);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                // For 0xE9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    out.resize(len);
    src = text;
    state = std::mbstate_t{};
    std::wcsrtombs(out.data(), &src, len, &state);
    return out;
}

std::string canonical(const std::string& path)
{
    // realpath also resolves symbolic links, so two links to one file compare equal; a path that
    // does not exist gives an empty string.
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool offersModule(component::IComponentInfo* info)
{
    const int count = info->getInterfaceCount();
    for (int i = 0; i < count; ++i) {
        const wchar_t* name = info->getInterfaceName(i);
        if (name && std::wstring(name) == L"IModule")
            return true;
    }
    return false;
}

}  // namespace

// One object serves as both record and description, so getDescription returns itself; the name
// pointers it gives out last until unloadAll removes the record.
struct ModuleManager::Record : IModuleRecord, IModuleDescription {
    std::wstring name;
    std::vector<std::wstring> components;
    IModule* module = nullptr;
    LibraryHandle* library = nullptr;

    IModule* getModule() const override { return module; }
    const IModuleDescription* getDescription() const override { return this; }
    const wchar_t* getComponentName(int index) const override
    {
        if (index < 0 || index >= getComponentCount())
            return nullptr;
        return components[static_cast<size_t>(index)].c_str();
    }
    int getComponentCount() const override { return static_cast<int>(components.size()); }
    const wchar_t* getName() const override { return name.c_str(); }
};

LibraryHandle* LibraryLoader::load(const wchar_t* path)
{
    error.clear();
    const std::string file = narrow(path);
    const std::string real = canonical(file);
    auto fail = [&](const std::string& why) -> LibraryHandle* {
        error = why;
        std::fprintf(stderr, "Plugrack: cannot load module library \"%s\": %s\n", file.c_str(), why.c_str());
        return nullptr;
    };
    // A null path ends here too: narrow makes it empty, and realpath finds nothing for that.
    if (real.empty())
        return fail("no such file");

    auto handle = std::make_unique<LibraryHandle>();
    handle->path = real;
    component::OpenLibraryFunction open = nullptr;
    // A program cannot be opened as a library: its own components are served
    // from the running image.
    if (real == canonical("/proc/self/exe")) {
        void* self = dlopen(nullptr, RTLD_NOW);
        open = self ? reinterpret_cast<component::OpenLibraryFunction>(dlsym(self, "openLibrary")) : nullptr;
        handle->close = self ? reinterpret_cast<component::CloseLibraryFunction>(dlsym(self, "closeLibrary")) : nullptr;
        // The program stays mapped after this dlclose, so both function pointers remain valid.
        if (self)
            dlclose(self);
        if (!open)
            return fail("the program carries no components");
    } else {
        // RTLD_NOW makes missing functions fail here rather than at a later call; RTLD_LOCAL keeps
        // each library's openLibrary out of the symbol lookup of libraries loaded later.
        handle->dl = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle->dl) {
            const char* why = dlerror();
            return fail(why ? why : "cannot be opened");
        }
        open = reinterpret_cast<component::OpenLibraryFunction>(dlsym(handle->dl, "openLibrary"));
        handle->close = reinterpret_cast<component::CloseLibraryFunction>(dlsym(handle->dl, "closeLibrary"));
        if (!open) {
            // openLibrary never ran, so the handle's destructor must not call closeLibrary.
            handle->close = nullptr;
            return fail("not a module library (it has no openLibrary)");
        }
    }
    handle->library = open();
    if (!handle->library) {
        handle->close = nullptr;
        return fail("its openLibrary gave no library");
    }
    return handle.release();
}

bool ModuleManager::load(LibraryHandle* handle)
{
    if (!handle)
        return false;
    for (LibraryHandle* lib : libraries) {
        // Comparing the library pointer as well catches the same library reached under another
        // path, such as a hard link.
        if (lib->path == handle->path || lib->library == handle->library) {
            std::fprintf(stderr, "Plugrack: module library \"%s\" is loaded already\n", handle->path.c_str());
            handle->library = nullptr; // still registered by the first handle
            handle->close = nullptr;
            // What remains for the destructor is dlclose, which gives back the extra dlopen count.
            delete handle;
            return false;
        }
    }
    libraries.push_back(handle);
    // Registered before any module starts, so init can already find these components.
    component::ComponentContext::sGetSingleton()->getRegistry()->addLibrary(handle->library);

    // Every module record of this library gets the full list: with two components of which one is
    // a module, that module's record names both.
    std::vector<std::wstring> names;
    const int count = handle->library->getComponentCount();
    for (int i = 0; i < count; ++i)
        if (component::IComponentInfo* info = handle->library->getComponentInfo(i))
            if (info->getName())
                names.emplace_back(info->getName());

    for (int i = 0; i < count; ++i) {
        component::IComponentInfo* info = handle->library->getComponentInfo(i);
        if (!info || !info->getName() || !offersModule(info))
            continue;
        auto* module = static_cast<IModule*>(info->create(typeid(IModule)));
        if (!module) {
            std::fprintf(stderr, "Plugrack: module \"%ls\" of \"%s\" could not be created\n", info->getName(),
                         handle->path.c_str());
            continue;
        }
        auto record = std::make_unique<Record>();
        record->name = info->getName();
        record->components = names;
        record->module = module;
        record->library = handle;
        Record* r = record.get();
        // Stored before init, so getModuleRecord already shows it while init runs; r stays valid
        // when the vector grows because the records live on the heap.
        records.push_back(std::move(record));
        if (!module->init(nullptr))
            std::fprintf(stderr, "Plugrack: module \"%ls\" did not start\n", r->name.c_str());
        // A module whose init failed keeps its record, is announced and later gets shutdown like
        // the others.
        const ModuleEvent event{nullptr, r};
        // The loop runs over a copy, so an observer may add or remove observers in the callback;
        // one removed during the round is still called.
        for (IManageObserver* o : std::vector<IManageObserver*>(observers))
            o->moduleLoaded(event);
    }
    return true;
}

IModuleRecord* ModuleManager::getModuleRecord(int index) const
{
    if (index < 0 || index >= getModuleCount())
        return nullptr;
    return records[static_cast<size_t>(index)].get();
}

bool ModuleManager::addObserver(IManageObserver* observer)
{
    if (!observer || std::find(observers.begin(), observers.end(), observer) != observers.end())
        return false;
    observers.push_back(observer);
    return true;
}

bool ModuleManager::removeObserver(IManageObserver* observer)
{
    auto it = std::find(observers.begin(), observers.end(), observer);
    if (it == observers.end())
        return false;
    observers.erase(it);
    return true;
}

void ModuleManager::unloadAll()
{
    // Last loaded first: later modules may use earlier ones.
    while (!records.empty()) {
        Record* r = records.back().get();
        const ModuleEvent event{nullptr, r};
        for (IManageObserver* o : std::vector<IManageObserver*>(observers))
            o->moduleUnloading(event);
        r->module->shutdown(nullptr);
        delete r->module;
        records.pop_back();
    }
    // closeLibrary may run only now that no recorded module object is left.
    while (!libraries.empty()) {
        delete libraries.back();
        libraries.pop_back();
    }
}

// Defined here because destroying the manager needs the complete Record type.
ModuleContext::~ModuleContext() = default;

ModuleContext* ModuleContext::sGetSingleton()
{
    if (!gContext)
        gContext = new ModuleContext();
    return gContext;
}

void ModuleContext::sDeleteSingleton()
{
    if (!gContext)
        return;
    // gContext is still set here, so shutdown code can go on using sGetModule.
    gContext->manager.unloadAll();
    delete gContext;
    gContext = nullptr;
}

IModule* ModuleContext::sGetModule(const std::wstring& name)
{
    if (!gContext)
        return nullptr;
    for (const auto& r : gContext->manager.records)
        if (r->name == name)
            return r->module;
    return nullptr;
}

}  // namespace ku::module
