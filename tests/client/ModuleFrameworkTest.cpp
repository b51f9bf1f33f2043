/*
 * Takes a module library through its whole life: load, registration, lookup, creation of
 * components and unload, then checks the smaller pieces on their own. The library loader turns a
 * path into a handle, the module manager turns the handle into a record and tells its observers,
 * and the component registry then finds the library's components by name. These parts hang on
 * singletons, so the tests that load libraries end by deleting the module context, which also
 * unloads what was loaded. The last tests cover the application module's start and stop and the
 * cutting of paths.
 */
#include "testmodule/TestService.h"

#include "Module.h"

#include "kufile/path.h"
#include "partloom/Library.h"
#include "plugrack/Module.h"

#include <gtest/gtest.h>

#include <string>

using namespace ku;

namespace {

// Writes "+name" for a load and "-name" for an unload into one string, so a single comparison
// checks both the events and their order. The manager holds its address, so it has to live until
// the module context is deleted.
struct Recorder : module::IManageObserver {
    void moduleLoaded(const module::ModuleEvent& e) override { log += L"+" + std::wstring(e.second->getDescription()->getName()); }
    void moduleUnloading(const module::ModuleEvent& e) override { log += L"-" + std::wstring(e.second->getDescription()->getName()); }
    std::wstring log;
};

// A type that ProbeObject doesn't implement, used to ask for an interface that must be refused.
struct Probe {};
// The virtual destructor is needed because the test deletes a ProbeObject through this type.
struct IOther {
    virtual ~IOther() = default;
};

// The first counter follows the living objects, the second only grows. An object made and
// destroyed at once would leave the first unchanged but show in the second.
int gProbeCount = 0;
int gProbesMade = 0;
struct ProbeObject : IOther {
    ProbeObject()
    {
        ++gProbeCount;
        ++gProbesMade;
    }
    ~ProbeObject() override { --gProbeCount; }
};

struct ProbeTrait {
    static const wchar_t* name() { return L"Probe"; }
    static void addInterfaces(component::ComponentInfoBase& info)
    {
        // The same interface is added twice on purpose; the description must still count one.
        info.addInterface(L"IOther");
        info.addInterface(L"IOther");
    }
    // The result is a void pointer, so the caller must cast it to exactly the interface whose type
    // it passed in.
    static void* create(const std::type_info& t) { return component::createAs<ProbeObject, IOther>(t); }
};

}  // namespace

TEST(ModuleFramework, TestModuleLoadsStartsAndUnloadsWithItsObservers)
{
    auto* context = module::ModuleContext::sGetSingleton();
    Recorder recorder;
    EXPECT_TRUE(context->getModuleManager()->addObserver(&recorder));
    // An observer already on the list is refused, so events aren't reported to it twice.
    EXPECT_FALSE(context->getModuleManager()->addObserver(&recorder));

    module::LibraryHandle* handle = context->getLibraryLoader()->load(TEST_MODULE_W);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(context->getModuleManager()->load(handle));
    // The same library again is refused.
    EXPECT_FALSE(context->getModuleManager()->load(context->getLibraryLoader()->load(TEST_MODULE_W)));
    // One record means index 0 is the only valid one; 1 and -1 both give null instead of reading
    // outside the list.
    ASSERT_EQ(context->getModuleManager()->getModuleCount(), 1);
    EXPECT_EQ(context->getModuleManager()->getModuleRecord(1), nullptr);
    EXPECT_EQ(context->getModuleManager()->getModuleRecord(-1), nullptr);

    const module::IModuleDescription* d = context->getModuleManager()->getModuleRecord(0)->getDescription();
    EXPECT_EQ(std::wstring(d->getName()), L"TestModule");
    // With two components the valid indexes are 0 and 1, and index 2 gives null.
    ASSERT_EQ(d->getComponentCount(), 2);
    EXPECT_EQ(std::wstring(d->getComponentName(1)), L"TestComponent");
    EXPECT_EQ(d->getComponentName(2), nullptr);

    module::IModule* m = module::ModuleContext::sGetModule(L"TestModule");
    ASSERT_NE(m, nullptr);
    // A loaded module need not be the application context; callers can tell by this cast.
    EXPECT_EQ(dynamic_cast<client::IApplicationContext*>(m), nullptr);
    EXPECT_EQ(module::ModuleContext::sGetModule(L"AppModule"), nullptr);

    // Components of a loaded library are found by name and made per interface.
    component::IComponentInfo* info =
        component::ComponentContext::sGetSingleton()->getRegistry()->find(L"TestComponent");
    ASSERT_NE(info, nullptr);
    // The cast names the same interface as the typeid, as create returns an untyped pointer. The
    // caller owns the object and deletes it here, before the library is unloaded.
    auto* service = static_cast<ITestService*>(info->create(typeid(ITestService)));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->answer(), 42);
    delete service;
    EXPECT_EQ(info->create(typeid(IOther)), nullptr);
    EXPECT_EQ(component::ComponentContext::sGetSingleton()->getRegistry()->find(L"Nothing"), nullptr);

    // Deleting the context unloads the module, which is why the log ends in "-TestModule". The log
    // has one "+" although the library was offered twice, so the refused load raised no event.
    module::ModuleContext::sDeleteSingleton();
    EXPECT_EQ(recorder.log, L"+TestModule-TestModule");
    EXPECT_EQ(module::ModuleContext::sGetModule(L"TestModule"), nullptr);
    EXPECT_EQ(component::ComponentContext::sGetSingleton()->getRegistry()->find(L"TestComponent"), nullptr);
}

TEST(ModuleFramework, LibrariesThatAreNoModulesAreRefusedWithAReason)
{
    auto* loader = module::ModuleContext::sGetSingleton()->getLibraryLoader();
    // lastError belongs to the latest failure, so it is read right after each load and before the
    // next one.
    EXPECT_EQ(loader->load(L"/no/such/library.so"), nullptr);
    EXPECT_NE(loader->lastError().find("no such file"), std::string::npos);
    EXPECT_EQ(loader->load(BEDROCK_LIBRARY_W), nullptr);
    EXPECT_NE(loader->lastError().find("openLibrary"), std::string::npos);
    EXPECT_EQ(loader->load(TEST_DATA_W L"/workspace.qsf"), nullptr); // not a library at all
    EXPECT_FALSE(loader->lastError().empty());
    // A failed load gives a null handle, and the manager must refuse it as well, so the two calls
    // can be chained as in the test above.
    EXPECT_FALSE(module::ModuleContext::sGetSingleton()->getModuleManager()->load(nullptr));
    module::ModuleContext::sDeleteSingleton();
}

TEST(ComponentLibrary, LibraryObjectAndDescriptions)
{
    component::library lib;
    auto* probe = component::ComponentInfo<ProbeTrait>::instance();
    // The second call goes through the set-up of the shared description again, which is where
    // duplicates could arise.
    component::ComponentInfo<ProbeTrait>::instance();
    EXPECT_EQ(probe->getInterfaceCount(), 1); // repeated accessors add no duplicates
    EXPECT_EQ(std::wstring(probe->getInterfaceName(0)), L"IOther");
    EXPECT_EQ(probe->getInterfaceName(1), nullptr);
    EXPECT_EQ(probe->getVersion(), 1);
    EXPECT_TRUE(lib.add(probe));
    // Adding a known description again succeeds but changes nothing: the count stays at 1.
    EXPECT_TRUE(lib.add(probe));
    EXPECT_EQ(lib.getComponentCount(), 1);
    EXPECT_EQ(lib.getComponentInfo(0), probe);
    EXPECT_EQ(lib.getComponentInfo(-1), nullptr);
    EXPECT_EQ(lib.getComponentInfo(1), nullptr);

    // Asked for an interface it lacks, the component makes no object at all
    // (a constructor may have effects: the program's module registers itself).
    const int made = gProbesMade;
    EXPECT_EQ(probe->create(typeid(Probe)), nullptr);
    EXPECT_EQ(gProbeCount, 0);
    EXPECT_EQ(gProbesMade, made);
    void* other = probe->create(typeid(IOther));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(gProbeCount, 1);
    // Deleted as IOther, the type it was asked for; the count going back to 0 shows that the
    // derived destructor ran.
    delete static_cast<IOther*>(other);
    EXPECT_EQ(gProbeCount, 0);
}

TEST(AppModule, NoEngineBeforeTheModuleExists)
{
    // getApi stays null until init has succeeded and is null again after shutdown, so callers must
    // be ready for null at both ends.
    EXPECT_EQ(client::Module::getApi(), nullptr);
    client::Module appModule;
    EXPECT_EQ(client::Module::getApi(), nullptr); // made, not started
    client::IApplicationContext* ctx = &appModule;
    // Queries are allowed before init: they answer null or false, and a null name is accepted too.
    EXPECT_EQ(ctx->findModuleWindow(L"RenderWindow"), nullptr);
    EXPECT_FALSE(ctx->isModuleWidgetVisible(L"RenderWindow"));
    EXPECT_FALSE(ctx->isModuleWidgetEnabled(nullptr));
    EXPECT_EQ(ctx->getWorkspaceReader(), nullptr); // no application object here
    ASSERT_TRUE(appModule.init(nullptr));
    EXPECT_NE(client::Module::getApi(), nullptr);
    EXPECT_TRUE(appModule.shutdown(nullptr));
    EXPECT_EQ(client::Module::getApi(), nullptr);
}

TEST(KufilePath, RemoveTail)
{
    // The last name goes together with its separators, so "/a//b" gives "/a". A slash at the end
    // is dropped first: "/opt/solvane/" loses "solvane" and gives "/opt". The root stays "/", a
    // bare name leaves nothing, and backslashes come out as forward slashes.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"/opt/solvane/Solvane", L"/opt/solvane"}, {L"/opt/solvane/", L"/opt"}, {L"/Solvane", L"/"},
        {L"Solvane", L""}, {L"", L""}, {L"C:\\Solvane\\bin\\Solvane.exe", L"C:/Solvane/bin"},
        {L"/a//b", L"/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file::path(c.in).removeTail().get(), c.out) << QString::fromWCharArray(c.in).toStdString();
}
