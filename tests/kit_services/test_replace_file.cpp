// Crash-safe replacement of a file, and the settings save that uses it.
#include "qxRegistry.h"
#include "qxReplaceFile.h"
#include "servicesEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define SOLVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SOLVANE_TSAN 1
#endif
#endif

namespace {

// What was synced, in order: "file" for a regular file, "folder" for a folder.
std::atomic<bool> gRecording{false};
std::string gSyncs;

void recordSync(int fd)
{
    struct stat st;
    if (!gRecording || fstat(fd, &st) != 0)
        return;
    gSyncs += S_ISDIR(st.st_mode) ? "folder " : "file ";
}

std::string filesIn(const std::string& folder)
{
    std::string names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names += std::string(e->d_name) + " ";
        closedir(d);
    }
    return names;
}

}  // namespace

// The test program's own fsync sees every sync the kit asks for (the thread
// sanitizer has one of its own; its build does without the recording).
#if !defined(SOLVANE_TSAN)
extern "C" int fsync(int fd)
{
    recordSync(fd);
    return int(syscall(SYS_fsync, fd));
}
#endif

namespace {

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(SOLVANE_TSAN)
        recording = false;
#endif
        gSyncs.clear();
        gRecording = true;
    }
    void TearDown() override { gRecording = false; }
    // The syncs, when this build records them.
    void expectSyncs(const std::string& expected)
    {
        if (recording) {
            EXPECT_EQ(gSyncs, expected);
        }
    }
    bool recording = true;
    TempFolder dir;
};

TEST_F(ReplaceFile, WritesSyncsRenamesAndSyncsTheFolder)
{
    std::string path = dir.file("state.txt");
    dir.write("state.txt", "old contents");
    ASSERT_TRUE(qxReplaceFile(path.c_str(), "new", 3));
    EXPECT_EQ(dir.read("state.txt"), "new");
    expectSyncs("file folder ");
    EXPECT_EQ(filesIn(dir.path()), "state.txt ") << "no temporary file is left";
    // A new file, and an empty one.
    ASSERT_TRUE(qxReplaceFile(dir.file("fresh.txt").c_str(), "", 0));
    EXPECT_EQ(dir.read("fresh.txt"), "");
}

TEST_F(ReplaceFile, AFailureLeavesTheOldFileAndNoTemporaryOne)
{
    std::string path = dir.file("state.txt");
    dir.write("state.txt", "old contents");
    // A folder in the place of the temporary file.
    std::string blocker = path + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    errno = 0;
    EXPECT_FALSE(qxReplaceFile(path.c_str(), "new", 3));
    EXPECT_NE(errno, 0);
    rmdir(blocker.c_str());
    EXPECT_EQ(dir.read("state.txt"), "old contents");
    // The target is a folder: the rename fails and the temporary file goes.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    dir.write("folder/inside", "x");
    EXPECT_FALSE(qxReplaceFile(dir.file("folder").c_str(), "new", 3));
    EXPECT_EQ(filesIn(dir.path()), "folder state.txt ");
    // A missing folder, no name, no data.
    EXPECT_FALSE(qxReplaceFile(dir.file("none/state.txt").c_str(), "new", 3));
    EXPECT_FALSE(qxReplaceFile(nullptr, "new", 3));
    EXPECT_FALSE(qxReplaceFile("", "new", 3));
    EXPECT_FALSE(qxReplaceFile(path.c_str(), nullptr, 3));
    EXPECT_FALSE(qxCommitReplacement(dir.file("no such temporary").c_str(), path.c_str()));
    EXPECT_EQ(dir.read("state.txt"), "old contents");
}

// The settings file is synced before it replaces the old one, and the folder
// after: a crash just after the save never leaves an empty "kestrin.ini".
TEST_F(ReplaceFile, TheSettingsSaveIsSyncedAroundTheRename)
{
    dir.write("kestrin.ini", "[CORE]\nold = 1\n");
    qxRegistry* r = qxCreateRegistry();
    ASSERT_NE(r, nullptr);
    r->setString(qxRegistry::kCore, "new", "2");
    ASSERT_EQ(r->save(dir.file("kestrin.ini").c_str()), kSuccess);
    expectSyncs("file folder ");
    EXPECT_EQ(dir.read("kestrin.ini"), "\n[CORE]\nnew = 2\n");
    EXPECT_EQ(filesIn(dir.path()), "kestrin.ini ");
    qxRelease(r);
}

}  // namespace
