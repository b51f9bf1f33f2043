// The kit core: counted start-up and shut-down of the whole kit, and the
// process-wide registries the meta system and the other kit parts use.
#pragma once

#include <cstdint>

#include "qxStringRef.h"

class qxMemoryPool;
class qxObject;
class qxMetaEnum;
class qxMetaObject;
class qxRegistry;

// The header version of this kit; callers of qxCoreInit pass it.
inline constexpr int kQxHeaderVersion = 3000;

typedef void (*qxExitFunction)();

// A plain structure on the run-time heap: it exists before the first pool.
class qxCore {
public:
    qxCore();

    static qxCore* get();

    // Start-up and shut-down steps.
    bool initMetaSystem();
    void initRootPaths();
    void initSystem();
    int checkHeaderVersion(int version);
    void exitPre();
    void shutdown();
    void finishEventTracking();
    void releaseAll();

    qxStringRef getRootFolder() const { return _rootFolder; }
    qxStringRef getApplicationFolder() const { return _applicationFolder; }
    void setRootFolder(const char* text);
    void setApplicationFolder(const char* text);

    // Registries (the meta system keeps the lists; these forward to them).
    void addMetaObject(qxMetaObject* meta);
    qxMetaObject* getMetaObjectByIndex(int index) const;
    qxMetaObject* findMetaObject(const char* className) const;
    int getMetaObjectCount() const;
    void addMetaEnum(qxMetaEnum* metaEnum);
    void addExitFunction(qxExitFunction function);
    void addMetaObjectCallback(void (*callback)(qxMetaObject*));
    void runMetaObjectCallbacks(qxMetaObject* meta);

    qxMemoryPool* getRootPool() const { return _rootPool; }
    qxRegistry* getRegistry() const { return _registry; }
    const char* getPathSetting(int which) const;

    // The five path settings, in the order of _pathSettings.
    enum PathSetting { kMemoryEventFormat, kMarkerEventFormat, kNotificationEventFormat, kEventTrackerFileName,
                       kSymbolsFileName, kPathSettingCount };
    static constexpr int kPathSettingSize = 128;

    // Members, in declaration order.
    bool _registered;
    int _bootstrapMetaObjectCount;
    int _bootstrapPrototypeCount;
    int _startUpMetaObjectCount;
    int _startUpPrototypeCount;
    bool _metaSystem;
    bool _preExit;
    bool _shutDown;
    qxExitFunction* _exitFunctions;   // a plain block of the run-time heap
    int _exitFunctionCount;
    int _exitFunctionCapacity;
    qxMemoryPool* _rootPool;
    qxRegistry* _registry;
    qxObject* _driverDatabase;
    void* _resourceManager;
    void* _tempResourcePool;
    int _tempResourcePoolSize;
    void* _pluginHelper;
    void* _eventTracker;
    qxMemoryPool* _metaPool;
    qxObject* _timer;
    bool _useGlobalEventTracker;
    bool _saveEventTrackerOnExit;
    bool _showLeaksOnExit;
    bool _showMemoryStatisticsOnExit;
    bool _showObjectStatisticsOnExit;
    bool _failOnDllVersionMismatch;
    bool _warnOnDllDateMismatch;
    int _eventTrackerInitialCapacity;
    int _eventTrackerEventTypeFilter;
    int _eventTrackerMarkerTypeFilter;
    int _eventTrackerNotificationTypeFilter;
    int _eventTrackerNotificationCodeFilter;
    int _eventTrackerMaxCallStackDepth;
    uint32_t _eventTrackerScopeFlags;
    char _pathSettings[kPathSettingCount][kPathSettingSize];
    int _stringPoolStatisticsLevel;
    qxStringRef _rootFolder;
    qxStringRef _applicationFolder;

private:
    bool createRootPool();
    void readCoreSettings();
};

// Counted start-up: the first call builds the kit; every call checks the header version.
void qxCoreInit(int headerVersion);
// Counted shut-down: non-zero while other users remain, 0 after the call that destroyed the kit.
int qxCoreExit();
uint64_t qxCoreGetInitCount();
// Kept (not copied) for the next first qxCoreInit: settings read instead of "kestrin.ini".
void qxCoreSetSettingsText(const char* text);
// "qxMallocMemoryPool" gives a malloc root pool; anything else an arena root pool.
void qxCoreSetRootPoolClassName(const char* className);
const char* qxCoreGetRootPoolClassName();
// Whether the header-version report was answered "do not show again".
bool qxCoreIsHeaderMismatchSuppressed();

void qxRegisterExitCallback(qxExitFunction function);
// A registration of a layer above the core (its register-all routine): run by
// every first qxCoreInit once the settings are loaded, and at once when the
// kit already runs. Each routine is kept once; at most 8.
void qxCoreAddStartUpRegistration(void (*registration)());
// An enum with an empty name and no values, for enum fields without named values.
qxMetaEnum* qxGetEmptyMetaEnum();
