/*
 * Registers the core's classes with the meta system from a single table and then adjusts how some
 * of them are stored. qxRegisterCoreClasses first runs the prerequisites, which set up threading
 * and error handling ahead of everything else, then calls the table's routines from top to bottom,
 * and finally applies the storage settings to the meta objects that now exist. A process-wide flag
 * limits the prerequisites to one run, while the table is walked on each call. The index functions
 * at the end read the same table without registering anything.
 */
#include "qxCoreClasses.h"

#include <cstring>

#include "qxCompoundMetaField.h"
#include "qxCallStackTable.h"
#include "qxCallStackTracer.h"
#include "qxContext.h"
#include "qxDataList.h"
#include "qxDependencyOrderedList.h"
#include "qxDirectory.h"
#include "qxDriverDatabase.h"
#include "qxElfFile.h"
#include "qxEventTracker.h"
#include "qxFile.h"
#include "qxLocationTable.h"
#include "qxArenaMemoryPool.h"
#include "qxBlockMemoryPool.h"
#include "qxFixedSizeMemoryPool.h"
#include "qxMallocMemoryPool.h"
#include "qxMemoryFileEntry.h"
#include "qxStackMemoryPool.h"
#include "qxMetaEnum.h"
#include "qxNamedObject.h"
#include "qxObjectList.h"
#include "qxObjectStringMap.h"
#include "qxPluginHelper.h"
#include "qxProgramFile.h"
#include "qxQXBFile.h"
#include "qxRegistry.h"
#include "qxResource.h"
#include "qxStringObj.h"
#include "qxStringObjList.h"
#include "qxStringPool.h"
#include "qxStringRefList.h"
#include "qxStringTable.h"
#include "qxSymbolTable.h"
#include "qxThread.h"
#include "qxTypedMetaFields.h"
#include "qxWin32Services.h"
#include "qxMetaObject.h"
#include "qxReport.h"

namespace {

// Once set it stays set for the rest of the process. The five classes registered under it also
// have rows in the table, so a later qxRegisterCoreClasses still calls their routines. It is a
// plain bool, so the first call must not race with another thread.
bool gPrerequisitesRegistered = false;

// Row order does not put base classes first: qxContextExt stands before its base qxContext, so a
// routine cannot count on an earlier row having registered its base. A new core class needs a row
// here to be registered by qxRegisterCoreClasses and to be seen by the index functions.
struct CoreClass {
    // Used only for lookup by index. Registration does not read it, so nothing here notices a name
    // that differs from the class whose routine stands beside it.
    const char* name;
    // Must tolerate repeated calls: qxThread, for example, is registered by the prerequisites and
    // again by its row, and qxMetaEnum also during the core's start-up.
    void (*registerClass)();
};

// Every core class outside the bootstrap set, in registration order.
const CoreClass kCoreClasses[] = {
    {"qxUnsignedShortArrayMetaField", &qxUnsignedShortArrayMetaField::registerClass},
    {"qxUnsignedLongArrayMetaField", &qxUnsignedLongArrayMetaField::registerClass},
    {"qxUnsignedIntArrayMetaField", &qxUnsignedIntArrayMetaField::registerClass},
    {"qxUnsignedCharMetaField", &qxUnsignedCharMetaField::registerClass},
    {"qxUnsignedCharArrayMetaField", &qxUnsignedCharArrayMetaField::registerClass},
    {"qxTimer", &qxTimer::registerClass},
    {"qxThreadManager", &qxThreadManager::registerClass},
    {"qxThreadList", &qxThreadList::registerClass},
    {"qxNonRefCountedThreadList", &qxNonRefCountedThreadList::registerClass},
    {"qxThread", &qxThread::registerClass},
    {"qxSymbolTable", &qxSymbolTable::registerClass},
    {"qxStructMetaField", &qxStructMetaField::registerClass},
    {"qxStringTable", &qxStringTable::registerClass},
    {"qxStringRefList", &qxStringRefList::registerClass},
    {"qxStringPool", &qxStringPool::registerClass},
    {"qxStringObj", &qxStringObj::registerClass},
    {"qxStringObjList", &qxStringObjList::registerClass},
    {"qxStringArrayMetaField", &qxStringArrayMetaField::registerClass},
    {"qxStackTrace", &qxStackTrace::registerClass},
    {"qxShortArrayMetaField", &qxShortArrayMetaField::registerClass},
    {"qxSemaphore", &qxSemaphore::registerClass},
    {"qxResource", &qxResource::registerClass},
    {"qxRegistryValue", &qxRegistryValue::registerClass},
    {"qxRegistryValueList", &qxRegistryValueList::registerClass},
    {"qxRegistry", &qxRegistry::registerClass},
    {"qxRawRefArrayMetaField", &qxRawRefArrayMetaField::registerClass},
    {"qxQueue", &qxQueue::registerClass},
    {"qxPluginRepository", &qxPluginRepository::registerClass},
    {"qxPluginRepositoryList", &qxPluginRepositoryList::registerClass},
    {"qxPluginHelper", &qxPluginHelper::registerClass},
    {"qxObjectStringMap", &qxObjectStringMap::registerClass},
    {"qxObjectRefArrayMetaField", &qxObjectRefArrayMetaField::registerClass},
    {"qxObjectList", &qxObjectList::registerClass},
    {"qxObjectDirEntry", &qxObjectDirEntry::registerClass},
    {"qxNonRefCountedObjectList", &qxNonRefCountedObjectList::registerClass},
    {"qxNamedObjectInfo", &qxNamedObjectInfo::registerClass},
    {"qxNamedObject", &qxNamedObject::registerClass},
    {"qxNamedObjectList", &qxNamedObjectList::registerClass},
    {"qxMetaEnum", &qxMetaEnum::registerClass},
    {"qxMemoryRefArrayMetaField", &qxMemoryRefArrayMetaField::registerClass},
    {"qxMemoryFileEntry", &qxMemoryFileEntry::registerClass},
    {"qxMemoryFileEntryList", &qxMemoryFileEntryList::registerClass},
    {"qxMemoryFile", &qxMemoryFile::registerClass},
    {"qxMemoryDirEntry", &qxMemoryDirEntry::registerClass},
    {"qxMediaFile", &qxMediaFile::registerClass},
    {"qxMedia", &qxMedia::registerClass},
    {"qxMediaList", &qxMediaList::registerClass},
    {"qxLongTimer", &qxLongTimer::registerClass},
    {"qxLongMetaField", &qxLongMetaField::registerClass},
    {"qxLongArrayMetaField", &qxLongArrayMetaField::registerClass},
    {"qxLocationTable", &qxLocationTable::registerClass},
    {"qxLibraryLoader", &qxLibraryLoader::registerClass},
    {"qxLibrary", &qxLibrary::registerClass},
    {"qxLibraryList", &qxLibraryList::registerClass},
    {"qxIntArrayMetaField", &qxIntArrayMetaField::registerClass},
    {"qxInfo", &qxInfo::registerClass},
    {"qxInfoList", &qxInfoList::registerClass},
    {"qxQXBFile", &qxQXBFile::registerClass},
    {"qxFolder", &qxFolder::registerClass},
    {"qxFloatMetaField", &qxFloatMetaField::registerClass},
    {"qxFloatArrayMetaField", &qxFloatArrayMetaField::registerClass},
    {"qxFile", &qxFile::registerClass},
    {"qxExternalInfoEntry", &qxExternalInfoEntry::registerClass},
    {"qxExternalIndexedEntry", &qxExternalIndexedEntry::registerClass},
    {"qxExternalDirEntry", &qxExternalDirEntry::registerClass},
    {"qxEventTracker", &qxEventTracker::registerClass},
    {"qxErrorHandler", &qxErrorHandler::registerClass},
    {"qxEnumArrayMetaField", &qxEnumArrayMetaField::registerClass},
    {"qxDriverVersion", &qxDriverVersion::registerClass},
    {"qxDriverDatabase", &qxDriverDatabase::registerClass},
    {"qxDoubleMetaField", &qxDoubleMetaField::registerClass},
    {"qxDoubleArrayMetaField", &qxDoubleArrayMetaField::registerClass},
    {"qxDirectory", &qxDirectory::registerClass},
    {"qxDirectoryList", &qxDirectoryList::registerClass},
    {"qxDirEntry", &qxDirEntry::registerClass},
    {"qxDependencyMetaField", &qxDependencyMetaField::registerClass},
    {"qxDependencyList", &qxDependencyList::registerClass},
    {"qxDependencyOrderedList", &qxDependencyOrderedList::registerClass},
    {"qxDataList", &qxDataList::registerClass},
    {"qxBoolList", &qxBoolList::registerClass},
    {"qxCharList", &qxCharList::registerClass},
    {"qxIntList", &qxIntList::registerClass},
    {"qxUnsignedLongList", &qxUnsignedLongList::registerClass},
    {"qxLongList", &qxLongList::registerClass},
    {"qxUnsignedIntList", &qxUnsignedIntList::registerClass},
    {"qxUnsignedShortList", &qxUnsignedShortList::registerClass},
    {"qxUnsignedShortListList", &qxUnsignedShortListList::registerClass},
    {"qxShortList", &qxShortList::registerClass},
    {"qxShortListList", &qxShortListList::registerClass},
    {"qxUnsignedCharList", &qxUnsignedCharList::registerClass},
    {"qxFloatList", &qxFloatList::registerClass},
    {"qxFloatListList", &qxFloatListList::registerClass},
    {"qxDoubleList", &qxDoubleList::registerClass},
    {"qxPointerList", &qxPointerList::registerClass},
    {"qxPointerListList", &qxPointerListList::registerClass},
    {"qxMetaObjectList", &qxMetaObjectList::registerClass},
    {"qxMetaObjectListList", &qxMetaObjectListList::registerClass},
    {"qxMetaFieldList", &qxMetaFieldList::registerClass},
    {"qxIntListList", &qxIntListList::registerClass},
    {"qxObjectListList", &qxObjectListList::registerClass},
    {"qxStringRefListList", &qxStringRefListList::registerClass},
    {"qxContextExt", &qxContextExt::registerClass},
    {"qxContextExtInfo", &qxContextExtInfo::registerClass},
    {"qxContextExtInfoList", &qxContextExtInfoList::registerClass},
    {"qxContextExtList", &qxContextExtList::registerClass},
    {"qxContext", &qxContext::registerClass},
    {"qxContextList", &qxContextList::registerClass},
    {"qxCompoundMetaField", &qxCompoundMetaField::registerClass},
    {"qxCharArrayMetaField", &qxCharArrayMetaField::registerClass},
    {"qxCallStackTracer", &qxCallStackTracer::registerClass},
    {"qxCallStackTable", &qxCallStackTable::registerClass},
    {"qxBoolArrayMetaField", &qxBoolArrayMetaField::registerClass},
    {"qxAlarm", &qxAlarm::registerClass},
    {"qxArenaMemoryPool", &qxArenaMemoryPool::registerClass},
    {"qxStackMemoryPool", &qxStackMemoryPool::registerClass},
    {"qxFastStackMemoryPool", &qxFastStackMemoryPool::registerClass},
    {"qxFixedSizeMemoryPool", &qxFixedSizeMemoryPool::registerClass},
    {"qxProgramFile", &qxProgramFile::registerClass},
    {"qxElfFile", &qxElfFile::registerClass},
    {"qxStandardQueue", &qxStandardQueue::registerClass},
    {"qxStandardFile", &qxStandardFile::registerClass},
    {"qxSoftwareAlarm", &qxSoftwareAlarm::registerClass},
    {"qxPthreadThreadManager", &qxPthreadThreadManager::registerClass},
    {"qxPthreadThread", &qxPthreadThread::registerClass},
    {"qxPthreadSemaphore", &qxPthreadSemaphore::registerClass},
    {"qxMallocMemoryPool", &qxMallocMemoryPool::registerClass},
    {"qxMemoryDescriptorMetaField", &qxMemoryDescriptorMetaField::registerClass},
    {"qxMemoryDescriptorList", &qxMemoryDescriptorList::registerClass},
    {"qxBlockMemoryPool", &qxBlockMemoryPool::registerClass},
    {"qxWin32StackTrace", &qxWin32StackTrace::registerClass},
    {"qxWin32Registry", &qxWin32Registry::registerClass},
    {"qxWin32LongTimer", &qxWin32LongTimer::registerClass},
    {"qxWin32LibraryLoader", &qxWin32LibraryLoader::registerClass},
    {"qxWin32Library", &qxWin32Library::registerClass},
    {"qxWin32Folder", &qxWin32Folder::registerClass},
    {"qxWin32CallStackTracer", &qxWin32CallStackTracer::registerClass},
};

// Platform classes are written to qxb files as their portable class.
struct WriteProxy {
    // The class whose objects are redirected. The rows use peekMetaObject here, and a null result
    // makes setClassSettings pass over the row.
    qxMetaObject* (*meta)();
    // The class written in its place, held as a function rather than a meta object, so the proxy's
    // meta object is not fetched while the settings are applied.
    qxMetaObject* (*proxy)();
};
// Several classes may share a proxy: qxArenaMemoryPool and qxMallocMemoryPool are both written as
// qxMemoryPool, so the stored class does not tell which of the two it was. A platform class that
// has no row here gets no proxy from this file.
const WriteProxy kWriteProxies[] = {
    {&qxMemoryFile::peekMetaObject, &qxFile::getMetaObject},
    {&qxStandardFile::peekMetaObject, &qxFile::getMetaObject},
    {&qxArenaMemoryPool::peekMetaObject, &qxMemoryPool::getMetaObject},
    {&qxMallocMemoryPool::peekMetaObject, &qxMemoryPool::getMetaObject},
    {&qxPthreadThreadManager::peekMetaObject, &qxThreadManager::getMetaObject},
    {&qxPthreadThread::peekMetaObject, &qxThread::getMetaObject},
    {&qxPthreadSemaphore::peekMetaObject, &qxSemaphore::getMetaObject},
    {&qxStandardQueue::peekMetaObject, &qxQueue::getMetaObject},
    {&qxSoftwareAlarm::peekMetaObject, &qxAlarm::getMetaObject},
    {&qxWin32LongTimer::peekMetaObject, &qxLongTimer::getMetaObject},
    {&qxWin32StackTrace::peekMetaObject, &qxStackTrace::getMetaObject},
    {&qxWin32CallStackTracer::peekMetaObject, &qxCallStackTracer::getMetaObject},
};

// Changes meta objects in place and so depends on registration having run. Repeating it is
// harmless, since it stores the same values again.
void setClassSettings()
{
    // A row without a meta object is skipped silently. The proxy function is stored under a
    // general function pointer type, and whoever calls it must first cast it back to a function
    // returning qxMetaObject*, because calling it through the stored type is undefined in C++.
    for (const WriteProxy& w : kWriteProxies)
        if (qxMetaObject* meta = w.meta())
            meta->_writeProxy = reinterpret_cast<void (*)()>(w.proxy);
    // Program files are read from disk, never stored.
    if (qxMetaObject* meta = qxProgramFile::peekMetaObject())
        meta->_persistent = false;
}

}  // namespace

// Can be called on its own, ahead of qxRegisterCoreClasses. The first call must come from the
// thread that is to be the master thread, because the thread manager is requested here and later
// calls return at once.
void qxRegisterCorePrerequisiteClasses()
{
    if (gPrerequisitesRegistered)
        return;
    // Set before the work rather than after it, so a registration below that leads back into this
    // function returns at once instead of recursing.
    gPrerequisitesRegistered = true;
    // The thread classes come before the request for the thread manager, so they are already
    // registered when it is made. If there is no manager, this is only reported, and the remaining
    // classes are still registered.
    qxThreadManager::registerClass();
    qxThreadList::registerClass();
    qxThread::registerClass();
    // The thread manager takes the registering thread as its master thread.
    if (!qxGetThreadManager())
        qxReportError("The kit thread manager could not be created");
    qxErrorHandler::registerClass();
    qxContextExt::registerClass();
}

// Each call walks the whole table again; only the prerequisites are guarded by the flag. They come
// first so that the thread manager has been requested before the first row runs.
void qxRegisterCoreClasses()
{
    qxRegisterCorePrerequisiteClasses();
    // Calls through the pointer without testing it, so a row may not hold a null routine, even
    // though qxIsCoreClassAvailable allows for one.
    for (const CoreClass& c : kCoreClasses)
        c.registerClass();
    // Has to follow the loop: classes without a meta object are skipped without a report, so
    // running it earlier could leave proxies unset unnoticed.
    setClassSettings();
}

// Computed from the table, so a new row is counted without further changes. Valid indexes run from
// 0 to one less than this.
int qxGetCoreClassCount() { return int(sizeof kCoreClasses / sizeof kCoreClasses[0]); }

// Gives null for an index outside the table, so both -1 and the count itself yield null. The names
// are string literals: they stay valid for the whole process and are not to be freed.
const char* qxGetCoreClassName(int index)
{
    return index >= 0 && index < qxGetCoreClassCount() ? kCoreClasses[index].name : nullptr;
}

// The range is tested first, so the table is not read with a bad index. Each present row holds the
// address of a real function, so at the moment the result is true for every valid index. It says
// nothing about whether the class has been registered yet.
bool qxIsCoreClassAvailable(int index)
{
    return index >= 0 && index < qxGetCoreClassCount() && kCoreClasses[index].registerClass;
}
