/*
 * Exercises the kit's core through whole lifetimes: each test brings it up with qxCoreInit,
 * inspects the singleton, class registry, settings, root pool or thread manager, and takes it down
 * with qxCoreExit. The init count is shared by the process, so a test that left it above zero
 * would hand its live core to the next one. The settings text and the root pool class name are
 * process-wide too; they are set before the init that should use them and put back to null
 * afterwards. ReportCapture collects the kit's reports so that tests can count them, and
 * TempFolder moves a test into a scratch working folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sched.h>
#include <unistd.h>

#include "kitCoreTestSupport.h"
#include "qxCore.h"
#include "qxDriverDatabase.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxRegistry.h"
#include "qxThread.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

namespace {

// Returns an empty name when there is no root pool or it has no class yet, so EXPECT_STREQ shows a
// mismatch instead of reading through null.
const char* rootPoolClass()
{
    qxMemoryPool* root = qxGetRootMemoryPool();
    return root && root->getMeta() ? root->getMeta()->getName() : "";
}

// Runs a test in its own temporary folder.
class TempFolder {
public:
    // Creates the folder and makes it the working folder of the whole process. Any failure ends in
    // an empty _path, which is what ok() tests, so callers must check ok() before they write
    // anything.
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        _path = std::string(base && base[0] ? base : "/tmp") + "/kit_core_XXXXXX";
        // mkdtemp overwrites the six X characters inside the string's own buffer, so afterwards
        // _path holds the real folder name.
        if (!mkdtemp(_path.data()))
            _path.clear();
        // The old folder has to be recorded before the chdir below. An empty string marks a
        // failure and tells the destructor not to go back.
        if (!getcwd(_previous, sizeof _previous))
            _previous[0] = 0;
        // If the folder cannot be entered, clearing _path makes ok() false; otherwise write()
        // would put its files into the old working folder.
        if (!_path.empty() && chdir(_path.c_str()) != 0)
            _path.clear();
    }
    ~TempFolder()
    {
        // Go back before removing the folder, or the process would be left in a working folder
        // that no longer exists.
        if (_previous[0] && chdir(_previous) != 0)
            std::perror("chdir");
        if (!_path.empty())
            std::system(("rm -rf '" + _path + "'").c_str());
    }
    bool ok() const { return !_path.empty(); }
    // Takes a name relative to the working folder, so the file lands in the temporary folder only
    // while the test stays there. A failed ASSERT here returns from write() alone; the calling
    // test goes on with the failure recorded.
    void write(const char* name, const char* text) const
    {
        FILE* f = std::fopen(name, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }

private:
    std::string _path;
    char _previous[PATH_MAX];
};

// Reads a flag from the core section of the registry. A null registry, a lookup that returns false
// and a stored false all give false, so only a true result proves that the key was read.
bool coreBool(const char* key)
{
    bool value = false;
    qxRegistry* registry = qxGetCoreRegistry();
    return registry && registry->getBool(qxRegistry::kCore, key, &value, false, false) && value;
}

}  // namespace

TEST(CoreLifecycle, CountedCallsBuildOnceAndTearDownOnLastExit)
{
    ReportCapture capture;
    // The second cycle repeats every check on a kit that has already been torn down once, so state
    // left over from the first lifetime would show up here.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(qxCoreGetInitCount(), 0u);
        EXPECT_EQ(qxCore::get(), nullptr);
        qxCoreInit(kQxHeaderVersion);
        qxCore* core = qxCore::get();
        ASSERT_NE(core, nullptr);
        // Remembered so that the second init can be shown to register no class again.
        int metaObjects = qxGetMetaObjectCount();
        EXPECT_GT(metaObjects, 20);
        qxCoreInit(kQxHeaderVersion);
        EXPECT_EQ(qxCore::get(), core) << "a later init only counts";
        EXPECT_EQ(qxGetMetaObjectCount(), metaObjects);
        EXPECT_EQ(qxCoreGetInitCount(), 2u);

        // Two inits need two exits. The first returns non-zero and leaves the core and its class
        // registry usable; only the second destroys them.
        EXPECT_NE(qxCoreExit(), 0) << "another user remains";
        EXPECT_TRUE(core->_preExit);
        EXPECT_EQ(qxCore::get(), core);
        EXPECT_NE(qxFindMetaObject("qxIntList"), nullptr);

        EXPECT_EQ(qxCoreExit(), 0);
        EXPECT_EQ(qxCore::get(), nullptr);
        EXPECT_EQ(qxGetMetaObjectCount(), -1) << "not registered after the teardown";
        EXPECT_EQ(qxFindMetaObject("qxIntList"), nullptr);
        EXPECT_EQ(qxGetRootMemoryPool(), nullptr);
    }
    // The init count is already zero here, so this extra exit must return 0 again without
    // reporting an error.
    EXPECT_EQ(qxCoreExit(), 0) << "an unmatched exit does nothing";
    EXPECT_EQ(capture.count("ERROR"), 0);
}

TEST(CoreLifecycle, BootstrapRegistersInFixedOrder)
{
    qxCoreInit(kQxHeaderVersion);
    // The self-describing three stay at the front.
    ASSERT_GE(qxGetMetaObjectCount(), 3);
    EXPECT_STREQ(qxGetMetaObjectByIndex(0)->getName(), "qxObject");
    EXPECT_STREQ(qxGetMetaObjectByIndex(1)->getName(), "qxMetaObject");
    EXPECT_STREQ(qxGetMetaObjectByIndex(2)->getName(), "qxMetaField");
    const char* order[] = {"qxBoolMetaField",      "qxCharMetaField",   "qxShortMetaField",
                           "qxUnsignedShortMetaField", "qxIntMetaField", "qxUnsignedIntMetaField",
                           "qxUnsignedLongMetaField", "qxRefMetaField", "qxRawRefMetaField",
                           "qxEnumMetaField", "qxMemoryRefMetaField",
                           "qxStringMetaField", "qxObjectRefMetaField", "__internalObjectList",
                           "qxMemoryPool", "qxMetaEnum", "qxMallocMemoryPool", "qxCharList", "qxIntList", "qxUnsignedIntList",
                           "qxFloatMetaField", "qxLongMetaField",
                           "qxStringObj", "qxStringObjList", "qxFile", "qxRegistry"};
    // Starting at -1 lets even index 0 pass the first strict comparison.
    int previous = -1;
    for (const char* name : order) {
        int index = -1;
        for (int i = 0; i < qxGetMetaObjectCount(); ++i)
            if (std::string(qxGetMetaObjectByIndex(i)->getName()) == name)
                index = i;
        // Other classes may stand between the listed ones; only the relative order counts. A name
        // that is not found keeps index -1, which can never be greater than previous, so a missing
        // class fails here as well.
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
    // Every field of the bootstrap classes is described once the field classes exist.
    qxMetaObject* meta = qxMetaObject::getMetaObject();
    EXPECT_NE(meta->getMetaFieldByName("_validity"), nullptr);
    EXPECT_NE(meta->getMetaFieldByName("_vTablePointer"), nullptr);
    EXPECT_NE(qxFindMetaObject("qxIntMetaField")->getMetaFieldByName("_offset"), nullptr);
    EXPECT_EQ(qxCoreExit(), 0);
}

// The classes registered before the field classes existed: every declared
// field described, typed and with the field table's defaults, and nothing
// reported on the way.
TEST(CoreLifecycle, BootstrapClassesHaveCompleteFieldDescriptions)
{
    ReportCapture capture;
    qxCoreInit(kQxHeaderVersion);
    EXPECT_EQ(capture.count("is not registered: field"), 0);
    EXPECT_EQ(capture.count("could not be created"), 0);
    const char* bootstrap[] = {"qxObject",       "qxMetaObject",   "qxMetaField",          "qxBoolMetaField",
                               "qxIntMetaField", "qxRefMetaField", "qxObjectRefMetaField", "qxMemoryRefMetaField",
                               "qxStringMetaField", "__internalObjectList", "qxMemoryPool", "qxMetaEnum"};
    for (const char* name : bootstrap) {
        SCOPED_TRACE(name);
        qxMetaObject* meta = qxFindMetaObject(name);
        ASSERT_NE(meta, nullptr);
        int own = 0;
        meta->getDeclaredFields(&own);
        int inherited = meta->_parent ? meta->_parent->getMetaFieldCount() : 0;
        // A class has its parent's fields plus its own: a parent with 3 and 2 declared fields give
        // 5. A class without a parent has nothing to inherit, but still carries the 3 built-in
        // fields checked below.
        EXPECT_EQ(meta->getMetaFieldCount(), (meta->_parent ? inherited : 3) + own);
        for (int i = 0; i < meta->getMetaFieldCount(); ++i) {
            qxMetaField* field = meta->getMetaField(i);
            ASSERT_NE(field, nullptr);
            SCOPED_TRACE(field->getFieldName());
            // The default of _typeIndex is -1, as the table further down checks, so a field whose
            // type was never filled in fails this test.
            EXPECT_GE(field->_typeIndex, 0) << "the type index of a field made before its class";
            // The type index must lead to a prototype of the field's own class, not merely to some
            // valid slot.
            EXPECT_EQ(field->getTypePrototype()->_meta, field->_meta);
            EXPECT_EQ(field->_size, field->getSize());
        }
    }

    // qxObject's built-in fields: the class pointer and the count word twice.
    qxMetaObject* object = qxFindMetaObject("qxObject");
    ASSERT_EQ(object->getMetaFieldCount(), 3);
    auto* metaField = static_cast<qxObjectRefMetaField*>(object->getMetaFieldByName("_meta"));
    ASSERT_NE(metaField, nullptr);
    EXPECT_EQ(metaField->_meta, qxFindMetaObject("qxObjectRefMetaField"));
    EXPECT_EQ(metaField->_metaObject, qxFindMetaObject("qxMetaObject"));
    EXPECT_FALSE(metaField->_refCounted);
    EXPECT_FALSE(metaField->_persistent);
    qxMetaField* refCount = object->getMetaFieldByName("_refCount");
    qxMetaField* poolIndex = object->getMetaFieldByName("_memPoolIndex");
    ASSERT_TRUE(refCount && poolIndex);
    EXPECT_EQ(refCount->_meta, qxFindMetaObject("qxUnsignedIntMetaField"));
    // Equal offsets show that both fields describe the same word of the object.
    EXPECT_EQ(refCount->_offset, poolIndex->_offset);
    EXPECT_EQ(refCount->_resetMethod, qxMetaField::kResetByNoReset);

    // The defaults of qxMetaField's own table, set before any prototype existed.
    qxMetaObject* fieldMeta = qxFindMetaObject("qxMetaField");
    struct Default {
        const char* field;
        int value;
    } defaults[] = {
        {"_typeIndex", -1},
        {"_internalIndex", -1},
        {"_persistent", 1},
        {"_shallowCopyMethod", qxMetaField::kCopyByReference},
        {"_deepCopyMethod", qxMetaField::kCopyByValue},
        {"_isAlikeDeepMethod", qxMetaField::kIsAlikeCompareDeep},
        {"_isAlikeShallowMethod", qxMetaField::kIsAlikeCompareShallow},
    };
    for (const Default& d : defaults) {
        SCOPED_TRACE(d.field);
        qxMetaField* field = fieldMeta->getMetaFieldByName(d.field);
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->getDefault(), nullptr);
        // The stored default is read at the field's own width. Two-byte fields need the signed
        // type: the bytes FF FF give -1 as int16_t, while reading a single byte would give 255.
        int value = field->_size == 2 ? int(*static_cast<const int16_t*>(field->getDefault()))
                                      : int(*static_cast<const uint8_t*>(field->getDefault()));
        EXPECT_EQ(value, d.value);
    }
    auto* parent = static_cast<qxObjectRefMetaField*>(fieldMeta->getMetaFieldByName("_parentMetaObject"));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->_metaObject, qxFindMetaObject("qxMetaObject"));
    EXPECT_FALSE(parent->_refCounted);
    EXPECT_FALSE(fieldMeta->getMetaFieldByName("_default")->_persistent);
    EXPECT_EQ(qxCoreExit(), 0);
}

TEST(CoreLifecycle, HeaderVersionReportAndItsSuppression)
{
    const std::string fragment = "do not match the currently registring dll or application (version 2999)";
    {
        // Switched off in the settings: no report.
        ReportCapture capture(kNotAgain);
        // The text must be set before the init, because the version check already runs inside
        // qxCoreInit.
        qxCoreSetSettingsText("[CORE]\nfailOnDllVersionMismatch = false\n");
        qxCoreInit(2999);
        EXPECT_EQ(capture.count(fragment), 0);
        EXPECT_EQ(qxCoreExit(), 0);
        // Back to the default settings, or the next case would inherit the switched-off check.
        qxCoreSetSettingsText(nullptr);
    }
    {
        // Default settings, answer "continue": reported on every call.
        ReportCapture capture(kContinue);
        // A mismatched version is reported but the call still counts as an init. With the matching
        // call below that makes three, hence the three exits, of which only the last returns 0.
        qxCoreInit(2999);
        qxCoreInit(2999);
        EXPECT_EQ(capture.count(fragment), 2);
        EXPECT_EQ(capture.count("(version 3000)"), 2);
        // A matching version adds no report, so the count stays at 2.
        qxCoreInit(kQxHeaderVersion);
        EXPECT_EQ(capture.count("(version 3000)"), 2);
        EXPECT_NE(qxCoreExit(), 0);
        EXPECT_NE(qxCoreExit(), 0);
        EXPECT_EQ(qxCoreExit(), 0);
    }
    {
        // "Do not show again": the first report is the last, also in a later kit lifetime.
        ReportCapture capture(kNotAgain);
        // The answer given here outlasts qxCoreExit, so this case has to come last; run earlier,
        // it would silence the two reports that the kContinue case counts.
        qxCoreInit(2999);
        EXPECT_EQ(capture.count(fragment), 1);
        for (const CapturedReport& r : capture.reports()) {
            if (r.text.find(fragment) != std::string::npos) {
                EXPECT_EQ(r.level, qxReportLevel::kError);
            }
        }
        qxCoreInit(2999);
        EXPECT_EQ(capture.count(fragment), 1);
        EXPECT_TRUE(qxCoreIsHeaderMismatchSuppressed());
        EXPECT_NE(qxCoreExit(), 0);
        EXPECT_EQ(qxCoreExit(), 0);
        // The count was back at zero, so this init starts a new lifetime, and the report is still
        // held back.
        qxCoreInit(2999);
        EXPECT_EQ(capture.count(fragment), 1);
        EXPECT_EQ(qxCoreExit(), 0);
    }
}

TEST(CoreSettings, TextIsReadInsteadOfTheFile)
{
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // The file gives both flags the opposite of what the texts give them or leave at default, so
    // each check shows which source was read.
    folder.write("kestrin.ini", "[CORE]\nshowLeaksOnExit = false\nshowObjectStatisticsOnExit = true\n");

    // Static storage keeps the characters valid for the whole kit lifetime, whether or not the
    // setter copies them.
    static const std::string text = "[CORE]\nshowLeaksOnExit = true\neventTrackerFileName = " +
                                    std::string(200, 'e') + "\nmemoryEventFormat = %s at %d\n";
    qxCoreSetSettingsText(text.c_str());
    qxCoreInit(kQxHeaderVersion);
    qxCore* core = qxCore::get();
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->_showLeaksOnExit);
    EXPECT_FALSE(core->_showObjectStatisticsOnExit) << "the file was not consulted";
    EXPECT_TRUE(coreBool("showLeaksOnExit"));
    // Path settings are cut at 127 characters: the 200 given in the text come back as 127.
    EXPECT_EQ(std::string(core->getPathSetting(qxCore::kEventTrackerFileName)), std::string(127, 'e'));
    // The format is stored as plain text, with its % sequences untouched.
    EXPECT_STREQ(core->getPathSetting(qxCore::kMemoryEventFormat), "%s at %d");
    EXPECT_EQ(core->_tempResourcePool, nullptr) << "no temporary resource pool by default";
    EXPECT_EQ(qxCoreExit(), 0);

    // Without text the file in the working folder is read.
    qxCoreSetSettingsText(nullptr);
    qxCoreInit(kQxHeaderVersion);
    core = qxCore::get();
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(core->_showLeaksOnExit);
    EXPECT_TRUE(core->_showObjectStatisticsOnExit);
    EXPECT_EQ(qxCoreExit(), 0);

    // A new text replaces the old one in the next lifetime.
    static const char* second = "[CORE]\nshowLeaksOnExit = true\nshowObjectStatisticsOnExit = false\n";
    qxCoreSetSettingsText(second);
    qxCoreInit(kQxHeaderVersion);
    EXPECT_TRUE(qxCore::get()->_showLeaksOnExit);
    EXPECT_FALSE(qxCore::get()->_showObjectStatisticsOnExit);
    EXPECT_EQ(qxCoreExit(), 0);
    qxCoreSetSettingsText(nullptr);
}

TEST(CoreSettings, DefaultsWithoutAnySettings)
{
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // With no text set and an empty working folder there is no settings file to find, so the
    // values below are the built-in defaults.
    qxCoreSetSettingsText(nullptr);
    qxCoreInit(kQxHeaderVersion);
    qxCore* core = qxCore::get();
    ASSERT_NE(core, nullptr);
    EXPECT_FALSE(core->_useGlobalEventTracker);
    EXPECT_TRUE(core->_failOnDllVersionMismatch);
    EXPECT_TRUE(core->_warnOnDllDateMismatch);
    EXPECT_EQ(core->_eventTrackerInitialCapacity, 524288);
    EXPECT_EQ(core->_eventTrackerEventTypeFilter, -1);
    EXPECT_EQ(core->_eventTrackerMarkerTypeFilter, 0);
    EXPECT_EQ(core->_eventTrackerMaxCallStackDepth, 18);
    EXPECT_EQ(core->_tempResourcePoolSize, 0);
    EXPECT_STREQ(core->getPathSetting(qxCore::kSymbolsFileName), "");
    // The machine is identified for the driver database, and the kit timer runs.
    ASSERT_NE(core->_driverDatabase, nullptr);
    const char* os = static_cast<qxDriverDatabase*>(core->_driverDatabase)->getProperty(OS);
    EXPECT_TRUE(os && os[0]);
    EXPECT_NE(core->_timer, nullptr);
    EXPECT_EQ(qxCoreExit(), 0);
}

TEST(CoreRootPool, ClassChosenByExactName)
{
    struct Case {
        const char* name;
        bool malloc;
    } cases[] = {
        {"qxMallocMemoryPool", true},
        {nullptr, false},
        {"qxArenaMemoryPool", false},
        {"qxMallocMemoryPoo1", false},
        {"qxmallocmemorypool", false},
        {"", false},
    };
    // Only the exact name selects the malloc pool. A name ending in the digit 1 instead of the
    // letter l, or one in lower case, gets the arena pool just as null does.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        ReportCapture capture;
        // The name takes effect when the root pool is built, so each case sets it before its init
        // and ends with a full exit; a pool still alive would be kept for the next case.
        qxCoreSetRootPoolClassName(c.name);
        qxCoreInit(kQxHeaderVersion);
        EXPECT_STREQ(rootPoolClass(), c.malloc ? "qxMallocMemoryPool" : "qxArenaMemoryPool");
        for (const CapturedReport& r : capture.reports())
            EXPECT_EQ(r.text.find("qxArenaMemoryPool (the root pool"), std::string::npos) << r.text;
        // The root pool serves the kit and finds its own blocks.
        void* block = qxMalloc(100);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(qxFindOwnerPool(block), qxGetRootMemoryPool());
        qxFree(block);
        EXPECT_EQ(qxCoreExit(), 0);
    }
    qxCoreSetRootPoolClassName(nullptr);
}

// Kept for the rest of the process: a thread object whose kit has gone
// (its class and pools with it) cannot be released any more.
qxThread* gThreadOutlivingTheKit = nullptr;

// A kit thread that ends after the kit's exit finds no thread manager and
// makes none (no master thread, no exit function of a kit that is gone).
TEST(CoreLifecycle, AThreadEndingAfterTheExitMakesNoThreadManager)
{
    // Static because a lambda without captures must reach it, and atomic because the test thread
    // sets it while the kit thread polls it.
    static std::atomic<bool> go{false};
    // Set again on each run, since a static keeps its value when the test is repeated in one
    // process.
    go = false;
    // The thread object must stay memory after the exit: heap blocks do.
    qxCoreSetRootPoolClassName("qxMallocMemoryPool");
    qxCoreSetSettingsText("");
    qxCoreInit(kQxHeaderVersion);
    qxThread* thread = qxCreateThread(
        [](void*) -> void* {
            while (!go)
                sched_yield();
            // The address serves as a recognisable result, compared after the wait below.
            return &go;
        },
        nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->start(), kSuccess);
    EXPECT_NE(qxFindThreadManager(), nullptr);
    // The thread is still spinning here because go is false, so the kit is certain to be gone
    // before the thread ends.
    EXPECT_EQ(qxCoreExit(), 0);
    EXPECT_EQ(qxFindThreadManager(), nullptr);

    go = true;
    void* result = nullptr;
    EXPECT_EQ(thread->waitUntilDone(true, &result), kSuccess);
    EXPECT_EQ(result, &go);
    thread->join(thread);
    // Checked after the join, when the thread's own ending code has run and could have created a
    // manager.
    EXPECT_EQ(qxFindThreadManager(), nullptr) << "the ending thread made a manager for a kit that is gone";
    gThreadOutlivingTheKit = thread;
    qxCoreSetSettingsText(nullptr);
    qxCoreSetRootPoolClassName(nullptr);

    // The kit starts again as usual, with a manager of its own.
    qxCoreInit(kQxHeaderVersion);
    EXPECT_NE(qxGetThreadManager(), nullptr);
    EXPECT_EQ(qxCoreExit(), 0);
}

TEST(CoreRegistries, ExitFunctionsRunLastFirst)
{
    static std::string order;
    // The string is static so that the capture-free callbacks can append to it, and is cleared in
    // case the test runs twice in one process.
    order.clear();
    qxCoreInit(kQxHeaderVersion);
    qxRegisterExitCallback([] { order += "a"; });
    qxRegisterExitCallback([] { order += "b"; });
    qxRegisterExitCallback([] { order += "c"; });
    // This second user makes the first exit below a mere countdown, which must not run the
    // callbacks. The last exit runs them in reverse: c, b, a.
    qxCoreInit(kQxHeaderVersion);
    EXPECT_NE(qxCoreExit(), 0);
    EXPECT_EQ(order, "");
    EXPECT_EQ(qxCoreExit(), 0);
    EXPECT_EQ(order, "cba");
}

TEST(CoreRegistries, MetaObjectCallbacksSeeEveryClass)
{
    static int seen;
    seen = 0;
    qxCoreInit(kQxHeaderVersion);
    int before = qxGetMetaObjectCount();
    // Adding the callback calls it straight away once per registered class, so seen goes from 0 to
    // the count taken just before.
    qxCore::get()->addMetaObjectCallback([](qxMetaObject*) { ++seen; });
    EXPECT_EQ(seen, before) << "called at once for the classes registered so far";
    EXPECT_EQ(qxCoreExit(), 0);
}

TEST(CoreRegistries, EmptyMetaEnumAndFolders)
{
    qxCoreInit(kQxHeaderVersion);
    qxMetaEnum* empty = qxGetEmptyMetaEnum();
    ASSERT_NE(empty, nullptr);
    // A repeated call must return the same object rather than build another empty enum.
    EXPECT_EQ(qxGetEmptyMetaEnum(), empty);
    EXPECT_EQ(empty->getCount(), 0);
    EXPECT_STREQ(empty->getEnumName(), "");
    qxCore* core = qxCore::get();
    ASSERT_NE(core->getApplicationFolder().get(), nullptr);
    // Holds only when the test program runs from a path that contains "bin".
    EXPECT_NE(std::string(core->getApplicationFolder().get()).find("bin"), std::string::npos);
    core->setRootFolder("/opt/kit");
    EXPECT_STREQ(core->getRootFolder().get(), "/opt/kit");
    EXPECT_EQ(qxCoreExit(), 0);
}
