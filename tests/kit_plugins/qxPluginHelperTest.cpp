/*
 * Tests how plug-ins are found, loaded and unloaded, using real library files in the plug-in
 * folder. A global environment starts the core once with a settings text and then collects
 * reports, so the tests can check failures by the text reported. Some tests use the helper that
 * start-up configured, others a fresh one with repositories of their own. Loaded libraries and
 * registered classes belong to the whole process, so the order of the tests matters.
 */
#include "qxPluginHelper.h"

#include "qxCore.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxObject.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxStringRefList.h"
#include "qxTypedMetaFields.h"
#include "qxWin32Services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The kit runs with QX_ROOT at the test plug-in root, whose "plugins" folder
// holds alpha.so, beta.so, noentry.so, corrupt.so and notes.txt.
namespace {

const std::string kPluginRoot = PLUGIN_ROOT;
const std::string kPluginFolder = kPluginRoot + "/plugins";
// Each key names a group and its value lists repositories separated by commas. The blank after a
// comma is not part of the location: the start-up test expects "/nonexistent/plugin/folder"
// without it.
const std::string kSettings = "[PLUGINS]\n"
                              "Tests = $(KestrinRoot)plugins, /nonexistent/plugin/folder\n"
                              "Mixed = $(ApplicationRoot)extra, $(kestrinroot)plugins\n";

// Guards gReports in the handler and in the two functions that empty and search it.
std::mutex gReportMutex;
std::vector<std::string> gReports;

int captureReport(int, const char* text)
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    // A std::string cannot be built from a null pointer, so a null text is kept as an empty
    // report.
    gReports.push_back(text ? text : "");
    // Never "do not show again": the loader would stay silent for the process.
    return kContinue;
}

void clearReports()
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    gReports.clear();
}

// Counts reports, not occurrences: a report that holds the part twice counts once.
int reportsContaining(const std::string& part)
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    return int(std::count_if(gReports.begin(), gReports.end(),
                             [&](const std::string& r) { return r.find(part) != std::string::npos; }));
}

class PluginEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Root folder, pool class and settings are set before qxCoreInit, because start-up works
        // from them: the first test finds the groups of kSettings already in the kit's helper.
        setenv("QX_ROOT", kPluginRoot.c_str(), 1);
        qxCoreSetRootPoolClassName("qxMallocMemoryPool");
        qxCoreSetSettingsText(kSettings.c_str());
        testing::internal::CaptureStdout();
        qxCoreInit(kQxHeaderVersion);
        testing::internal::GetCapturedStdout();
        // Installed after start-up, so gReports holds nothing that qxCoreInit reported.
        qxSetReportHandler(captureReport);
    }
    void TearDown() override
    {
        qxCoreExit();
        qxSetReportHandler(qxDefaultReportHandler);
    }
};

// Runs during static initialisation, before the tests start. googletest takes ownership of the
// environment and deletes it, so nothing here may.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

// Takes over a reference the caller already owns and releases it at the end of the scope; it adds
// none itself. Copying is deleted because two copies would release the same reference twice.
template <class T>
struct Held {
    T* p;
    explicit Held(T* object) : p(object) {}
    ~Held() { qxRelease(p); }
    T* operator->() const { return p; }
    T* get() const { return p; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// A copy by value, so that whole lists compare in order with ==. The type is 0 for a path used as
// it stands, 1 for one below the kit root and 2 for one below the application folder.
struct Repository {
    std::string location;
    int type;
    bool operator==(const Repository& o) const { return location == o.location && type == o.type; }
};

// Copies the texts out before the list is released. A null list gives an empty vector, the same as
// a group without repositories.
std::vector<Repository> repositoriesOf(qxPluginHelper* helper, const char* group)
{
    std::vector<Repository> out;
    Held<qxPluginRepositoryList> list(helper->findRepositories(group));
    for (int i = 0; list.get() && i < list->getCount(); ++i) {
        auto* r = static_cast<qxPluginRepository*>(list->get(i));
        out.push_back({r->_location.c_str(), r->_locationType});
    }
    return out;
}

// A multiset keeps duplicates, so a file listed twice by one group would show up as a difference,
// while the order of the listing does not matter.
std::multiset<std::string> pluginNames(qxPluginHelper* helper, const char* group)
{
    std::multiset<std::string> names;
    Held<qxStringRefList> paths(helper->listPlugins(group));
    for (int i = 0; paths.get() && i < paths->getCount(); ++i) {
        std::string path = paths->getText(i);
        // rfind with position 0 matches only at the start, so this checks that the path begins
        // with the plug-in folder. The name is then what follows the last slash:
        // ".../plugins/alpha.so" gives "alpha.so".
        EXPECT_EQ(path.rfind(kPluginFolder + "/", 0), 0u) << path;
        names.insert(path.substr(path.rfind('/') + 1));
    }
    return names;
}

// The type is checked before the downcast, because only qxWin32Library is known here to have
// getSymbol. Callers take null as "no such symbol".
void* symbolOf(qxLibrary* library, const char* name)
{
    if (!library || !library->isOfType(qxWin32Library::getMetaObject()))
        return nullptr;
    return static_cast<qxWin32Library*>(library)->getSymbol(name);
}

}  // namespace

TEST(PluginHelper, StartUpConfiguresTheSettingsRepositoriesBeforeTheDefault)
{
    qxPluginHelper* kit = qxGetPluginHelper();
    ASSERT_NE(kit, nullptr);
    EXPECT_STREQ(kit->_pluginExtension.c_str(), ".so");
    EXPECT_NE(kit->_libraryLoader, nullptr);
    EXPECT_EQ(repositoriesOf(kit, "Tests"),
              (std::vector<Repository>{{"plugins", 1}, {"/nonexistent/plugin/folder", 0}}));
    // The prefixes are matched exactly: another letter case is a plain path.
    EXPECT_EQ(repositoriesOf(kit, "Mixed"),
              (std::vector<Repository>{{"extra", 2}, {"$(kestrinroot)plugins", 0}}));
    // This group is not in kSettings; start-up adds it by itself.
    EXPECT_EQ(repositoriesOf(kit, "Kestrin"), (std::vector<Repository>{{"plugins", 1}}));
    EXPECT_TRUE(repositoriesOf(kit, "kestrin").empty());  // groups compare exactly
    // The default repository was added last.
    auto* last = static_cast<qxPluginRepository*>(kit->_repositoryList->get(kit->_repositoryList->getCount() - 1));
    EXPECT_STREQ(last->getName(), "Kestrin");
}

// An extension may be given without its dot, but the name must still have one: "dll" accepts
// "viewer.dll" and refuses "viewerdll" and "dll". Letter case is ignored, only the end of the name
// counts, and an empty extension does not match "alpha.so".
TEST(PluginHelper, ExtensionMatchingTable)
{
    Held<qxPluginHelper> helper(qxPluginHelper::instantiateFromPool(nullptr));
    struct Case {
        const char* extension;
        const char* name;
        bool matches;
    } cases[] = {
        {".dll", "viewer.dll", true},   {".dll", "VIEWER.DLL", true},   {".dll", "viewer.Dll", true},
        {".dll", "viewerdll", false},   {".dll", "viewer.dll.txt", false}, {".dll", ".dll", true},
        {"dll", "viewer.dll", true},    {"dll", "viewerdll", false},    {"dll", "dll", false},
        {".so", "alpha.so", true},      {".so", "alpha.SO", true},      {".so", "also", false},
        {".so", "", false},             {"", "alpha.so", false},
    };
    for (const Case& c : cases) {
        helper->_pluginExtension.assign(c.extension);
        EXPECT_EQ(helper->hasPluginExtension(c.name), c.matches) << c.extension << " / " << c.name;
    }
}

TEST(PluginHelper, RepositoriesAreAddedFoundAndRemovedByGroup)
{
    Held<qxPluginHelper> helper(qxPluginHelper::instantiateFromPool(nullptr));
    helper->addRepositoryFromText("A", "$(KestrinRoot)one");
    helper->addRepositoryFromText("B", "$(ApplicationRoot)two");
    helper->addRepositoryFromText("A", "/three");
    helper->addRepositoryFromText("A", "$(ApplicationRoot)");
    // The repository of B added in between is skipped and the order within A is kept. A prefix
    // with nothing after it gives an empty location, the application folder itself.
    EXPECT_EQ(repositoriesOf(helper.get(), "A"),
              (std::vector<Repository>{{"one", 1}, {"/three", 0}, {"", 2}}));
    helper->removeRepositories("A");
    EXPECT_TRUE(repositoriesOf(helper.get(), "A").empty());
    EXPECT_EQ(repositoriesOf(helper.get(), "B"), (std::vector<Repository>{{"two", 2}}));
    // A group without repositories lists and loads nothing.
    EXPECT_TRUE(pluginNames(helper.get(), "A").empty());
    // Nothing to load gives an empty list, which the caller must release; null is the answer when
    // there is no loader, as NoLoaderLoadsNothing checks.
    Held<qxLibraryList> none(helper->loadPlugins("A"));
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(none->getCount(), 0);
}

TEST(PluginHelper, RepositoryFoldersByLocationType)
{
    Held<qxPluginHelper> helper(qxPluginHelper::instantiateFromPool(nullptr));
    helper->addRepository("F", "/abs/folder", 0);
    helper->addRepository("F", "plugins", 1);
    helper->addRepository("F", "extra", 2);
    Held<qxPluginRepositoryList> list(helper->findRepositories("F"));
    ASSERT_EQ(list->getCount(), 3);
    // Type 0 is taken as it is, type 1 is joined to the root from QX_ROOT and type 2 to the
    // application folder, each with one slash between.
    std::string expected[] = {"/abs/folder", kPluginFolder, std::string(qxGetApplicationFolder()) + "/extra"};
    for (int i = 0; i < 3; ++i) {
        Held<qxFolder> folder(helper->getRepositoryFolder(static_cast<qxPluginRepository*>(list->get(i))));
        ASSERT_NE(folder.get(), nullptr);
        EXPECT_EQ(folder->getFolderName(), expected[i]);
    }
}

TEST(PluginHelper, ListsThePluginFilesOfEveryRepositoryOfTheGroup)
{
    qxPluginHelper* kit = qxGetPluginHelper();
    // Listing goes by extension alone: the two files that cannot be used as plug-ins are included
    // and notes.txt is not.
    const std::multiset<std::string> all = {"alpha.so", "beta.so", "corrupt.so", "noentry.so"};
    EXPECT_EQ(pluginNames(kit, "Kestrin"), all);
    // The same folder in two groups is listed once for each; the missing folder adds nothing.
    EXPECT_EQ(pluginNames(kit, "Tests"), all);
    // "$(kestrinroot)plugins" is a relative path that names no folder here.
    EXPECT_TRUE(pluginNames(kit, "Mixed").empty());
}

TEST(PluginHelper, LoadsAGroupRegistersItsClassesAndReportsTheBrokenOnes)
{
    qxPluginHelper* kit = qxGetPluginHelper();
    // Holds only while nothing in this process has loaded alpha.so, so a test that loads it must
    // not run before this one.
    ASSERT_EQ(qxFindMetaObject("PluginAlphaThing"), nullptr);
    clearReports();
    Held<qxLibraryList> loaded(kit->loadPlugins("Kestrin"));
    ASSERT_NE(loaded.get(), nullptr);
    // Of the four files listed only alpha and beta remain. The helper keeps both in its own list
    // as well, apart from the list returned here.
    ASSERT_EQ(loaded->getCount(), 2);
    EXPECT_EQ(kit->_loadedPlugins->getCount(), 2);

    // The corrupt file does not load; the library without its entry point is given back.
    EXPECT_EQ(reportsContaining("corrupt.so could not be loaded"), 1);
    EXPECT_EQ(reportsContaining("noentry.so was not loaded: it exports no registerLibraryClasses"), 1);
    EXPECT_EQ(reportsContaining("alpha.so"), 0);
    EXPECT_EQ(reportsContaining("beta.so"), 0);

    // alpha's class is a kit class now.
    qxMetaObject* meta = qxFindMetaObject("PluginAlphaThing");
    ASSERT_NE(meta, nullptr);
    qxObject* thing = qxCreateInstanceByName("PluginAlphaThing");
    ASSERT_NE(thing, nullptr);
    auto* size = static_cast<qxIntMetaField*>(meta->getMetaFieldByName("_size"));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->get(thing), 42);
    // Released while alpha.so is still loaded, because the object's virtual functions are code in
    // that library.
    thing->unref();

    // beta was registered with the very library object the helper keeps.
    qxLibrary* beta = nullptr;
    // Only beta exports this symbol, so it identifies the library whatever the order of loading.
    for (int i = 0; i < loaded->getCount(); ++i)
        if (symbolOf(static_cast<qxLibrary*>(loaded->get(i)), "betaRegisteredWith"))
            beta = static_cast<qxLibrary*>(loaded->get(i));
    ASSERT_NE(beta, nullptr);
    // A symbol comes back as a bare address, so these casts must match the signatures in
    // plugin_beta.cpp; the compiler cannot check them.
    auto registeredWith = reinterpret_cast<qxLibrary* (*)()>(symbolOf(beta, "betaRegisteredWith"));
    auto calls = reinterpret_cast<int (*)()>(symbolOf(beta, "betaRegistrationCalls"));
    EXPECT_EQ(registeredWith(), beta);
    EXPECT_EQ(calls(), 1);
    EXPECT_GE(kit->_loadedPlugins->indexOf(beta), 0);
}

TEST(PluginHelper, LoadsOnePluginFromEveryFolderOfTheGroupAndUnloads)
{
    Held<qxPluginHelper> helper(qxPluginHelper::instantiateFromPool(nullptr));
    helper->addRepositoryFromText("Tests", "$(KestrinRoot)plugins");
    helper->addRepositoryFromText("Tests", "/nonexistent/plugin/folder");
    // The same folder as the first repository, this time as an absolute path, so a plug-in there
    // is found twice.
    helper->addRepositoryFromText("Tests", kPluginFolder.c_str());
    clearReports();

    // A name that is in no folder: each folder's attempt is reported, nothing loads.
    EXPECT_EQ(helper->loadPlugin("missing.so", "Tests"), 0);
    EXPECT_EQ(helper->_loadedPlugins->getCount(), 0);
    EXPECT_EQ(reportsContaining("missing.so could not be loaded"), 3);

    clearReports();
    // The result is 0 here as it was for the missing file, so the count of _loadedPlugins is what
    // shows that something loaded.
    EXPECT_EQ(helper->loadPlugin("beta.so", "Tests"), 0);
    ASSERT_EQ(helper->_loadedPlugins->getCount(), 2);  // found in two of the three folders
    EXPECT_EQ(reportsContaining("/nonexistent/plugin/folder/beta.so could not be loaded"), 1);
    // Opening one file twice gives one shared image, so gRegisteredWith holds the library
    // registered last. That is why entry 1 is compared and not entry 0.
    auto* second = static_cast<qxLibrary*>(helper->_loadedPlugins->get(1));
    auto registeredWith = reinterpret_cast<qxLibrary* (*)()>(symbolOf(second, "betaRegisteredWith"));
    ASSERT_NE(registeredWith, nullptr);
    EXPECT_EQ(registeredWith(), second);

    // The loader keeps a list of its own beside the helper's; unloading must empty both.
    auto* loader = static_cast<qxWin32LibraryLoader*>(helper->_libraryLoader);
    EXPECT_EQ(loader->_libraries->getCount(), 2);
    helper->unloadPlugins();
    EXPECT_EQ(helper->_loadedPlugins->getCount(), 0);
    EXPECT_EQ(loader->_libraries->getCount(), 0);
}

TEST(PluginHelper, NoLoaderLoadsNothing)
{
    Held<qxPluginHelper> helper(qxPluginHelper::instantiateFromPool(nullptr));
    helper->addRepository("Tests", kPluginFolder.c_str(), 0);
    // Gives up the helper's reference to its loader. The field is cleared at once so that the
    // helper is not left with a pointer it no longer owns.
    qxRelease(helper->_libraryLoader);
    helper->_libraryLoader = nullptr;
    EXPECT_EQ(helper->loadPlugins("Tests"), nullptr);
    EXPECT_EQ(helper->loadPlugin("beta.so", "Tests"), 0);
    EXPECT_EQ(helper->_loadedPlugins->getCount(), 0);
}
