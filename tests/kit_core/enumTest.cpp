/*
 * Compares the static tables of the core enumerations with the meta enums built from them: names,
 * values, counts and the moment of registration. A getter registers its meta enum on the first
 * call and hands back the same pointer afterwards, so the tests depend on what the current kit
 * lifetime has already asked for. Tests on the CoreEnums fixture run inside one lifetime started
 * and stopped by KitTest, while the last test calls qxCoreInit and qxCoreExit itself because it
 * needs two lifetimes in a row.
 */
#include <gtest/gtest.h>

#include <string>

#include "kitCoreTestSupport.h"
#include "qxCoreEnums.h"
#include "qxMetaEnum.h"
#include "qxMetaRegistry.h"

namespace {

// The caller owns the reference that getName returns, so the text is copied out before the
// release. A null name becomes "(null)" and fails a comparison instead of crashing it.
std::string nameAt(qxMetaEnum* e, int index)
{
    qxStringRef name = e->getName(index);
    std::string text = name.get() ? name.get() : "(null)";
    name.release();
    return text;
}

class CoreEnums : public KitTest {};

}  // namespace

TEST_F(CoreEnums, EveryEnumerationIsRegisteredFromItsTable)
{
    for (int i = 0; i < int(qxCoreEnum::kCount); ++i) {
        const qxCoreEnumTable* table = qxGetCoreEnumTable(qxCoreEnum(i));
        ASSERT_NE(table, nullptr);
        SCOPED_TRACE(std::string(table->owner) + "::" + table->name);
        qxMetaEnum* e = qxGetCoreMetaEnum(qxCoreEnum(i));
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->getEnumName(), table->name);
        // This has to be an ASSERT: the loop below indexes both sides up to table->count.
        ASSERT_EQ(e->getCount(), table->count);
        for (int k = 0; k < table->count; ++k) {
            EXPECT_EQ(nameAt(e, k), table->names[k]);
            EXPECT_EQ(e->getValue(k), table->values[k]);
        }
    }
}

TEST_F(CoreEnums, GetterRegistersOnceAndOnlyWhenCalled)
{
    // The count is taken before the first getter call and compared relatively, so enumerations
    // registered earlier do not matter.
    int before = qxGetMetaEnumCount();
    qxMetaEnum* priority = qxThread_Priority_getMetaEnum();
    ASSERT_NE(priority, nullptr);
    EXPECT_EQ(qxGetMetaEnumCount(), before + 1);
    EXPECT_EQ(qxThread_Priority_getMetaEnum(), priority);
    EXPECT_EQ(qxGetMetaEnumCount(), before + 1);
    // kUrgent and kLast are both 255: six names, six values.
    EXPECT_EQ(priority->getCount(), 6);
    int value = 0;
    EXPECT_EQ(priority->findValue("kLast", &value), kSuccess);
    EXPECT_EQ(value, 255);
    EXPECT_EQ(nameAt(priority, 4), "kUrgent");
}

TEST_F(CoreEnums, SpotValuesOfTheTables)
{
    struct Case {
        qxCoreEnum which;
        const char* name;
        int value;
        // The number of entries, not the highest value plus one: kMarkerTypeLast is 32 in a table
        // of 17.
        int count;
    } cases[] = {
        {qxCoreEnum::qxPluginRepository_LOCATION_TYPE, "KESTRIN_BASE", 1, 3},
        {qxCoreEnum::qxEventTracker_MarkerType, "kMarkerTypeLast", 32, 17},
        {qxCoreEnum::qxEventTracker_MarkerType, "kMarkerTypeUser", 15, 17},
        {qxCoreEnum::qxEventTracker_EventType, "kEventTypeLast", 32, 17},
        {qxCoreEnum::qxEventTracker_NotificationType, "kNotificationTypeLast", 16, 6},
        {qxCoreEnum::qxEventTracker_NotificationType, "kError", 3, 6},
        {qxCoreEnum::qxErrorHandler_ErrorType, "kError", 1, 3},
        {qxCoreEnum::qxEventTracker_NotificationCode, "kNotificationCodeLast", 64, 3},
        {qxCoreEnum::qxEventTracker_FieldPresentFlag, "kHasArguments", 32768, 16},
        {qxCoreEnum::qxDriverDatabase_DRIVER_PROPERTY_TYPE, "NUM_PROPERTY_TYPES", 13, 14},
        {qxCoreEnum::qxThread_Scope, "kGlobal", 1, 3},
        {qxCoreEnum::qxDirEntry_ResolveMethod, "kGlobal", 2, 3},
        {qxCoreEnum::qxFile_OpenMode, "kDefaultOpenMode", 8, 9},
        {qxCoreEnum::qxArenaMemoryPool_ArenaMemoryPoolFlags, "kAutoLock", 8, 4},
        {qxCoreEnum::qxWin32Registry_CONSTANTS, "DATA_BUFFER_SIZE", 512, 1},
        {qxCoreEnum::qxMetaObject_Validity, "kBusy", 8, 4},
        {qxCoreEnum::qxMetaField_ResetType, "kResetByNoReset", 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxMetaEnum* e = qxGetCoreMetaEnum(c.which);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getCount(), c.count);
        // No row expects -99, so a lookup that reports success without storing a value is caught.
        int value = -99;
        EXPECT_EQ(e->findValue(c.name, &value), kSuccess);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(CoreEnums, TwoMessageLevelEnumerations)
{
    qxMetaEnum* arena = qxArenaMemoryPool_MessageLevel_getMetaEnum();
    qxMetaEnum* malloc = qxMallocMemoryPool_MessageLevel_getMetaEnum();
    ASSERT_NE(arena, nullptr);
    ASSERT_NE(malloc, nullptr);
    // The enum name alone is not a unique key: registering the second MessageLevel must not return
    // the first.
    EXPECT_NE(arena, malloc);
    EXPECT_STREQ(arena->getEnumName(), "MessageLevel");
    EXPECT_STREQ(malloc->getEnumName(), "MessageLevel");
}

TEST(CoreEnumLifetime, ANewKitLifetimeRegistersAfresh)
{
    qxCoreInit(kQxHeaderVersion);
    qxMetaEnum* first = qxThread_State_getMetaEnum();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qxCoreExit(), 0);
    // The failed call must leave nothing cached, or the second lifetime below would get null too.
    EXPECT_EQ(qxThread_State_getMetaEnum(), nullptr) << "nothing to register into without a kit";
    qxCoreInit(kQxHeaderVersion);
    qxMetaEnum* second = qxThread_State_getMetaEnum();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getCount(), 2);
    // A new registration goes at the end of the registry, so the last index finds it.
    EXPECT_EQ(qxGetMetaEnumByIndex(qxGetMetaEnumCount() - 1), second);
    EXPECT_EQ(qxCoreExit(), 0);
}
