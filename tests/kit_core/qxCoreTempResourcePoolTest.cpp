// The temporary resource pool of start-up: the resource manager gets it, the
// files it reads synchronously live in it, background reads keep the default
// pool, shared entries stay in it until shut-down, and a pool too small for a
// file fails the load with a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "kitCoreTestSupport.h"
#include "qxCore.h"
#include "qxDirectory.h"
#include "qxMemory.h"
#include "qxMemoryPool.h"
#include "qxNamedObject.h"
#include "qxQXBFile.h"
#include "qxResource.h"
#include "qxStackMemoryPool.h"

namespace {

// The number of objects written into each test file, and so also the entry count expected after
// reading one.
constexpr int kObjects = 3;

// An empty TMPDIR counts as unset. Otherwise the paths built from it would start at the root of
// the file system.
std::string tempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file of a few named objects; answers its bare name (the folder is tempFolder()).
std::string writeFile(const char* tag)
{
    // The process id keeps test runs at the same time from overwriting each other's files, and the
    // tag keeps the files of one test apart.
    std::string name = "kit_core_temp_pool_" + std::string(tag) + "_" + std::to_string(getpid()) + ".qxb";
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    for (int i = 0; i < kObjects; ++i) {
        qxNamedObject* object = qxNamedObject::instantiateFromPool(nullptr);
        // holdsAllObjects() builds the same names, "object0" to "object2", so both places must
        // change together.
        std::string objectName = "object" + std::to_string(i);
        object->setName(objectName.c_str());
        out->addObject(object, objectName.c_str());
        object->unref();
    }
    EXPECT_GT(out->writeFile((tempFolder() + "/" + name).c_str()), 0);
    out->unref();
    return name;
}

// Looks the objects up by name. A null directory counts as not holding them, so callers may pass
// the result of a failed load.
bool holdsAllObjects(qxDirectory* directory)
{
    for (int i = 0; i < kObjects; ++i)
        if (!directory || !directory->getObjectByName(("object" + std::to_string(i)).c_str()))
            return false;
    return true;
}

// The kit started with the pool size of the test.
class TempResourcePool : public ::testing::Test {
protected:
    // The settings text must be set before qxCoreInit(), which is when the pool is made. A failed
    // ASSERT in here returns from start() alone and not from the test that called it.
    void start(int size)
    {
        settings = "[CORE]\nresourceTempMemoryPoolSize = " + std::to_string(size) + "\n";
        qxCoreSetSettingsText(settings.c_str());
        qxCoreInit(kQxHeaderVersion);
        resource = qxGetResourceManager();
        ASSERT_NE(resource, nullptr);
        // Null when the size is 0, so tests that need the pool assert on it first.
        pool = static_cast<qxStackMemoryPool*>(qxCore::get()->_tempResourcePool);
        // Lets the tests load files by the bare name that file() answers.
        resource->setRelativeFilePath(tempFolder().c_str());
    }
    // Runs after failed tests too, so it checks that the kit is up before it shuts it down. The
    // files are deleted last, when the kit can no longer be reading them.
    void TearDown() override
    {
        if (qxCore::get()) {
            EXPECT_EQ(qxCoreExit(), 0);
        }
        qxCoreSetSettingsText(nullptr);
        for (const std::string& name : written)
            std::remove((tempFolder() + "/" + name).c_str());
    }
    // Writes a test file and remembers its name, so that TearDown() deletes it even when the test
    // stops early.
    std::string file(const char* tag)
    {
        written.push_back(writeFile(tag));
        return written.back();
    }

    // A member and not a local of start(), so the text handed over by pointer stays valid until
    // TearDown() replaces it with null.
    std::string settings;
    std::vector<std::string> written;
    qxResource* resource = nullptr;
    qxStackMemoryPool* pool = nullptr;
};

// Start-up gives the temporary pool to the resource manager and leaves its data and object pools
// unset. The capture begins before start(), because a complaint about the pool would be made
// during start-up.
TEST_F(TempResourcePool, StartUpHandsThePoolToTheResourceManager)
{
    ReportCapture reports;
    start(65536);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(resource->_temporaryMemoryPool, pool);
    EXPECT_EQ(resource->_dataMemoryPool, nullptr);
    EXPECT_EQ(resource->_objectMemoryPool, nullptr);
    EXPECT_EQ(reports.count("temporary pool of the resource manager"), 0);
    // Handing the pool over must take nothing from it. The later tests count on an empty pool as
    // their starting point.
    EXPECT_EQ(pool->getAllocatedBytes(), 0u);
}

// With size 0 no pool is made, and the directory object and its temporary memory both come from
// the default pool. This is the baseline for the tests with a pool.
TEST_F(TempResourcePool, WithoutASizeFilesKeepTheDefaultPool)
{
    start(0);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(resource->_temporaryMemoryPool, nullptr);
    std::string name = file("none");
    auto* directory = static_cast<qxQXBFile*>(resource->loadDirectory(name.c_str()));
    ASSERT_NE(directory, nullptr);
    EXPECT_TRUE(directory->_validState);
    EXPECT_TRUE(holdsAllObjects(directory));
    EXPECT_EQ(directory->_temporaryMemoryPool, qxGetDefaultMemoryPool());
    EXPECT_EQ(qxFindOwnerPool(directory), qxGetDefaultMemoryPool());
    resource->unloadDirectory(name.c_str());
}

TEST_F(TempResourcePool, SynchronousLoadLivesInThePoolUntilUnloaded)
{
    start(65536);
    ASSERT_NE(pool, nullptr);
    // With sharing on, entries would stay in the pool after the file is gone. Turning it off ties
    // them to the file, so the pool can be expected to return to 0 bytes.
    resource->_QXBSharingState = false;
    std::string name = file("sync");
    auto* directory = static_cast<qxQXBFile*>(resource->loadDirectory(name.c_str()));
    ASSERT_NE(directory, nullptr);
    EXPECT_TRUE(directory->_validState);
    EXPECT_TRUE(holdsAllObjects(directory));
    EXPECT_EQ(directory->_temporaryMemoryPool, pool);
    // Asks which pool the block of the directory really came from, while the line before reads
    // just the pool it was told to use.
    EXPECT_EQ(qxFindOwnerPool(directory), pool);
    ASSERT_EQ(directory->getEntryCount(), kObjects);
    for (int i = 0; i < kObjects; ++i) {
        EXPECT_EQ(qxFindOwnerPool(directory->getEntry(i)), pool) << "entry " << i;
        // The objects themselves outlive the read: they come from the object pool.
        EXPECT_EQ(qxFindOwnerPool(directory->getEntryRef(i)), qxGetDefaultMemoryPool()) << "object " << i;
    }
    // Makes the zero after unloading meaningful: the pool was in use until then.
    EXPECT_GT(pool->getAllocatedBytes(), 0u);
    fprintf(stderr, "DBG before %llu refs %d\n", (unsigned long long)pool->getAllocatedBytes(), int(directory->getRefCount()));
    resource->unloadDirectory(name.c_str());
    fprintf(stderr, "DBG after %llu\n", (unsigned long long)pool->getAllocatedBytes());
    EXPECT_EQ(resource->getDirectory(name.c_str()), nullptr);
    EXPECT_EQ(pool->getAllocatedBytes(), 0u) << "every block of the file went back";
}

// Checks that the choice of pool depends on the way a file is loaded and not on the resource
// manager alone. Three files go to the loader thread while a fourth is loaded directly, and only
// the fourth may live in the stack pool.
TEST_F(TempResourcePool, BackgroundLoadKeepsTheDefaultPool)
{
    start(65536);
    ASSERT_NE(pool, nullptr);
    resource->_QXBSharingState = false;
    std::string names[3] = {file("async0"), file("async1"), file("async2")};
    std::string syncName = file("beside");
    // Comes before loadFile(), so that the files are read in the background and not by this
    // thread.
    ASSERT_EQ(resource->startAsyncLoading(), kSuccess);
    qxQXBFile* directories[3];
    for (int i = 0; i < 3; ++i)
        directories[i] = static_cast<qxQXBFile*>(resource->loadFile(names[i].c_str()));
    // A synchronous load meanwhile still takes the stack pool, on this thread only.
    qxDirectory* beside = resource->loadDirectory(syncName.c_str());
    ASSERT_NE(beside, nullptr);
    EXPECT_EQ(qxFindOwnerPool(beside), pool);
    EXPECT_TRUE(holdsAllObjects(beside));
    for (qxQXBFile* directory : directories) {
        ASSERT_NE(directory, nullptr);
        // Polls for at most 2000 rounds of a millisecond, so a loader that hangs fails the test
        // after a few seconds instead of blocking it forever.
        for (int wait = 0; wait < 2000 && !resource->isLoaded(directory); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(resource->isLoaded(directory));
    }
    // Stops the loader before the directories are inspected, so nothing is being loaded while this
    // thread reads them.
    resource->stopAsyncLoading();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(holdsAllObjects(directories[i]));
        EXPECT_EQ(directories[i]->_temporaryMemoryPool, qxGetDefaultMemoryPool());
        EXPECT_NE(qxFindOwnerPool(directories[i]), pool);
        for (int e = 0; e < directories[i]->getEntryCount(); ++e)
            EXPECT_NE(qxFindOwnerPool(directories[i]->getEntry(e)), pool);
        resource->unloadDirectory(names[i].c_str());
    }
    resource->unloadDirectory(syncName.c_str());
    EXPECT_EQ(pool->getAllocatedBytes(), 0u);
}

// The resource's entry pool keeps the first entries of their kind, from the
// stack pool, until shut-down; a file read on the loader thread that shares
// them only counts them.
TEST_F(TempResourcePool, SharedEntriesStayInThePoolUntilShutDown)
{
    start(65536);
    ASSERT_NE(pool, nullptr);
    // Sharing is on without the test asking for it, which is why the other tests switch it off.
    ASSERT_TRUE(resource->_QXBSharingState);
    std::string first = file("shared0");
    std::string second = file("shared1");
    qxDirectory* directory = resource->loadDirectory(first.c_str());
    ASSERT_NE(directory, nullptr);
    EXPECT_TRUE(holdsAllObjects(directory));
    resource->unloadDirectory(first.c_str());
    // What remains after unloading is the shared entries. This number is the reference for the
    // check at the end.
    uint64_t kept = pool->getAllocatedBytes();
    EXPECT_GT(kept, 0u) << "the shared entries stay";

    ASSERT_EQ(resource->startAsyncLoading(), kSuccess);
    qxDirectory* queued = resource->loadFile(second.c_str());
    ASSERT_NE(queued, nullptr);
    for (int wait = 0; wait < 2000 && !resource->isLoaded(queued); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(resource->isLoaded(queued));
    resource->stopAsyncLoading();
    ASSERT_EQ(queued->getEntryCount(), kObjects);
    for (int i = 0; i < kObjects; ++i)
        EXPECT_EQ(qxFindOwnerPool(queued->getEntry(i)), pool) << "entry " << i << " is the shared one";
    EXPECT_TRUE(holdsAllObjects(queued));
    resource->unloadDirectory(second.c_str());
    // The same number of bytes as before the second file: sharing neither added an entry to the
    // pool nor released one with the file.
    EXPECT_EQ(pool->getAllocatedBytes(), kept);
    // Shut-down releases the entries before the pool (the fixture's exit).
}

// Room from none up to enough, in steps: every shortage fails with a report
// and gives back what it took; once there is room the load succeeds.
TEST_F(TempResourcePool, TooLittleRoomFailsTheLoadWithAReport)
{
    start(65536);
    ASSERT_NE(pool, nullptr);
    resource->_QXBSharingState = false;
    std::string name = file("small");
    // Each flag records that the sweep reached one kind of outcome. Without them the test would
    // pass even if the steps jumped over a failure that it is meant to cover.
    bool sawMissingFile = false;
    bool sawMissingEntry = false;
    bool loaded = false;
    // Raises the room by 16 bytes a step and stops at the first load that succeeds. If 16384 bytes
    // are still too few, the check of loaded at the end fails.
    for (uint64_t room = 0; room <= 16384 && !loaded; room += 16) {
        SCOPED_TRACE("room " + std::to_string(room));
        uint64_t free = pool->getFreeBytes();
        // The sizes are unsigned, so the subtraction below would wrap to a huge request if the
        // pool had less free than the room to leave.
        ASSERT_GT(free, room + 16);
        // The filler leaves `room` bytes less its own size record.
        void* filler = pool->malloc(free - room - 4);
        ASSERT_NE(filler, nullptr);
        // Made anew at each step, so the counts below belong to this load alone.
        ReportCapture reports;
        qxDirectory* directory = resource->loadDirectory(name.c_str());
        if (!directory) {
            // The smallest rooms do not even fit the directory object, so there is nothing to
            // unload and exactly one report.
            sawMissingFile = true;
            EXPECT_EQ(reports.count("no room for the file"), 1);
        } else if (!directory->_validState) {
            // Keeps an earlier true. An invalid directory may have failed for want of something
            // other than an entry, so the specific report is noted when it appears, while some
            // report is required at each failure.
            sawMissingEntry = sawMissingEntry || reports.count("no room for entry") == 1;
            EXPECT_GE(reports.reports().size(), 1u);
            // A directory that failed partway was still handed out and holds blocks of the pool,
            // so it is unloaded like a good one.
            resource->unloadDirectory(name.c_str());
        } else {
            loaded = true;
            EXPECT_TRUE(holdsAllObjects(directory));
            EXPECT_EQ(qxFindOwnerPool(directory), pool);
            resource->unloadDirectory(name.c_str());
        }
        EXPECT_EQ(resource->getDirectory(name.c_str()), nullptr);
        // Comes after the unload, so the filler, taken first, is given back last. The pool must
        // then be empty for the next step to start from the same state.
        pool->free(filler);
        ASSERT_EQ(pool->getAllocatedBytes(), 0u) << "a failed load kept blocks of the pool";
    }
    EXPECT_TRUE(sawMissingFile);
    EXPECT_TRUE(sawMissingEntry);
    EXPECT_TRUE(loaded);
}

}  // namespace
