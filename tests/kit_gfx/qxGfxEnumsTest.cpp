/*
 * Walks each row of two tables of enum descriptions and checks that the meta enum behind the row
 * gives the same names and values in both directions and is the one the registry finds by name.
 * That walk compares one listing with another, so a wrong number present in both would pass it.
 * The second test therefore states single values as literals and covers names that share a value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qxDx8Enums.h"
#include "qxGfxEnums.h"
#include "qxMetaEnum.h"
#include "qxMetaRegistry.h"

namespace {

// A failed ASSERT returns from this function only: the rows after it are skipped, but the calling
// test goes on to its next set of tables.
void checkTables(const qxGfxEnumTable* tables, int count)
{
    for (int t = 0; t < count; ++t) {
        const qxGfxEnumTable& table = tables[t];
        SCOPED_TRACE(table.name);
        qxMetaEnum* e = table.getter();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(table.getter(), e) << "a second call gives the same enum";
        EXPECT_STREQ(e->getEnumName(), table.name);
        // Fatal, because the loop below indexes the meta enum with the table's own count.
        ASSERT_EQ(e->getCount(), table.count);
        for (int i = 0; i < table.count; ++i) {
            EXPECT_EQ(e->getValue(i), table.values[i]);
            EXPECT_STREQ(e->getName(i).c_str(), table.names[i]);
            int value = 0;
            // Name to value: the first entry of that name.
            ASSERT_EQ(e->findValue(table.names[i], &value), kSuccess) << table.names[i];
            int first = -1;
            // The search stops at j == i at the latest, so first is never still -1 when it is used
            // as an index.
            for (int j = 0; j < table.count; ++j)
                if (std::strcmp(table.names[j], table.names[i]) == 0) {
                    first = j;
                    break;
                }
            EXPECT_EQ(value, table.values[first]);
            // Value to name: the first name of that value in list order.
            for (int j = 0; j < table.count; ++j)
                if (table.values[j] == table.values[i]) {
                    // With aliases the expected name may come from an earlier row: at the row of
                    // an INTENSITY_8 format with value 0, the name wanted is L_8 if that is listed
                    // first.
                    EXPECT_STREQ(e->getNameOfValue(table.values[i]).c_str(), table.names[j]);
                    break;
                }
        }
        int unused = 0;
        EXPECT_EQ(e->findValue("NO_SUCH_VALUE_NAME", &unused), kFailure);
        EXPECT_EQ(qxFindMetaEnum(table.name), e);
    }
}

}  // namespace

TEST(qxGfxEnums, EveryEnumBothWays)
{
    int count = 0;
    const qxGfxEnumTable* tables = qxGetGfxEnumTables(&count);
    // The walk alone would pass with rows missing, even with none, so the number of tables is
    // fixed here.
    EXPECT_EQ(count, 68);
    checkTables(tables, count);
    int dxCount = 0;
    const qxGfxEnumTable* dxTables = qxGetDx8EnumTables(&dxCount);
    EXPECT_EQ(dxCount, 21);
    checkTables(dxTables, dxCount);
}

TEST(qxGfxEnums, AliasesCountsAndUnknownValues)
{
    qxMetaEnum* caps = getMetaEnum_QX_GFX_CAPABILITY();
    ASSERT_NE(caps, nullptr);
    // getCount counts listed entries, not the constant below: 25 against 24.
    EXPECT_EQ(caps->getCount(), 25);
    EXPECT_EQ(QX_GFX_CAPABILITY_COUNT, 24);

    qxMetaEnum* formats = getMetaEnum_QX_GFX_TEXTURE_FORMAT();
    ASSERT_NE(formats, nullptr);
    EXPECT_EQ(formats->getCount(), 52);
    EXPECT_STREQ(formats->getNameOfValue(0).c_str(), "QX_GFX_TEXTURE_FORMAT_L_8");
    EXPECT_STREQ(formats->getNameOfValue(0x10000).c_str(), "QX_GFX_TEXTURE_FORMAT_X_8");
    // Starts at a value that is not the expected 0, so a lookup that succeeds without writing is
    // noticed.
    int value = -5;
    ASSERT_EQ(formats->findValue("QX_GFX_TEXTURE_FORMAT_INTENSITY_8", &value), kSuccess);
    EXPECT_EQ(value, 0);
    // As 32 bits this is 0xFFFF0000: the upper half set, the lower half clear.
    EXPECT_EQ(QX_GFX_TEXTURE_FORMAT_HAS_CLUT_MASK, -0x10000);

    qxMetaEnum* order = getMetaEnum_QX_GFX_IMAGE_ORDER();
    ASSERT_NE(order, nullptr);
    EXPECT_STREQ(order->getNameOfValue(100).c_str(), "QX_GFX_IMAGE_ORDER_DEFAULT");
    ASSERT_EQ(order->findValue("QX_GFX_IMAGE_ORDER_OGL", &value), kSuccess);
    EXPECT_EQ(value, 100);

    EXPECT_EQ(QX_GFX_DEFAULT_STATE_ALL, -1);
    EXPECT_EQ(QX_GFX_PIXEL_PIPELINE_MODE_DX_PIXEL_SHADER, QX_GFX_PIXEL_PIPELINE_MODE_SHADER);
    EXPECT_EQ(QX_GFX_STATE_COUNT, 47);
    EXPECT_EQ(QX_GFX_STATISTIC_PARTICLE_COUNT, 59);
    EXPECT_EQ(HANDLE_TYPE_MASK, -0x10000);
    EXPECT_EQ(QX_GFX_MATRIX_STACK_DX8_VIEW, 14);
    EXPECT_EQ(QX_GFX_USAGE_DX8_SOFTWARE_VERTEX_PROCESSING, 0x4000000);

    // A value no name has: no name.
    EXPECT_TRUE(caps->getNameOfValue(99).isNull());
    EXPECT_TRUE(order->getNameOfValue(4).isNull());

    // The stage functions share two names with the simple texture functions
    // but not their values: each meta enum answers its own.
    qxMetaEnum* stage = getMetaEnum_QX_GFX_TEXTURE_STAGE_FUNC();
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->findValue("QX_GFX_TEXTURE_FUNCTION_MODULATE", &value), kSuccess);
    EXPECT_EQ(value, 2);
    ASSERT_EQ(getMetaEnum_QX_GFX_TEXTURE_FUNCTION()->findValue("QX_GFX_TEXTURE_FUNCTION_MODULATE", &value), kSuccess);
    EXPECT_EQ(value, QX_GFX_TEXTURE_FUNCTION_MODULATE);
}
