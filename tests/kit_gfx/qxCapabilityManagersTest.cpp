/*
 * Checks what six capability managers answer for a capability value, and how their answers become
 * properties of a driver database. The expected console answers sit in one table indexed by
 * capability value, which the first test walks one step past at both ends. A small context
 * subclass with recognizable answers shows that the context manager forwards its question. The
 * tests make their managers from the pool with a null argument and drop them with unref at the
 * end.
 */
#include <gtest/gtest.h>

#include <string>

#include "qxDriverDatabase.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMetaEnum.h"

namespace {

// A context whose answers are its capability value plus 100.
class AnsweringContext : public qxVisualContext {
public:
    AnsweringContext() : qxVisualContext(qxNoInit{}) {}
    unsigned int getCapability(int capability) override { return unsigned(capability + 100); }
};

struct Answers {
    int a, b, c, generic, file;
};

// value: console A, B, C, generic, file.
const Answers kTable[24] = {
    {640, 0, 640, 1, 0}, {448, 0, 480, 1, 0}, {24, 0, 8, 1, 0},  {8, 0, 8, 1, 0},
    {32, 0, 8, 1, 0},    {0, 0, 0, 1, 0},     {0, 0, 0, 1, 0},   {1024, 0, 1024, 1, 0},
    {1, 0, 16, 1, 0},    {8, 8, 8, 1, 0},     {1, 0, 1, 1, 0},   {0, 0, 0, 1, 0},
    {1, 0, 0, 1, 0},     {4, 0, 0, 1, 0},     {0, 0, 0, 1, 0},   {0, 1, 0, 1, 0},
    {0, 1, 0, 1, 0},     {0, 1, 0, 1, 0},     {0, 1, 1, 1, 0},   {0, 1, 0, 1, 0},
    {0, 1, 0, 1, 0},     {0, 1, 0, 1, 0},     {2, 0, 0, 1, 0},   {1, 1, 1, 1, 0},
};

}  // namespace

TEST(qxCapabilityManagers, EveryManagerEveryCapability)
{
    auto* a = qxConsoleACapabilityManager::instantiateFromPool(nullptr);
    auto* b = qxConsoleBCapabilityManager::instantiateFromPool(nullptr);
    auto* c = qxConsoleCCapabilityManager::instantiateFromPool(nullptr);
    auto* generic = qxGenericCapabilityManager::instantiateFromPool(nullptr);
    auto* file = qxFileCapabilityManager::instantiateFromPool(nullptr);
    auto* vc = qxVisualContextCapabilityManager::instantiateFromPool(nullptr);
    ASSERT_TRUE(a && b && c && generic && file && vc);
    // By the kit's own type check the B manager is not a qxCapabilityManager, while A is one, so
    // code cannot assume that common base for every manager.
    EXPECT_FALSE(b->isOfType(qxCapabilityManager::getMetaObject()));
    EXPECT_TRUE(a->isOfType(qxCapabilityManager::getMetaObject()));
    // Values -1 and 24 lie just outside the table's 0 to 23. There inTable keeps kTable from being
    // indexed and the consoles must answer 0, while the generic manager still answers 1.
    for (int value = -1; value <= 24; ++value) {
        SCOPED_TRACE(value);
        bool inTable = value >= 0 && value < 24;
        EXPECT_EQ(a->getCapability(value), inTable ? kTable[value].a : 0);
        EXPECT_EQ(b->getCapability(value), inTable ? kTable[value].b : 0);
        EXPECT_EQ(c->getCapability(value), inTable ? kTable[value].c : 0);
        EXPECT_EQ(generic->getCapability(value), 1);
        EXPECT_EQ(file->getCapability(value), 0);
        EXPECT_EQ(vc->getCapability(value), 0) << "no context";
    }
    // The fixed tables: entry i for capability i, named as the enum names it.
    qxMetaEnum* names = getMetaEnum_QX_GFX_CAPABILITY();
    for (char console : {'A', 'B', 'C'})
        for (int i = 0; i < 24; ++i) {
            const qxCapabilityEntry& entry = qxGetConsoleCapabilityTable(console)[i];
            EXPECT_EQ(entry.capability, i);
            EXPECT_STREQ(entry.name, names->getNameOfValue(i).c_str());
        }
    a->unref();
    b->unref();
    c->unref();
    generic->unref();
    file->unref();
    vc->unref();
}

TEST(qxCapabilityManagers, ForwardsToItsContext)
{
    qxVisualContext::registerClass();
    AnsweringContext context;
    auto* vc = qxVisualContextCapabilityManager::instantiateFromPool(nullptr);
    ASSERT_NE(vc, nullptr);
    vc->_visualContext = &context;
    // The enumerator is 9, so the context answers 9 + 100 = 109. The console tables hold 8 at that
    // place, so the answer must have come from the context.
    EXPECT_EQ(vc->getCapability(QX_GFX_CAPABILITY_MAX_LIGHTS), 109);
    vc->_visualContext = nullptr;
    EXPECT_EQ(vc->getCapability(QX_GFX_CAPABILITY_MAX_LIGHTS), 0);
    vc->unref();
}

TEST(qxCapabilityManagers, PublishedIntoTheDriverDatabase)
{
    qxDriverDatabase* database = qxDriverDatabase::instantiateFromPool(nullptr);
    ASSERT_NE(database, nullptr);
    auto* generic = qxGenericCapabilityManager::instantiateFromPool(nullptr);
    auto* vc = qxVisualContextCapabilityManager::instantiateFromPool(nullptr);
    auto* a = qxConsoleACapabilityManager::instantiateFromPool(nullptr);
    qxMetaEnum* names = getMetaEnum_QX_GFX_CAPABILITY();
    const char* skipped = "QX_GFX_CAPABILITY_CURRENT_TEXTURE_SETUP_SUPPORTED";

    generic->publishCapabilities(database);
    for (int i = 0; i < 24; ++i) {
        const char* value = database->getSubProperty(8, names->getNameOfValue(i).c_str());
        // Publishing leaves this one capability out, so its lookup gives null where the others
        // give "1".
        if (i == QX_GFX_CAPABILITY_CURRENT_TEXTURE_SETUP_SUPPORTED)
            EXPECT_EQ(value, nullptr);
        else
            EXPECT_STREQ(value, "1") << i;
    }
    // Publishing into the same database again replaces earlier values: without a context this
    // manager turns the generic "1" into "0", and console A then writes its own 1024.
    vc->publishCapabilities(database);
    EXPECT_STREQ(database->getSubProperty(8, "QX_GFX_CAPABILITY_MAX_VERTEX_STREAM"), "0");
    a->publishCapabilities(database);
    EXPECT_STREQ(database->getSubProperty(8, "QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE"), "1024");
    EXPECT_EQ(database->getSubProperty(8, skipped), nullptr);
    generic->unref();
    vc->unref();
    a->unref();
    database->unref();
}
