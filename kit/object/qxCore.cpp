/*
 * Starts and stops the kit as one counted service per process and forwards registry calls to the
 * meta system. The first qxCoreInit allocates the core object, brings up the root pool and the
 * meta system, then the settings and the services that depend on them, and last the registrations
 * of higher layers; later calls raise the count and check the header version. When qxCoreExit
 * brings the count back to zero, shutdown drops the services while pools, strings and meta objects
 * still work, and releaseAll then takes those apart, the root pool last.
 */
#include "qxCore.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "qxArenaMemoryPool.h"
#include "qxCoreEnums.h"
#include "qxCoreServices.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxInternalObjectList.h"
#include "qxMemoryPool.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxObject.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringObjList.h"
#include "qxStringPool.h"
#include "qxSystemMemory.h"
#include "qxTypedMetaFields.h"
#include "qxUtility.h"

namespace {

// Process-wide state of the start-up. The init count is not atomic: start-up
// and shut-down run on one thread, never at once.
uint64_t gInitCount = 0;
// Set before initMetaSystem runs and cleared after the core is deleted, so start-up code and exit
// functions can reach the core through qxCore::get().
qxCore* gCore = nullptr;
const char* gSettingsText = nullptr;
// Borrowed, and compared again after the pool exists, to pick its meta object and to decide on the
// arena cast. It must therefore name the same kind of pool for as long as the core runs.
const char* gRootPoolClassName = nullptr;
// Lives outside the core object, so the answer still holds after a full shut-down and a new
// start-up.
bool gHeaderMismatchSuppressed = false;
int gNonTrackedPoolPreSize = 0;
qxMetaEnum* gEmptyMetaEnum = nullptr;
// Whether the settings text is registered as the in-memory "kestrin.ini".
const void* gRegisteredSettingsBlock = nullptr;

const char* const kSettingsFileName = "kestrin.ini";
const char* const kHeaderMismatchText =
    "The headers used to build the Kestrin Core (version %d) do not match the currently registring dll or "
    "application (version %d).\nThis usually means some API changed and you are likely to get unexpected "
    "behaviour.\nTo try and load the dll or application anyways, try putting \nfailOnDllVersionMismatch = false "
    "in the CORE section of your kestrin.ini";

#if defined(NDEBUG) || defined(__OPTIMIZE__)
const char* const kBuildKind = "release";
#else
const char* const kBuildKind = "debug";
#endif

// Register-all routines of the layers above the core (constant-initialised:
// they are added by static initialisers of those layers).
constexpr int kMaxStartUpRegistrations = 8;
void (*gStartUpRegistrations[kMaxStartUpRegistrations])() = {};
int gStartUpRegistrationCount = 0;

void runStartUpRegistrations()
{
    qxRegisterUtilityClasses();
    for (int i = 0; i < gStartUpRegistrationCount; ++i)
        gStartUpRegistrations[i]();
}

// A null name, or any name other than this exact one, selects the arena pool.
bool rootPoolIsMalloc()
{
    return gRootPoolClassName && std::strcmp(gRootPoolClassName, "qxMallocMemoryPool") == 0;
}

}  // namespace

// ------------------------------------------------------------------ qxCore

qxCore::qxCore()
{
    // Clears the flags, counters, pointers and path settings in one go, which works because the
    // class has no virtual functions. The string references are overwritten too, so they get their
    // null value afterwards, along with the defaults that are not zero.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    _eventTrackerInitialCapacity = 0x80000;
    _eventTrackerEventTypeFilter = -1;
    _eventTrackerMarkerTypeFilter = 0;
    _eventTrackerNotificationTypeFilter = -1;
    _eventTrackerNotificationCodeFilter = -1;
    _eventTrackerMaxCallStackDepth = 18;
    _eventTrackerScopeFlags = 0xFFFFFFFFu;
    _failOnDllVersionMismatch = true;
    _warnOnDllDateMismatch = true;
    _rootFolder = qxStringRef::null();
    _applicationFolder = qxStringRef::null();
}

qxCore* qxCore::get() { return gCore; }

bool qxCore::createRootPool()
{
    // The pool object comes from the run-time heap: its class is not registered yet.
    bool isMalloc = rootPoolIsMalloc();
    // The size has to match the class constructed in this block below. releaseAll hands the block
    // back with qxFreeToHeap, the counterpart of this call.
    void* memory = qxAllocateFromHeap(isMalloc ? sizeof(qxMallocMemoryPool) : sizeof(qxArenaMemoryPool), 0);
    if (!memory)
        return false;
    qxMemoryPool* pool;
    if (isMalloc) {
        pool = ::new (memory) qxMallocMemoryPool();
    } else {
        auto* arena = ::new (memory) qxArenaMemoryPool();
        arena->activate();
        pool = arena;
    }
    _rootPool = pool;
    // Both members name the same pool, so releaseAll frees it once and clears both.
    _metaPool = pool;
    qxInstallRootMemoryPool(pool);
    return true;
}

// Each step stands on the one before: system memory, root pool, hand-made meta objects, then
// classes registered the normal way. The first failure returns false, and qxCoreInit then skips
// initSystem and the layers' registrations.
bool qxCore::initMetaSystem()
{
    qxEnsureSystemMemory();
    _metaSystem = true;
    if (!createRootPool())
        return false;
    // The hand-made meta objects, the lists of the meta system and the
    // bootstrap registrations, basic field classes included.
    if (!qxMetaSystemInit(_rootPool))
        return false;
    _registered = true;
    qxMetaSystemSetRegistered(true);
    // Taken before the registrations below, so the two counts cover only what qxMetaSystemInit
    // created.
    _bootstrapMetaObjectCount = qxGetMetaObjectCount();
    _bootstrapPrototypeCount = qxGetFieldTypePrototypeCount();

    qxMetaEnum::registerClass();
    qxMallocMemoryPool::registerClass();
    qxCoreRegisterPoolClasses();
    qxCoreRegisterListClasses();
    qxCoreRegisterDiagnosticsClasses();
    qxFloatMetaField::registerClass();
    qxLongMetaField::registerClass();
    qxUnsignedCharMetaField::registerClass();
    qxRawRefMetaField::registerClass();
    qxRegisterTypedFieldClasses();

    // The root pool was made before its class was known.
    _rootPool->_meta =
        rootPoolIsMalloc() ? qxMallocMemoryPool::getMetaObject() : qxArenaMemoryPool::getMetaObject();
    return true;
}

// The new text is interned before the old reference is released. That keeps the text readable even
// if it points into the old folder string, and setting the same folder twice never lets go of the
// pooled string in between.
void qxCore::setRootFolder(const char* text)
{
    qxStringRef old = _rootFolder;
    _rootFolder = qxStringRef::intern(text);
    old.release();
}

void qxCore::setApplicationFolder(const char* text)
{
    qxStringRef old = _applicationFolder;
    _applicationFolder = qxStringRef::intern(text);
    old.release();
}

void qxCore::initRootPaths()
{
    setRootFolder(std::getenv("QX_ROOT"));
    setApplicationFolder(".");
    char path[1024];
    // readlink writes no terminator, so one byte is held back for it: n is at most 1023 and
    // path[n] stays inside the buffer. On failure n is -1 and the folder remains ".".
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = 0;
        char* slash = std::strrchr(path, '/');
        // Cuts the program name off: "/opt/app/run" gives "/opt/app". For "/run" the only slash is
        // the first character and cutting there would leave an empty folder, so "." is kept.
        if (slash && slash != path) {
            *slash = 0;
            setApplicationFolder(path);
        }
    }
    qxCoreServicesSetFolders(_rootFolder.get(), _applicationFolder.get());
}

void qxCore::initSystem()
{
    initRootPaths();

    // Settings: the text given before start-up stands in for the file.
    const char* text = gSettingsText;
    // Registered under the settings file's name, so the load below finds the text by that name.
    // Its length excludes the terminator.
    if (text && !gRegisteredSettingsBlock) {
        qxRegisterMemoryFileSeam(kSettingsFileName, text, unsigned(std::strlen(text)));
        gRegisteredSettingsBlock = text;
    }
    _registry = qxCoreCreateRegistry(text != nullptr);
    if (_registry)
        qxCoreLoadRegistry(_registry, kSettingsFileName);

    _driverDatabase = qxCoreCreateDriverDatabase();
    qxCoreSeamRegisterFileClasses();
    _pluginHelper = qxCoreCreatePluginHelper();

    // The second snapshot: its difference from the bootstrap counts is what was registered since
    // then. Classes of the layers above are not in it, because their routines run after
    // initSystem.
    _startUpMetaObjectCount = qxGetMetaObjectCount();
    _startUpPrototypeCount = qxGetFieldTypePrototypeCount();

    qxReadReportSettings();
    _resourceManager = qxCoreSeamCreateResourceManager();

    // Has to precede the steps below, which use the scope flags, the pre-size of the non-tracked
    // pool, the tracker switch and the temporary pool size that it fills in.
    readCoreSettings();

    qxSetTrackingScope(_eventTrackerScopeFlags);
    qxCorePrepareNonTrackedPool(gNonTrackedPoolPreSize);
    if (_useGlobalEventTracker)
        _eventTracker = qxCoreCreateEventTracker(this);

    qxCoreReadSearchPath();
    _timer = qxCoreStartTimer();

    qxOutputPrintf("\n%s\n\n", qxCoreBanner(kBuildKind));
    qxOutputFlush();
    qxCoreEventTrackerStartUpDone(_eventTracker);

    if (_tempResourcePoolSize != 0)
        _tempResourcePool = qxCoreCreateTempResourcePool(_tempResourcePoolSize);
    qxCoreTrackTempResourcePool(this);
    qxCoreGiveTempResourcePool(_resourceManager, _tempResourcePool);

    // The default pool options hold kAutoLock: allocations may come from
    // several threads from here on.
    _rootPool->setLocking(true);
}

// The fallback given with each key equals the constructor's default, for example 524288 is
// 0x80000, so the two places must be changed together.
void qxCore::readCoreSettings()
{
    qxCoreSettingsReader r(_registry);
    _useGlobalEventTracker = r.getBool("useGlobalEventTracker", false);
    _showLeaksOnExit = r.getBool("showLeaksOnExit", false);
    _showMemoryStatisticsOnExit = r.getBool("showMemoryStatisticsOnExit", false);
    _showObjectStatisticsOnExit = r.getBool("showObjectStatisticsOnExit", false);
    _failOnDllVersionMismatch = r.getBool("failOnDllVersionMismatch", true);
    _warnOnDllDateMismatch = r.getBool("warnOnDllDateMismatch", true);
    _eventTrackerInitialCapacity = r.getInt("eventTrackerInitialCapacity", 524288);
    _eventTrackerEventTypeFilter = r.getInt("eventTrackerEventTypeFilter", -1);
    _eventTrackerMarkerTypeFilter = r.getInt("eventTrackerMarkerTypeFilter", 0);
    _eventTrackerMaxCallStackDepth = r.getInt("eventTrackerMaxCallStackDepth", 18);
    _eventTrackerNotificationTypeFilter = r.getInt("eventTrackerNotificationTypeFilter", -1);
    _eventTrackerNotificationCodeFilter = r.getInt("eventTrackerNotificationCodeFilter", -1);
    r.getString("memoryEventFormat", "", _pathSettings[kMemoryEventFormat], kPathSettingSize);
    r.getString("markerEventFormat", "", _pathSettings[kMarkerEventFormat], kPathSettingSize);
    r.getString("notificationEventFormat", "", _pathSettings[kNotificationEventFormat], kPathSettingSize);
    // The fallback -1 converts to 0xFFFFFFFF, which sets every scope bit.
    _eventTrackerScopeFlags = uint32_t(r.getInt("eventTrackerScopeFlags", -1));
    _saveEventTrackerOnExit = r.getBool("saveEventTrackerOnExit", false);
    r.getString("eventTrackerFileName", "", _pathSettings[kEventTrackerFileName], kPathSettingSize);
    r.getString("symbolsFileName", "", _pathSettings[kSymbolsFileName], kPathSettingSize);
    _tempResourcePoolSize = r.getInt("resourceTempMemoryPoolSize", 0);
    int nonTrackedPoolPreSize = r.getInt("nonTrackedPoolPreSize", 0);
    int defaultPoolPreSize = r.getInt("defaultPoolPreSize", 0);
    _stringPoolStatisticsLevel = r.getInt("stringPoolStatisticsLevel", 0);
    // Pre-sizes apply to arena pools only; a negative one counts as none.
    gNonTrackedPoolPreSize = nonTrackedPoolPreSize > 0 ? nonTrackedPoolPreSize : 0;
    // The cast is valid only for an arena pool, hence the check of the pool kind before it.
    if (defaultPoolPreSize > 0 && !rootPoolIsMalloc())
        static_cast<qxArenaMemoryPool*>(_rootPool)->setPreSize(uint32_t(defaultPoolPreSize));
}

// Accepts 0 to 4 and returns null for other values. The pointer leads into the core object and
// dies with it.
const char* qxCore::getPathSetting(int which) const
{
    return which >= 0 && which < kPathSettingCount ? _pathSettings[which] : nullptr;
}

// Returns the caller's version when it matches or reporting is off, otherwise the answer to the
// report. With kit version 3000, passing 3000 returns 3000 and passing 2900 raises the report. On
// the first start-up it runs after initSystem, so the failOnDllVersionMismatch setting already
// counts.
int qxCore::checkHeaderVersion(int version)
{
    if (version == kQxHeaderVersion || !_failOnDllVersionMismatch || gHeaderMismatchSuppressed)
        return version;
    int answer = qxReportError(kHeaderMismatchText, kQxHeaderVersion, version);
    if (answer == kDebug)
        qxDebugBreak();
    else if (answer == kNotAgain)
        gHeaderMismatchSuppressed = true;
    return answer;
}

// Runs once per core, on the first qxCoreExit, even when other users still hold the kit.
void qxCore::exitPre()
{
    _preExit = true;
    qxCoreEventTrackerExitPre(_eventTracker);
}

void qxCore::finishEventTracking()
{
    qxCoreFinishEventTracking(this);
}

// Exit functions run before the driver database, timer, plug-in helper, registry and resource
// manager are released, so they may still use these. Resource files are let go and event tracking
// is finished before them.
void qxCore::shutdown()
{
    qxCoreReleaseResourceFiles(_resourceManager);
    finishEventTracking();

    // No pool locks from here on: table 1, then table 0, ascending slots.
    for (int table = 1; table >= 0; --table)
        for (int slot = 0; slot < qxGetMemoryPoolTableCapacity(table); ++slot)
            if (qxMemoryPool* pool = qxGetMemoryPoolTableEntry(table, slot))
                pool->setLocking(false);

    // Exit functions, last registered first.
    while (_exitFunctionCount > 0) {
        // The entry is copied and the count lowered before the call. An exit function may
        // therefore register another one, even if that moves the list; the new one lands on top
        // and runs next.
        qxExitFunction function = _exitFunctions[--_exitFunctionCount];
        if (function)
            function();
    }
    std::free(_exitFunctions);
    _exitFunctions = nullptr;
    _exitFunctionCapacity = 0;

    _shutDown = true;
    qxCoreReleaseResourceDirectories(_resourceManager);
    if (_driverDatabase) {
        _driverDatabase->unref();
        _driverDatabase = nullptr;
    }
    if (_timer) {
        _timer->unref();
        _timer = nullptr;
    }
    qxCoreReleasePluginHelper(_pluginHelper);
    _pluginHelper = nullptr;

    if (_tempResourcePool) {
        // Needs the resource manager, so it has to come before the manager's own release below.
        qxCoreReleaseTempResourcePool(_resourceManager, _tempResourcePool);
        _tempResourcePool = nullptr;
    }

    if (_registry) {
        qxCoreServicesReleaseRegistry(_registry);
        _registry = nullptr;
    }
    qxCoreReleaseResourceManager(_resourceManager);
    _resourceManager = nullptr;
    if (gRegisteredSettingsBlock) {
        // Follows the release of the registry that was loaded from this block. Clearing the
        // pointer lets the next start-up register its text again.
        qxUnregisterMemoryFileSeam(gRegisteredSettingsBlock);
        gRegisteredSettingsBlock = nullptr;
    }
    qxInstallDefaultReportHandler();
    qxSetOutputFile(nullptr);
    qxSetErrorOutputFile(nullptr);

    // The folders are pooled strings: released while the string pool exists.
    qxCoreServicesSetFolders(nullptr, nullptr);
    _rootFolder.clear();
    _applicationFolder.clear();
}

void qxCore::releaseAll()
{
    qxCoreServicesClearSearchPath();
    qxForgetCoreMetaEnums();
    gEmptyMetaEnum = nullptr;
    qxCoreReleaseEventTracker(this);
    qxSetNonTrackedPool(nullptr);

    // The meta system takes its self-describing objects apart by hand.
    qxMetaSystemExit();
    _registered = false;

    qxDestroyDefaultStringPool();
    // The local copy keeps the pool reachable after the members are cleared.
    qxMemoryPool* root = _rootPool;
    _rootPool = nullptr;
    _metaPool = nullptr;
    qxUninstallRootMemoryPool(root);
    qxFreeToHeap(root);
    _metaSystem = false;
}

// Registries.

void qxCore::addMetaObject(qxMetaObject* meta) { qxAddMetaObjectToCore(meta); }
qxMetaObject* qxCore::getMetaObjectByIndex(int index) const { return qxGetMetaObjectByIndex(index); }
qxMetaObject* qxCore::findMetaObject(const char* className) const { return qxFindMetaObject(className); }
int qxCore::getMetaObjectCount() const { return qxGetMetaObjectCount(); }
void qxCore::addMetaEnum(qxMetaEnum* metaEnum) { qxAddMetaEnumToCore(metaEnum); }
void qxCore::addMetaObjectCallback(void (*callback)(qxMetaObject*)) { qxRegisterMetaObjectCallback(callback); }
void qxCore::runMetaObjectCallbacks(qxMetaObject* meta) { qxRunMetaObjectCallbacks(meta); }

// Null is ignored. Duplicates are kept, so a function added twice runs twice.
void qxCore::addExitFunction(qxExitFunction function)
{
    if (!function)
        return;
    if (_exitFunctionCount == _exitFunctionCapacity) {
        // The room goes 8, 16, 32 and so on: the ninth function doubles 8 to 16. The first growth
        // passes a null block, which realloc treats as a new allocation.
        int capacity = _exitFunctionCapacity ? _exitFunctionCapacity * 2 : 8;
        void* grown = std::realloc(_exitFunctions, sizeof(qxExitFunction) * size_t(capacity));
        // A failed realloc leaves the old block intact, so functions added earlier still run and
        // only the new one is dropped.
        if (!grown) {
            qxReportError("The exit function list could not grow");
            return;
        }
        _exitFunctions = static_cast<qxExitFunction*>(grown);
        _exitFunctionCapacity = capacity;
    }
    _exitFunctions[_exitFunctionCount++] = function;
}

// ------------------------------------------------------------ free forms

void qxCoreInit(int headerVersion)
{
    // Counted before anything is built, so a nested qxCoreInit during start-up sees 2 and does not
    // build a second core.
    ++gInitCount;
    if (gInitCount == 1) {
        gCore = new (std::nothrow) qxCore();
        if (!gCore) {
            qxReportInternalError("The kit core could not be allocated");
            --gInitCount;
            return;
        }
        if (!gCore->initMetaSystem()) {
            qxReportInternalError("The kit's meta system could not be started");
        } else {
            qxCoreRegisterStartUpClasses();
            gCore->initSystem();
            runStartUpRegistrations();
        }
    }
    if (gCore)
        gCore->checkHeaderVersion(headerVersion);
}

// After two qxCoreInit calls the first exit returns 1 and the second destroys the kit and returns
// 0. A call without a running kit also returns 0 and does nothing.
int qxCoreExit()
{
    if (gInitCount == 0 || !gCore)
        return 0;
    if (!gCore->_preExit)
        gCore->exitPre();
    --gInitCount;
    if (gInitCount != 0)
        return 1;
    gCore->shutdown();
    gCore->releaseAll();
    delete gCore;
    gCore = nullptr;
    return 0;
}

uint64_t qxCoreGetInitCount() { return gInitCount; }

void qxCoreSetSettingsText(const char* text)
{
    // While the count is above zero a registered block is left alone, and the new text waits for
    // the next start-up.
    if (gRegisteredSettingsBlock && gRegisteredSettingsBlock != text && gInitCount == 0) {
        qxUnregisterMemoryFileSeam(gRegisteredSettingsBlock);
        gRegisteredSettingsBlock = nullptr;
    }
    gSettingsText = text;
}

void qxCoreSetRootPoolClassName(const char* className) { gRootPoolClassName = className; }
const char* qxCoreGetRootPoolClassName() { return gRootPoolClassName; }
bool qxCoreIsHeaderMismatchSuppressed() { return gHeaderMismatchSuppressed; }

// A routine that is null, already kept, or finds all places taken is neither stored nor run.
void qxCoreAddStartUpRegistration(void (*registration)())
{
    if (!registration)
        return;
    for (int i = 0; i < gStartUpRegistrationCount; ++i)
        if (gStartUpRegistrations[i] == registration)
            return;
    if (gStartUpRegistrationCount == kMaxStartUpRegistrations)
        return;
    gStartUpRegistrations[gStartUpRegistrationCount++] = registration;
    // A layer added after start-up has missed runStartUpRegistrations, so its routine is called
    // here.
    if (gCore && gInitCount > 0 && gCore->_metaSystem)
        registration();
}

// Without a core the function is dropped silently, so register only after qxCoreInit.
void qxRegisterExitCallback(qxExitFunction function)
{
    if (gCore)
        gCore->addExitFunction(function);
}

// Created on the first request and then shared. releaseAll forgets it together with the meta
// system, so callers must not hold the pointer across a shut-down.
qxMetaEnum* qxGetEmptyMetaEnum()
{
    if (!qxMetaSystemExists())
        return nullptr;
    if (!gEmptyMetaEnum)
        gEmptyMetaEnum = qxMetaEnum::registerEnum("", nullptr, nullptr, 0);
    return gEmptyMetaEnum;
}
