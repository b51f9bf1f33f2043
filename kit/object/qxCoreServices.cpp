/*
 * Creates, connects and releases the services the core runs on: registry, driver database, plug-in
 * helper, resource manager and timer. Several are passed as void* or qxObject*, so the caller
 * needs no service headers, and are cast back here. Creation generally reports a failure and
 * returns null. The resource manager is taken down in three steps: files, then directories, then
 * the manager itself.
 */
#include "qxCoreServices.h"

#include <cstdio>
#include <cstring>

#include "qxCallStackTable.h"
#include "qxCallStackTracer.h"
#include "qxCore.h"
#include "qxEventTracker.h"
#include "qxLocationTable.h"
#include "qxStringTable.h"
#include "qxSymbolTable.h"
#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxQXBFile.h"
#include "qxResource.h"
#include "qxDriverDatabase.h"
#include "qxFile.h"
#include "qxFileSearch.h"
#include "qxMetaObject.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringObjList.h"
#include "qxThread.h"
#include "qxPluginHelper.h"
#include "qxWin32Services.h"

void qxCoreServicesSetFolders(const char* rootFolder, const char* applicationFolder)
{
    qxSetKitFolders(rootFolder, applicationFolder);
}

void qxRegisterMemoryFileSeam(const char* name, const void* block, unsigned size)
{
    qxRegisterMemoryFile(name, block, size);
}

void qxUnregisterMemoryFileSeam(const void* block) { qxUnregisterMemoryFileByBlock(block); }

qxRegistry* qxCoreCreateRegistry(bool fromText)
{
    qxRegistry* registry = qxCreateRegistry();
    if (!registry) {
        qxReportError("The kit settings registry could not be created");
        return nullptr;
    }
    // The registry's file object is exchanged for one that reads registered memory blocks. If that
    // cannot be created, the old file object stays.
    if (fromText) {
        // The registry reads the registered text as if it were the file.
        qxMemoryFile* file = qxMemoryFile::instantiateFromPool(registry->getMemoryPool());
        if (file) {
            qxFile* old = registry->_registryFile;
            // The new file is in place before the old one is released, so the registry never holds
            // a released object. The reference from the creation passes to the registry.
            registry->_registryFile = file;
            if (old)
                old->unref();
        }
    }
    qxSetCoreRegistry(registry);
    return registry;
}

bool qxCoreLoadRegistry(qxRegistry* registry, const char* fileName)
{
    // No file: the registry stays empty and every key takes its default.
    return registry->load(fileName, nullptr);
}

// The registry must not be null. The global pointer is cleared first, and only if it names this
// registry, so nobody can fetch it while it goes away.
void qxCoreServicesReleaseRegistry(qxRegistry* registry)
{
    if (qxGetCoreRegistry() == registry)
        qxSetCoreRegistry(nullptr);
    registry->unref();
}

void qxCoreReadSearchPath() { qxReadSearchFilePath(); }

void qxCoreServicesClearSearchPath() { qxSetSearchFilePath(nullptr); }

// Without a registry the default is returned as it is; with one, the default is also passed along
// for a missing key.
bool qxCoreSettingsReader::getBool(const char* name, bool defaultValue)
{
    bool value = defaultValue;
    if (_registry)
        _registry->getBool(qxRegistry::kCore, name, &value, defaultValue, false);
    return value;
}

int qxCoreSettingsReader::getInt(const char* name, int defaultValue)
{
    int value = defaultValue;
    if (_registry)
        _registry->getInt(qxRegistry::kCore, name, &value, defaultValue, false);
    return value;
}

// Copies the setting into the caller's buffer, cut to fit and always terminated: a size of 8 keeps
// at most 7 characters. The size must be at least 1. An empty but present value replaces the
// default, since only a null text falls back to it.
void qxCoreSettingsReader::getString(const char* name, const char* defaultText, char* destination, int size)
{
    const char* text = defaultText;
    qxStringRef value = qxStringRef::null();
    if (_registry) {
        _registry->getString(qxRegistry::kCore, name, &value, defaultText, false);
        if (value.get())
            text = value.get();
    }
    std::strncpy(destination, text ? text : "", size_t(size - 1));
    destination[size - 1] = 0;
    // Released only after the copy, because text may point into this string.
    value.release();
}

void qxCoreRegisterListClasses()
{
    qxCharList::registerClass();
    qxIntList::registerClass();
    qxUnsignedIntList::registerClass();
}

void qxCoreRegisterStartUpClasses()
{
    qxStringObj::registerClass();
    qxStringObjList::registerClass();
    qxFile::registerClass();
    qxRegistry::registerClass();
    // The resource manager loads through service threads. The thread manager
    // made here, before any other thread exists, takes the start-up thread as
    // its master thread; its exit function releases both.
    if (!qxGetThreadManager())
        qxReportError("The kit thread manager could not be created");
    // Registered even if the thread manager failed, which is reported but does not stop start-up.
    qxResource::registerClass();
}

// The text lives in a static buffer, so the pointer stays valid and the next call overwrites it.
// The version is split by digits: 4206 would give 4206 / 1000 = 4 and 206 / 100 = 2, shown as 4.2.
const char* qxCoreBanner(const char* buildKind)
{
    static char banner[160];
    std::snprintf(banner, sizeof banner, "Kestrin Core %d.%d (%s build, %s)", kQxHeaderVersion / 1000,
                  kQxHeaderVersion % 1000 / 100, buildKind, __DATE__);
    return banner;
}

void qxCoreRegisterDiagnosticsClasses()
{
    qxStringTable::registerClass();
    qxSymbolTable::registerClass();
    qxCallStackTable::registerClass();
    qxCallStackTracer::registerClass();
    qxWin32CallStackTracer::registerClass();
    qxLocationTable::registerClass();
    qxEventTracker::registerClass();
}

qxObject* qxCoreCreateDriverDatabase()
{
    qxDriverDatabase* database = qxCreateDriverDatabase();
    if (!database) {
        qxReportError("The driver database could not be created");
        return nullptr;
    }
    // The operating system and the processor; the graphics layer adds its part later.
    database->identifySystem(nullptr);
    return database;
}

void qxCoreSeamRegisterFileClasses() { qxQXBFile::registerClass(); }

void* qxCoreCreatePluginHelper()
{
    qxPluginHelper* helper = qxCreateKitPluginHelper();
    qxWin32Library::registerClass();
    return helper;
}

void qxCoreReleasePluginHelper(void* helper)
{
    qxReleaseKitPluginHelper(static_cast<qxPluginHelper*>(helper));
}

// Makes the manager globally known and gives it a first directory named "system". If that
// directory cannot be created, the manager is returned without it.
void* qxCoreSeamCreateResourceManager()
{
    qxResource* resource = qxResource::instantiateFromPool(nullptr);
    if (!resource) {
        qxReportError("The kit resource manager could not be created");
        return nullptr;
    }
    qxSetResourceManager(resource);
    if (qxDirectory* system = qxDirectory::instantiateFromPool(nullptr)) {
        system->setName("system");
        resource->addDirectory(system);
        // The manager keeps the directory from here on, so the local reference is dropped.
        system->unref();
    }
    return resource;
}

void qxCoreReleaseResourceFiles(void* resourceManager)
{
    if (auto* resource = static_cast<qxResource*>(resourceManager)) {
        // Loading is stopped first, so that no load is still at work on files being released.
        resource->stopAsyncLoading();
        resource->releaseFiles();
        // The pools are only forgotten, not released, so their owners can take them down
        // afterwards without the manager still pointing at them.
        resource->_temporaryMemoryPool = nullptr;
        resource->_dataMemoryPool = nullptr;
        resource->_objectMemoryPool = nullptr;
    }
}

void qxCoreReleaseResourceDirectories(void* resourceManager)
{
    if (auto* resource = static_cast<qxResource*>(resourceManager))
        resource->releaseAll();
}

void qxCoreReleaseResourceManager(void* resourceManager)
{
    if (auto* resource = static_cast<qxResource*>(resourceManager)) {
        // A different manager that has become the global one is left in place.
        if (qxGetResourceManager() == resource)
            qxSetResourceManager(nullptr);
        resource->unref();
    }
}


qxObject* qxCoreStartTimer()
{
    qxLongTimer* timer = qxCreateLongTimer(nullptr);
    if (!timer) {
        qxReportError("The kit timer could not be created");
        return nullptr;
    }
    // The timer is already running when the caller receives it, so its time counts from this call.
    timer->start();
    return timer;
}
