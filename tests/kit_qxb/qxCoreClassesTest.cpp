#include <gtest/gtest.h>

#include <string>

#include "qxCoreClasses.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxReport.h"
#include "qxbTestSupport.h"

TEST(CoreClasses, CatalogueHoldsTheCoreClassesInOrder)
{
    ASSERT_EQ(qxGetCoreClassCount(), 136);
    EXPECT_STREQ(qxGetCoreClassName(0), "qxUnsignedShortArrayMetaField");
    EXPECT_STREQ(qxGetCoreClassName(135), "qxWin32CallStackTracer");
    EXPECT_EQ(qxGetCoreClassName(136), nullptr);
}

TEST(CoreClasses, RegisteringAgainChangesNothing)
{
    int count = qxGetMetaObjectCount();
    qxMetaObject* registry = qxFindMetaObject("qxRegistry");
    qxRegisterCoreClasses();
    qxRegisterCoreClasses();
    EXPECT_EQ(qxGetMetaObjectCount(), count);
    EXPECT_EQ(qxFindMetaObject("qxRegistry"), registry);
}

TEST(CoreClasses, ProxiesAndAbstractClasses)
{
    struct Case {
        const char* name;
        const char* created;   // null: nothing can be created
    };
    const Case cases[] = {
        {"qxTimer", "qxWin32LongTimer"},   {"qxFolder", "qxWin32Folder"},
        {"qxFile", "qxStandardFile"},      {"qxThread", "qxPthreadThread"},
        {"qxQueue", "qxStandardQueue"},    {"qxMedia", nullptr},
        {"qxContext", nullptr},            {"qxContextExt", nullptr},
        {"qxMetaField", nullptr},          {"qxRefMetaField", nullptr},
        {"qxCompoundMetaField", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxObject* object = qxCreateInstanceByName(c.name);
        if (!c.created) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->getMeta()->getName(), c.created);
        object->unref();
    }
}

TEST(CoreClasses, EveryAvailableClassIsCreatedPrintedAndWritten)
{
    ReportCapture reports;
    std::string path = tempPath("catalogue.qxb");
    int written = 0;
    for (int i = 0; i < qxGetCoreClassCount(); ++i) {
        if (!qxIsCoreClassAvailable(i))
            continue;
        const char* name = qxGetCoreClassName(i);
        SCOPED_TRACE(name);
        qxMetaObject* meta = qxFindMetaObject(name);
        ASSERT_NE(meta, nullptr) << "registered by qxRegisterCoreClasses";
        qxObject* object = qxCreateInstanceByName(name);
        if (!object) {
            EXPECT_TRUE(meta->_abstractState) << "only abstract classes without proxy give nothing";
            continue;
        }
        object->print(1, "");
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        EXPECT_GE(out->addObject(object, "object"), 0);
        EXPECT_GT(out->writeFile(path.c_str()), 0);
        out->unref();
        object->unref();
        ++written;
    }
    EXPECT_GT(written, 90);
}
