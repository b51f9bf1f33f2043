// The start-up and shut-down steps of the kit core that lean on other parts
// of the kit: the settings registry and files, the pools, the diagnostics and
// the resource manager.
#pragma once

class qxCore;
class qxObject;
class qxRegistry;

// Settings and files.
void qxCoreServicesSetFolders(const char* rootFolder, const char* applicationFolder);
void qxRegisterMemoryFileSeam(const char* name, const void* block, unsigned size);
void qxUnregisterMemoryFileSeam(const void* block);
// A new registry, reading through an in-memory file when fromText is set; it
// becomes the core registry.
qxRegistry* qxCoreCreateRegistry(bool fromText);
bool qxCoreLoadRegistry(qxRegistry* registry, const char* fileName);
void qxCoreServicesReleaseRegistry(qxRegistry* registry);
void qxCoreReadSearchPath();
void qxCoreServicesClearSearchPath();

// CORE keys, never stored back.
class qxCoreSettingsReader {
public:
    explicit qxCoreSettingsReader(qxRegistry* registry) : _registry(registry) {}
    bool getBool(const char* name, bool defaultValue);
    int getInt(const char* name, int defaultValue);
    // At most size - 1 characters and a zero.
    void getString(const char* name, const char* defaultText, char* destination, int size);

private:
    qxRegistry* _registry;
};

// Registrations of the start-up, in the fixed order.
void qxCoreRegisterListClasses();
void qxCoreRegisterStartUpClasses();
const char* qxCoreBanner(const char* buildKind);

// The pools of start-up (qxCorePools.cpp): the pool classes, the non-tracked
// arena with its pre-size, and the temporary resource stack pool.
void qxCoreRegisterPoolClasses();
void qxCorePrepareNonTrackedPool(int preSize);
void* qxCoreCreateTempResourcePool(int size);
// Makes the pool the resource manager's temporary pool.
void qxCoreGiveTempResourcePool(void* resourceManager, void* pool);
void qxCoreReleaseTempResourcePool(void* resourceManager, void* pool);

// The string, symbol and call-stack tables, the tracers and the event tracker.
void qxCoreRegisterDiagnosticsClasses();
// The driver database with the machine identified, and the started kit timer.
qxObject* qxCoreCreateDriverDatabase();
qxObject* qxCoreStartTimer();
void qxCoreSeamRegisterFileClasses();
// The plug-in helper with its repositories configured; released at shut-down
// (libraries still loaded stay loaded).
void* qxCoreCreatePluginHelper();
void qxCoreReleasePluginHelper(void* helper);
// The resource manager, published, with its "system" directory.
void* qxCoreSeamCreateResourceManager();
// Shut-down steps of the resource manager: its files, then every directory, then itself.
void qxCoreReleaseResourceFiles(void* resourceManager);
void qxCoreReleaseResourceDirectories(void* resourceManager);
void qxCoreReleaseResourceManager(void* resourceManager);

// The global event tracker (qxCoreEventTracking.cpp): created in the
// non-tracked pool and attached to the root pool, recording no allocations
// until start-up is done; the exit hooks tag its events; at exit it is saved,
// reports leaks and statistics as configured, and is released.
void* qxCoreCreateEventTracker(qxCore* core);
void qxCoreEventTrackerStartUpDone(void* tracker);
// With the global tracker saved at exit, the temporary resource pool gets a tracker of its own.
void qxCoreTrackTempResourcePool(qxCore* core);
void qxCoreEventTrackerExitPre(void* tracker);
void qxCoreFinishEventTracking(qxCore* core);
void qxCoreReleaseEventTracker(qxCore* core);
