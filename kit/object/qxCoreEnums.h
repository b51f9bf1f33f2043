// The named enumerations of the kit's core classes. Each is registered as a
// qxMetaEnum by its getter on first use, so the value names are known at run
// time; the owning classes declare the C++ constants in their own scope.
#pragma once

class qxMetaEnum;

enum class qxCoreEnum : int {
    qxThread_StopType,
    qxThread_Priority,
    qxThread_State,
    qxThread_Scope,
    qxThread_Type,
    qxPluginRepository_LOCATION_TYPE,
    qxMetaObject_Validity,
    qxMetaField_FieldTraverseReturnValue,
    qxMetaField_IsAlikeCompareType,
    qxMetaField_CopyType,
    qxMetaField_ResetType,
    qxFile_ReadMode,
    qxFile_OpenMode,
    qxEventTracker_FieldPresentFlag,
    qxEventTracker_NotificationCode,
    qxEventTracker_NotificationType,
    qxEventTracker_MarkerType,
    qxEventTracker_EventType,
    qxEventTracker_EventTrackerFlags,
    qxErrorHandler_ReturnType,
    qxErrorHandler_ErrorType,
    qxDriverDatabase_SECTION_OVERRIDE_MODE,
    qxDriverDatabase_DRIVER_PROPERTY_TYPE,
    qxDirEntry_RefType,
    qxDirEntry_ResolveMethod,
    qxArenaMemoryPool_ArenaMemoryPoolFlags,
    qxArenaMemoryPool_MessageLevel,
    qxArenaMemoryPool_HeapIntegrityCheckLevel,
    qxMallocMemoryPool_MessageLevel,
    qxWin32Registry_CONSTANTS,
    kCount
};

// The table an enumeration is registered from.
struct qxCoreEnumTable {
    const char* owner;   // the class whose scope declares it
    const char* name;    // the registered name, without the class
    int count;
    const char* const* names;
    const int* values;
};

const qxCoreEnumTable* qxGetCoreEnumTable(qxCoreEnum which);

// The meta enum of one enumeration, registered on the first call of a kit
// lifetime; later calls return the same object. Null while the kit core is down.
qxMetaEnum* qxGetCoreMetaEnum(qxCoreEnum which);

// The core calls this when it releases its meta enums, so that the next
// start-up registers them afresh instead of handing out released ones.
void qxForgetCoreMetaEnums();

// One getter per enumeration, named after the owning class and the enumeration.
#define QX_CORE_ENUM_GETTER(Owner, Name) \
    inline qxMetaEnum* Owner##_##Name##_getMetaEnum() { return qxGetCoreMetaEnum(qxCoreEnum::Owner##_##Name); }

QX_CORE_ENUM_GETTER(qxThread, StopType)
QX_CORE_ENUM_GETTER(qxThread, Priority)
QX_CORE_ENUM_GETTER(qxThread, State)
QX_CORE_ENUM_GETTER(qxThread, Scope)
QX_CORE_ENUM_GETTER(qxThread, Type)
QX_CORE_ENUM_GETTER(qxPluginRepository, LOCATION_TYPE)
QX_CORE_ENUM_GETTER(qxMetaObject, Validity)
QX_CORE_ENUM_GETTER(qxMetaField, FieldTraverseReturnValue)
QX_CORE_ENUM_GETTER(qxMetaField, IsAlikeCompareType)
QX_CORE_ENUM_GETTER(qxMetaField, CopyType)
QX_CORE_ENUM_GETTER(qxMetaField, ResetType)
QX_CORE_ENUM_GETTER(qxFile, ReadMode)
QX_CORE_ENUM_GETTER(qxFile, OpenMode)
QX_CORE_ENUM_GETTER(qxEventTracker, FieldPresentFlag)
QX_CORE_ENUM_GETTER(qxEventTracker, NotificationCode)
QX_CORE_ENUM_GETTER(qxEventTracker, NotificationType)
QX_CORE_ENUM_GETTER(qxEventTracker, MarkerType)
QX_CORE_ENUM_GETTER(qxEventTracker, EventType)
QX_CORE_ENUM_GETTER(qxEventTracker, EventTrackerFlags)
QX_CORE_ENUM_GETTER(qxErrorHandler, ReturnType)
QX_CORE_ENUM_GETTER(qxErrorHandler, ErrorType)
QX_CORE_ENUM_GETTER(qxDriverDatabase, SECTION_OVERRIDE_MODE)
QX_CORE_ENUM_GETTER(qxDriverDatabase, DRIVER_PROPERTY_TYPE)
QX_CORE_ENUM_GETTER(qxDirEntry, RefType)
QX_CORE_ENUM_GETTER(qxDirEntry, ResolveMethod)
QX_CORE_ENUM_GETTER(qxArenaMemoryPool, ArenaMemoryPoolFlags)
QX_CORE_ENUM_GETTER(qxArenaMemoryPool, MessageLevel)
QX_CORE_ENUM_GETTER(qxArenaMemoryPool, HeapIntegrityCheckLevel)
QX_CORE_ENUM_GETTER(qxMallocMemoryPool, MessageLevel)
QX_CORE_ENUM_GETTER(qxWin32Registry, CONSTANTS)

#undef QX_CORE_ENUM_GETTER
