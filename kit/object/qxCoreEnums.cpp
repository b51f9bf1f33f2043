/*
 * Keeps the core's enumerations as constant name and value arrays, lists them in one table with a
 * row per qxCoreEnum value, and registers a row as a qxMetaEnum when it is first asked for. A
 * request goes from enumerator to row to cached slot, and registers only if the slot is empty or
 * out of date. Four field enumerations leave this path early and come from getters of their own.
 * The slots outlive a shut-down of the core, so a filled one is checked against the live enum list
 * before it is handed out.
 */
#include "qxCoreEnums.h"
#include <cstddef>

namespace {

// The arrays come in pairs: the name at an index belongs to the value at the same index, so both
// must grow together. The table macro pastes the array names from owner and enumeration, so their
// form must be kept.
const char* const qxThread_StopType_names[] = {"kImmediate", "kDeferred"};
const int qxThread_StopType_values[] = {0, 1};
const char* const qxThread_Priority_names[] = {"kFirst", "kLow", "kNormal", "kHigh", "kUrgent", "kLast"};
// Values need not be unique: kUrgent and kLast are both 255, so the number alone does not tell
// which name was meant.
const int qxThread_Priority_values[] = {0, 50, 128, 200, 255, 255};
const char* const qxThread_State_names[] = {"kJoinable", "kUnJoinable"};
const int qxThread_State_values[] = {0, 1};
const char* const qxThread_Scope_names[] = {"kLocal", "kGlobal", "kGlobalBound"};
const int qxThread_Scope_values[] = {0, 1, 2};
const char* const qxThread_Type_names[] = {"kUser", "kSystem"};
const int qxThread_Type_values[] = {0, 1};
const char* const qxPluginRepository_LOCATION_TYPE_names[] = {"ABSOLUTE_BASE", "KESTRIN_BASE", "APPLICATION_BASE"};
const int qxPluginRepository_LOCATION_TYPE_values[] = {0, 1, 2};
const char* const qxMetaObject_Validity_names[] = {"kInheritance", "kFields", "kInternals", "kBusy"};
// Each value is a separate bit, so several fit in one int: kInheritance with kInternals is 1 | 4 =
// 5.
const int qxMetaObject_Validity_values[] = {1, 2, 4, 8};
const char* const qxMetaField_FieldTraverseReturnValue_names[] = {"kContinue", "kTerminate"};
const int qxMetaField_FieldTraverseReturnValue_values[] = {0, 1};
const char* const qxMetaField_IsAlikeCompareType_names[] = {"kIsAlikeCompareExactly", "kIsAlikeCompareDeep", "kIsAlikeCompareShallow", "kIsAlikeCompareNoCompare"};
const int qxMetaField_IsAlikeCompareType_values[] = {0, 1, 2, 3};
const char* const qxMetaField_CopyType_names[] = {"kCopyByValue", "kCopyByReference", "kCopyByValueShallow", "kCopyByReset", "kCopyByNoCopy"};
const int qxMetaField_CopyType_values[] = {0, 1, 2, 3, 4};
const char* const qxMetaField_ResetType_names[] = {"kResetByValue", "kResetByValueShallow", "kResetByReference", "kResetByNoReset"};
const int qxMetaField_ResetType_values[] = {0, 1, 2, 3};
const char* const qxFile_ReadMode_names[] = {"kDefaultReadMode", "kSequentialReadMode", "kChunkReadMode"};
const int qxFile_ReadMode_values[] = {0, 1, 2};
const char* const qxFile_OpenMode_names[] = {"kRead", "kWrite", "kAppend", "kReadWrite", "kReadBinary", "kWriteBinary", "kAppendBinary", "kReadWriteBinary", "kDefaultOpenMode"};
const int qxFile_OpenMode_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const char* const qxEventTracker_FieldPresentFlag_names[] = {"kHasMemoryFields", "kHasGroupOffset", "kHasAnnotationOffset", "kHasSourceFileOffset", "kHasLineNumber", "kHasCallStackOffset", "kHasClassNameOffset", "kHasMemberNameOffset", "kHasTagOffset", "kHasMarkerType", "kHasMarkerIndex", "kHasMarkerLabel", "kHasNotificationType", "kHasNotificationCode", "kHasNotificationMessage", "kHasArguments"};
// One bit per name, from 1 to 32768 (1 << 15). A mask of kHasLineNumber and kHasTagOffset is 16 |
// 256 = 272.
const int qxEventTracker_FieldPresentFlag_values[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
const char* const qxEventTracker_NotificationCode_names[] = {"kNotificationCodeAny", "kNotificationCodeUser", "kNotificationCodeLast"};
const int qxEventTracker_NotificationCode_values[] = {0, 32, 64};
const char* const qxEventTracker_NotificationType_names[] = {"kNotificationTypeAny", "kInformational", "kWarning", "kError", "kNotificationTypeUser", "kNotificationTypeLast"};
const int qxEventTracker_NotificationType_values[] = {0, 1, 2, 3, 4, 16};
const char* const qxEventTracker_MarkerType_names[] = {"kMarkerTypeAny", "kSceneStart", "kSceneEnd", "kInputStart", "kInputEnd", "kUpdateStart", "kUpdateEnd", "kTraverseStart", "kTraverseEnd", "kDrawStart", "kDrawEnd", "kFunctionStart", "kFunctionEnd", "kSectionStart", "kSectionEnd", "kMarkerTypeUser", "kMarkerTypeLast"};
// The values jump from 15 to 32 at the end, so a value is not an index into the names:
// kMarkerTypeLast is the name at index 16.
const int qxEventTracker_MarkerType_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 32};
const char* const qxEventTracker_EventType_names[] = {"kEventTypeAny", "kMemoryAllocation", "kMemoryDetach", "kMemoryDeallocation", "kMemoryRead", "kMemoryWrite", "kObjectAllocation", "kObjectDetach", "kObjectDeallocation", "kObjectRead", "kObjectWrite", "kMemberRead", "kMemberWrite", "kMarker", "kNotification", "kCustom", "kEventTypeLast"};
const int qxEventTracker_EventType_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 32};
const char* const qxEventTracker_EventTrackerFlags_names[] = {"kActive", "kBusy", "kLocationsPrimed"};
const int qxEventTracker_EventTrackerFlags_values[] = {1, 2, 4};
const char* const qxErrorHandler_ReturnType_names[] = {"kContinue", "kDebug", "kNotAgain", "kExit"};
const int qxErrorHandler_ReturnType_values[] = {0, 1, 2, 3};
const char* const qxErrorHandler_ErrorType_names[] = {"kInternalError", "kError", "kWarning"};
const int qxErrorHandler_ErrorType_values[] = {0, 1, 2};
const char* const qxDriverDatabase_SECTION_OVERRIDE_MODE_names[] = {"USE_DEFAULT_SECTION", "IGNORE_SETTING"};
const int qxDriverDatabase_SECTION_OVERRIDE_MODE_values[] = {0, 1};
const char* const qxDriverDatabase_DRIVER_PROPERTY_TYPE_names[] = {"OS", "PLATFORM", "PLATFORM_VERSION", "VENDOR", "CHIPSET", "DRIVER", "CPU_VENDOR", "CPU_TYPE", "GFX_CAPABILITY", "USER_STRING", "USER_INT", "USER_FLOAT", "USER_BOOL", "NUM_PROPERTY_TYPES"};
const int qxDriverDatabase_DRIVER_PROPERTY_TYPE_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
const char* const qxDirEntry_RefType_names[] = {"kObjectRef", "kMemoryRef", "kRawRef"};
const int qxDirEntry_RefType_values[] = {0, 1, 2};
const char* const qxDirEntry_ResolveMethod_names[] = {"kLocal", "kNameSpace", "kGlobal"};
const int qxDirEntry_ResolveMethod_values[] = {0, 1, 2};
const char* const qxArenaMemoryPool_ArenaMemoryPoolFlags_names[] = {"kSentinels", "kFillMemory", "kZeroMemory", "kAutoLock"};
const int qxArenaMemoryPool_ArenaMemoryPoolFlags_values[] = {1, 2, 4, 8};
const char* const qxArenaMemoryPool_MessageLevel_names[] = {"kNoMessages", "kErrorMessages", "kWarningMessages", "kNotifications"};
const int qxArenaMemoryPool_MessageLevel_values[] = {0, 1, 2, 3};
const char* const qxArenaMemoryPool_HeapIntegrityCheckLevel_names[] = {"kNoChecking", "kLightChecking", "kModerateChecking", "kHeavyChecking"};
const int qxArenaMemoryPool_HeapIntegrityCheckLevel_values[] = {0, 1, 2, 3};
const char* const qxMallocMemoryPool_MessageLevel_names[] = {"kNoMessages", "kErrorMessages", "kWarningMessages", "kNotifications"};
const int qxMallocMemoryPool_MessageLevel_values[] = {0, 1, 2, 3};
const char* const qxWin32Registry_CONSTANTS_names[] = {"DATA_BUFFER_SIZE"};
const int qxWin32Registry_CONSTANTS_values[] = {512};

// Builds one row from two bare words: # turns them into the owner and name strings, ## joins them
// into the array names. The count is taken from the value array, so the six ints of
// qxThread_Priority_values give 6, and the name array must have at least that many entries or a
// reader runs past its end.
#define QX_ENUM_TABLE(Owner, Name) \
    {#Owner, #Name, int(sizeof Owner##_##Name##_values / sizeof(int)), Owner##_##Name##_names, Owner##_##Name##_values}

// In the order of qxCoreEnum.
const qxCoreEnumTable kTables[] = {
    QX_ENUM_TABLE(qxThread, StopType),
    QX_ENUM_TABLE(qxThread, Priority),
    QX_ENUM_TABLE(qxThread, State),
    QX_ENUM_TABLE(qxThread, Scope),
    QX_ENUM_TABLE(qxThread, Type),
    QX_ENUM_TABLE(qxPluginRepository, LOCATION_TYPE),
    QX_ENUM_TABLE(qxMetaObject, Validity),
    QX_ENUM_TABLE(qxMetaField, FieldTraverseReturnValue),
    QX_ENUM_TABLE(qxMetaField, IsAlikeCompareType),
    QX_ENUM_TABLE(qxMetaField, CopyType),
    QX_ENUM_TABLE(qxMetaField, ResetType),
    QX_ENUM_TABLE(qxFile, ReadMode),
    QX_ENUM_TABLE(qxFile, OpenMode),
    QX_ENUM_TABLE(qxEventTracker, FieldPresentFlag),
    QX_ENUM_TABLE(qxEventTracker, NotificationCode),
    QX_ENUM_TABLE(qxEventTracker, NotificationType),
    QX_ENUM_TABLE(qxEventTracker, MarkerType),
    QX_ENUM_TABLE(qxEventTracker, EventType),
    QX_ENUM_TABLE(qxEventTracker, EventTrackerFlags),
    QX_ENUM_TABLE(qxErrorHandler, ReturnType),
    QX_ENUM_TABLE(qxErrorHandler, ErrorType),
    QX_ENUM_TABLE(qxDriverDatabase, SECTION_OVERRIDE_MODE),
    QX_ENUM_TABLE(qxDriverDatabase, DRIVER_PROPERTY_TYPE),
    QX_ENUM_TABLE(qxDirEntry, RefType),
    QX_ENUM_TABLE(qxDirEntry, ResolveMethod),
    QX_ENUM_TABLE(qxArenaMemoryPool, ArenaMemoryPoolFlags),
    QX_ENUM_TABLE(qxArenaMemoryPool, MessageLevel),
    QX_ENUM_TABLE(qxArenaMemoryPool, HeapIntegrityCheckLevel),
    QX_ENUM_TABLE(qxMallocMemoryPool, MessageLevel),
    QX_ENUM_TABLE(qxWin32Registry, CONSTANTS),
};

#undef QX_ENUM_TABLE

// Stops the build when an enumerator is added without a row, or a row without an enumerator. It
// compares only the counts: two swapped rows still compile, and each enumerator would then get the
// other's table, so the order must be kept by hand.
static_assert(sizeof kTables / sizeof kTables[0] == size_t(qxCoreEnum::kCount));

}  // namespace

#include <cstring>

#include "qxMetaEnum.h"
#include "qxMetaRegistry.h"

namespace {

// Indexed by qxCoreEnum and null at program start. The slots of the four field enumerations stay
// null, because their requests return before a slot is touched.
qxMetaEnum* gRegistered[size_t(qxCoreEnum::kCount)];

// A registered enum stays valid while the core's enum list holds it; after a
// shut-down the list is new and the enum is registered again.
bool stillRegistered(const qxMetaEnum* metaEnum, const qxCoreEnumTable& table)
{
    // The cached pointer may belong to a released enum, so it is only compared as an address. The
    // members are read through the pointer that came from the list.
    for (int i = 0; i < qxGetMetaEnumCount(); ++i) {
        const qxMetaEnum* e = qxGetMetaEnumByIndex(i);
        // A new enum can land at the address of a released one, so name and count must match as
        // well, for instance "Priority" with 6 values.
        if (e == metaEnum)
            return std::strcmp(e->getEnumName(), table.name) == 0 && e->getCount() == table.count;
    }
    return false;
}

}  // namespace

const qxCoreEnumTable* qxGetCoreEnumTable(qxCoreEnum which)
{
    int i = int(which);
    // An enum class can hold any int through a cast, so both ends are checked. kCount itself is
    // refused too, as it is one past the last row.
    if (i < 0 || i >= int(qxCoreEnum::kCount))
        return nullptr;
    return &kTables[i];
}

qxMetaEnum* qxGetCoreMetaEnum(qxCoreEnum which)
{
    // The field enumerations belong to the meta field base, which registers them.
    switch (which) {
    // These four return before the check for a running meta system below, so what they give while
    // the core is down is decided by their own getters. Their rows in kTables are still returned
    // by qxGetCoreEnumTable.
    case qxCoreEnum::qxMetaField_FieldTraverseReturnValue: return qxGetFieldTraverseReturnValueEnum();
    case qxCoreEnum::qxMetaField_IsAlikeCompareType: return qxGetIsAlikeCompareTypeEnum();
    case qxCoreEnum::qxMetaField_CopyType: return qxGetCopyTypeEnum();
    case qxCoreEnum::qxMetaField_ResetType: return qxGetResetTypeEnum();
    default: break;
    }
    const qxCoreEnumTable* table = qxGetCoreEnumTable(which);
    // The null row must be ruled out first: it means the enumerator is out of range, and the same
    // number indexes gRegistered below.
    if (!table || !qxMetaSystemExists())
        return nullptr;
    qxMetaEnum*& slot = gRegistered[int(which)];
    // An empty slot skips the search of the list. The slot is a reference, so the assignment
    // updates the cache itself; if registration gives null, the next call tries again.
    if (!slot || !stillRegistered(slot, *table))
        slot = qxMetaEnum::registerEnum(table->name, table->names, table->values, table->count);
    return slot;
}

void qxForgetCoreMetaEnums()
{
    // Only the pointers are dropped here, nothing is released. The loop variable must be a
    // reference, or copies would be cleared and the slots left as they were.
    for (auto& slot : gRegistered)
        slot = nullptr;
}
