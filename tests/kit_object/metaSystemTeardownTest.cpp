// The meta system over the malloc pool as root, brought up and taken down
// twice in one process. A program of its own: it starts from a process with no
// kit and must leave none behind. Run it under AddressSanitizer too: the
// teardown frees the meta objects that describe the lists and meta objects it
// is still taking apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxInternalObjectList.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxStringPool.h"

namespace {

std::vector<std::string> gReports;

int captureReport(int, const char* text)
{
    gReports.push_back(text);
    return kContinue;
}

class MetaSystemTeardown : public ::testing::Test {
protected:
    void SetUp() override
    {
        _previousHandler = qxSetReportHandler(captureReport);
        gReports.clear();
    }
    void TearDown() override { qxSetReportHandler(_previousHandler); }

    // One life of the kit: the root pool, the meta system, a registered class
    // with an instance made and released, then the whole teardown.
    void runKitOnce(qxMallocMemoryPool* root)
    {
        qxInstallRootMemoryPool(root);
        ASSERT_EQ(root, qxGetRootMemoryPool());
        ASSERT_TRUE(qxMetaSystemInit(root));
        qxMetaSystemSetRegistered(true);
        ASSERT_TRUE(qxIsCoreRegistered());
        ASSERT_NE(nullptr, qxFindMetaObject("qxObject"));
        ASSERT_NE(nullptr, qxFindMetaObject("qxMemoryPool"));

        // The bootstrap describes its own classes completely, silently.
        for (const std::string& text : gReports)
            EXPECT_EQ(text.find("is not registered"), std::string::npos) << text;
        EXPECT_NE(nullptr, qxMetaObject::peekMetaObject()->getMetaFieldByName("_name"));
        EXPECT_NE(nullptr, qxMetaField::peekMetaObject()->getMetaFieldByName("_shallowCopyMethod"));

        // A concrete class registered late, with fields and an instance.
        qxMetaObject* poolMeta = qxMallocMemoryPool::getMetaObject();
        ASSERT_NE(nullptr, poolMeta);
        EXPECT_EQ(poolMeta, qxFindMetaObject("qxMallocMemoryPool"));
        qxMallocMemoryPool* made = qxMallocMemoryPool::instantiateFromPool(root);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(poolMeta, made->getMeta());
        EXPECT_EQ(root, qxFindMemoryPoolOfBlock(made->getBlockAddress()));
        EXPECT_EQ(0, made->getMemPoolIndex());
        made->unref();
        // The root pool was made before its class existed; the kit core gives
        // it its meta object afterwards. The teardown must not leave it dangling.
        root->_meta = poolMeta;

        qxMetaSystemExit();
        EXPECT_EQ(nullptr, root->getMeta());
        EXPECT_FALSE(qxMetaSystemExists());
        EXPECT_FALSE(qxIsCoreRegistered());
        // Every static meta pointer is cleared, so the next life registers anew.
        EXPECT_EQ(nullptr, qxObject::peekMetaObject());
        EXPECT_EQ(nullptr, qxMetaObject::peekMetaObject());
        EXPECT_EQ(nullptr, qxMetaField::peekMetaObject());
        EXPECT_EQ(nullptr, qxInternalObjectList::peekMetaObject());
        EXPECT_EQ(nullptr, qxMallocMemoryPool::peekMetaObject());
        qxDestroyDefaultStringPool();
        qxUninstallRootMemoryPool(root);
        EXPECT_EQ(nullptr, qxGetRootMemoryPool());
        EXPECT_EQ(nullptr, qxGetDefaultMemoryPool());
        EXPECT_EQ(0, qxGetMemoryPoolTableCount(0));

        // Every block the kit took from the root went back to it.
        EXPECT_EQ(0u, root->getAllocatedBytes());
        EXPECT_EQ(0u, root->getAllocatedBytesWithOverhead());
        EXPECT_GT(root->getAllocationCount(), 0);
        EXPECT_EQ(root->getAllocationCount(), root->getFreeCount());
    }

private:
    qxReportHandler _previousHandler = nullptr;
};

TEST_F(MetaSystemTeardown, MallocRootTwiceInOneProcessWithTheSamePool)
{
    qxMallocMemoryPool root;
    runKitOnce(&root);
    if (HasFatalFailure())
        return;
    int firstAllocations = root.getAllocationCount();
    runKitOnce(&root);
    // The second life builds the same kit again.
    EXPECT_EQ(firstAllocations, root.getAllocationCount());
}

TEST_F(MetaSystemTeardown, ExitWithoutInitAndTwiceIsHarmless)
{
    qxMetaSystemExit();
    qxMallocMemoryPool root;
    qxInstallRootMemoryPool(&root);
    ASSERT_TRUE(qxMetaSystemInit(&root));
    ASSERT_TRUE(qxMetaSystemInit(&root));  // a second init keeps the running system
    qxMetaSystemExit();
    qxMetaSystemExit();
    qxDestroyDefaultStringPool();
    qxUninstallRootMemoryPool(&root);
    EXPECT_EQ(0u, root.getAllocatedBytes());
    EXPECT_EQ(root.getAllocationCount(), root.getFreeCount());
}

}  // namespace
