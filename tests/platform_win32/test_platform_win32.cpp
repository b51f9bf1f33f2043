/*
 * Runs the Win32 look-alike calls for registry, libraries, folder search and processor against the
 * real file system and checks their Windows-style results. The registry tests share a fixture that
 * points XDG_CONFIG_HOME at a temporary folder before the test body and puts the variable back
 * afterwards, so keys land in a throwaway store. Values are written through one handle and usually
 * read back through a newly opened one, and two tests tamper with the store's files directly. The
 * library test loads a small helper library whose function returns 42. The x86 test is built just
 * for that processor.
 */
#include "win32/Folder.h"
#include "win32/Library.h"
#include "win32/Processor.h"
#include "win32/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace win32;
namespace fs = std::filesystem;

namespace {

// Owns a uniquely named folder for the lifetime of the object; the destructor removes it with
// whatever the test left inside.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "win32-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and returns a pointer into pattern, so the name has
        // to be copied into path_ before pattern goes out of scope.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Keeps each test's registry apart from the user's own. home_ is built before SetUp and destroyed
// after TearDown, so the folder exists for as long as the variable points at it.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The value is copied because setenv below may invalidate the pointer from getenv. hadOld_
        // tells an unset variable from an empty one, so that TearDown restores the right state.
        saved_ = old ? old : "";
        hadOld_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Returns an open handle that the caller must close. A failure is recorded but does not stop
    // the test, and the handle may then be null.
    HKEY create(const char* name)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, "", REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // Reads the raw file behind HKEY_CURRENT_USER, in binary so that a comparison covers the exact
    // bytes. A file that cannot be opened gives an empty string.
    std::string storeText()
    {
        std::ifstream in(registryStoreFolder() + "/HKEY_CURRENT_USER.reg", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder home_;
    std::string saved_;
    bool hadOld_ = false;
};

TEST_F(RegistryStore, ValuesSurviveReopeningWithTheirTypes)
{
    HKEY key = create("Software\\Vornic Graphics\\Kestrin");
    std::uint32_t number = 0x12345678;
    ASSERT_EQ(RegSetValueExA(key, "count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
    const char text[] = "hello world";
    ASSERT_EQ(RegSetValueExA(key, "greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Other letter case and the other separator name the same key.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software/vornic graphics/KESTRIN", 0, KEY_READ, &again), ERROR_SUCCESS);
    // size goes in as the buffer's capacity and comes back as the length of the value, so it is
    // set again before the later queries that pass a buffer.
    DWORD type = 0, size = 4;
    std::uint32_t back = 0;
    ASSERT_EQ(RegQueryValueExA(again, "COUNT", nullptr, &type, reinterpret_cast<BYTE*>(&back), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(back, number);

    // Four bytes cannot hold the 12 of "hello world" with its terminator. The call must refuse and
    // still report 12, so a caller can allocate and retry.
    char buffer[4];
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(again, "greeting", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    char whole[64];
    size = sizeof whole;
    ASSERT_EQ(RegQueryValueExA(again, "greeting", nullptr, &type, reinterpret_cast<BYTE*>(whole), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(whole, text);
    EXPECT_EQ(RegQueryValueExA(again, "missing", nullptr, &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

TEST_F(RegistryStore, OpenFailsForAMissingKeyAndCreateMakesTheParents)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vornic Graphics\\None", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Neither parent was created by hand, yet the open of "Vornic Graphics" below must succeed. B
    // comes before A so that the listing can show creation order rather than sorted order.
    RegCloseKey(create("Software\\Vornic Graphics\\B"));
    RegCloseKey(create("Software\\Vornic Graphics\\A"));
    HKEY base = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vornic Graphics", 0, KEY_READ, &base), ERROR_SUCCESS);
    std::vector<std::string> names;
    char name[512];
    for (DWORD i = 0;; ++i) {
        // The call may overwrite size with the length of the name, so the full capacity is given
        // again on each round.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(base, i, name, &size) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "A"}));
    RegCloseKey(base);
}

TEST_F(RegistryStore, EnumeratesValuesInTheirOrder)
{
    HKEY key = create("Software\\Vornic Graphics\\E");
    for (const char* n : {"one", "two", "three"})
        ASSERT_EQ(RegSetValueExA(key, n, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
    std::vector<std::string> names;
    char name[16];
    for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
    // Index 2 is "three", which needs 6 bytes with its terminator, so a capacity of 2 must be
    // refused rather than give a cut name.
    DWORD small = 2;
    EXPECT_EQ(RegEnumValueA(key, 2, name, &small), ERROR_MORE_DATA);
    RegCloseKey(key);
}

// The store is replaced by a rename: when the new file cannot be written the
// old one stays whole. Root ignores permissions, so block the temporary file's
// name with a folder instead.
TEST_F(RegistryStore, AFailedWriteKeepsTheOldStore)
{
    HKEY key = create("Software\\Vornic Graphics\\Safe");
    ASSERT_EQ(RegSetValueExA(key, "kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), ERROR_SUCCESS);
    std::string before = storeText();
    // This has to match the temporary name the store builds, process id included; otherwise the
    // folder blocks nothing and the write below succeeds.
    std::string temp = registryStoreFolder() + "/HKEY_CURRENT_USER.reg.tmp." + std::to_string(getpid());
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    EXPECT_EQ(RegSetValueExA(key, "kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("new"), 4), ERROR_WRITE_FAULT);
    EXPECT_EQ(storeText(), before);
    rmdir(temp.c_str());
    // The same handle must also still read "old": a failed write may not leave a newer value in
    // memory than in the file.
    char value[8];
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "kept", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_STREQ(value, "old");
    RegCloseKey(key);
}

TEST_F(RegistryStore, ADamagedStoreKeepsWhatItCanRead)
{
    HKEY key = create("Software\\Vornic Graphics\\D");
    ASSERT_EQ(RegSetValueExA(key, "good", 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    {
        // Appending leaves the valid records in front of the damage, so the reader has something
        // to keep.
        std::ofstream out(registryStoreFolder() + "/HKEY_CURRENT_USER.reg", std::ios::app | std::ios::binary);
        out << "V 1 zz qq\n\x01\x02garbage\nV\nK 4\n";
        // write takes an explicit length because the text contains null bytes, at which the stream
        // operator would stop.
        out.write("\0\0\xff", 3);
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vornic Graphics\\D", 0, KEY_READ, &key), ERROR_SUCCESS);
    char value[8];
    DWORD size = sizeof value, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "good", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Library, LoadsADllNameAsSharedObjectAndFindsItsExport)
{
    // Backslashes become slashes, and the extension is matched in any letter case before it turns
    // into .so.
    EXPECT_EQ(libraryFileName("plug\\in.DLL"), "plug/in.so");
    HMODULE module = LoadLibraryA(WIN32_TESTLIB_DLL);
    ASSERT_NE(module, nullptr) << lastLibraryError();
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "solvaneTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // A failed lookup must give null and also leave an error text behind.
    EXPECT_EQ(GetProcAddress(module, "createLibraryObject"), nullptr);
    EXPECT_STRNE(lastLibraryError(), "");
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(Library, AMissingLibraryGivesNullAndAReason)
{
    EXPECT_EQ(LoadLibraryA("/nonexistent/nothing.dll"), nullptr);
    // The message names the translated file, nothing.so, not the .dll name that was passed in.
    EXPECT_NE(std::strstr(lastLibraryError(), "nothing.so"), nullptr) << lastLibraryError();
}

TEST(Folder, ListsEntriesWithTheirFolderAttribute)
{
    TempFolder dir;
    std::ofstream(dir.path() + "/a.txt") << "a";
    std::ofstream(dir.path() + "/b.ini") << "b";
    fs::create_directory(dir.path() + "/sub");
    std::set<std::string> files, folders;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir.path() + "\\*.*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // FindFirstFileA has already filled data with the first match, so the entry is stored before
    // the next one is fetched.
    do {
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? folders : files).insert(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    EXPECT_EQ(files, (std::set<std::string>{"a.txt", "b.ini"}));
    // The pattern *.* must also match names without a dot such as "sub", as on Windows, and the
    // two dot entries count as folders.
    EXPECT_EQ(folders, (std::set<std::string>{".", "..", "sub"}));

    find = FindFirstFileA((dir.path() + "/*.ini").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "b.ini");
    EXPECT_FALSE(FindNextFileA(find, &data));
    FindClose(find);
    EXPECT_EQ(FindFirstFileA("/nonexistent-folder/*.*", &data), INVALID_HANDLE_VALUE);
}

TEST(Processor, CounterIsMonotonicNanoseconds)
{
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    usleep(2000);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    // At 1000000000 ticks per second one tick is a nanosecond, so a sleep of 2000 microseconds
    // must add at least 2000000 ticks.
    EXPECT_GE(b.QuadPart - a.QuadPart, 2000000);
    EXPECT_EQ(operatingSystemName(), "linux");
}

#if defined(__x86_64__)
TEST(Processor, IdentifiesAnX86Processor)
{
    std::uint32_t r[4];
    ASSERT_TRUE(cpuid(0, r));
    // Leaf 0 answers with the highest basic leaf, expected here in r[0]. The query for leaf
    // 0x7fffffff at the end lies beyond the supported range and must be refused.
    EXPECT_GE(r[0], 1u);
    EXPECT_TRUE(sseUsable());
    EXPECT_TRUE(hasTimeStampCounter());
    std::uint64_t t0 = readTimeStampCounter();
    std::uint64_t t1 = readTimeStampCounter();
    EXPECT_GE(t1, t0);
    EXPECT_FALSE(cpuid(0x7fffffff, r));
}
#endif

}  // namespace
