// What the kit's start-up wires together, and that it starts quietly.
#include "servicesEnvironment.h"

#include "qxCore.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxThread.h"
#include "qxWin32Services.h"

#include <gtest/gtest.h>

#include <string>

TEST(StartUp, PrintsOnlyTheBannerAtTheDefaultReportLevel)
{
    const std::string& out = startUpOutput();
    const std::string prefix = "\nKestrin Core ";
    // Also keeps the size() - 2 below from wrapping round on a short output.
    ASSERT_GE(out.size(), prefix.size() + 2) << out;
    EXPECT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
    EXPECT_EQ(out.compare(out.size() - 2, 2, "\n\n"), 0) << out;
    // The search starts at 1 to pass the leading line break. With "\nKestrin Core 1\n\n", 17
    // characters long, the next break is at 15, which is 17 - 2. A second line would put a break
    // earlier and fail.
    EXPECT_EQ(out.find('\n', 1), out.size() - 2) << "one banner line and nothing else:\n" << out;
    EXPECT_EQ(startUpErrors(), "");
}

TEST(StartUp, TheStartUpThreadIsTheMasterThread)
{
    // The master is compared with the calling thread below, which means something only if the
    // tests run on the thread that started the kit.
    ASSERT_TRUE(isStartUpThread());
    qxThread* master = qxGetMasterThread();
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(master->isMaster());
    EXPECT_EQ(qxGetThreadManager()->getCurrentThread(), master);
    EXPECT_TRUE(static_cast<qxPthreadThread*>(master)->isCallingThread());
}

TEST(StartUp, TheRootPoolIsLockedBySemaphore)
{
    auto* root = static_cast<qxMallocMemoryPool*>(qxGetRootMemoryPool());
    ASSERT_NE(root, nullptr);
    // Confirms the type behind the static_cast before its _allocationLock field is read, and stops
    // the test if it is another kind of pool.
    ASSERT_TRUE(root->isOfType(qxMallocMemoryPool::getMetaObject()));
    qxSemaphore* lock = root->_allocationLock;
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isOfType(qxPthreadSemaphore::getMetaObject()));
    EXPECT_TRUE(lock->isActive());
    EXPECT_EQ(lock->getCount(), 1u) << "free between operations";
}

TEST(StartUp, TheLibraryClassIsRegistered)
{
    qxMetaObject* meta = qxWin32Library::peekMetaObject();
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(qxMetaObject::isComplete(meta));
}
