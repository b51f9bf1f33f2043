// A module library for the tests only: the module "TestModule", which reports
// what it finds of the program on the standard error stream, and the plain
// component "TestComponent".

#include "TestService.h"

#include "IApplicationContext.h"
#include "Module.h"
#include "workspace/Reader.h"

#include "partloom/Library.h"
#include "plugrack/Module.h"

#include <cstdio>
#include <string_view>

namespace {

ku::client::IApplicationContext* appContext()
{
    return dynamic_cast<ku::client::IApplicationContext*>(ku::module::ModuleContext::sGetModule(L"AppModule"));
}

const char* engineState()
{
    return ku::client::Module::getApi() ? "bound" : "absent";
}

// Takes the workspace's "test" sections once the module is live.
class TestSectionHandler : public ku::client::workspace::IReader::Handler {
public:
    bool handle(xercesc::DOMNode*& section) override
    {
        if (std::u16string_view(section->getNodeName()) != u"test")
            return false;
        std::fprintf(stderr, "TestModule: section test\n");
        return true;
    }
};

class TestModule : public ku::module::IModule {
public:
    bool init(void*) override
    {
        ku::client::IApplicationContext* ctx = appContext();
        std::fprintf(stderr, "TestModule: init; application context %s; engine API %s; own cross-cast %s\n",
                     ctx ? "found" : "absent", engineState(),
                     dynamic_cast<ku::client::IApplicationContext*>(static_cast<ku::module::IModule*>(this)) ? "context"
                                                                                                              : "null");
        if (ctx && ctx->getWorkspaceReader())
            ctx->getWorkspaceReader()->addHandler(&handler);
        return true;
    }
    bool shutdown(void*) override
    {
        if (ku::client::IApplicationContext* ctx = appContext(); ctx && ctx->getWorkspaceReader())
            ctx->getWorkspaceReader()->removeHandler(&handler);
        std::fprintf(stderr, "TestModule: shutdown; engine API %s\n", engineState());
        return true;
    }

private:
    TestSectionHandler handler;
};

class TestComponent : public ITestService {
public:
    int answer() const override { return 42; }
};

struct TestModuleTrait {
    static const wchar_t* name() { return L"TestModule"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"IModule"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<TestModule, ku::module::IModule>(wanted);
    }
};

struct TestComponentTrait {
    static const wchar_t* name() { return L"TestComponent"; }
    static void addInterfaces(ku::component::ComponentInfoBase& info) { info.addInterface(L"ITestService"); }
    static void* create(const std::type_info& wanted)
    {
        return ku::component::createAs<TestComponent, ITestService>(wanted);
    }
};

const bool registered = [] {
    auto* lib = ku::component::library::getLibrary();
    lib->add(ku::component::ComponentInfo<TestModuleTrait>::instance());
    lib->add(ku::component::ComponentInfo<TestComponentTrait>::instance());
    return true;
}();

}  // namespace

PARTLOOM_LIBRARY_EXPORTS()
