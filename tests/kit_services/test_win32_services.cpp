// The kit's registry key, library loader, folders and program files.
#include "qxMetaObject.h"
#include "qxProgramFile.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringRefList.h"
#include "qxWin32Services.h"
#include "servicesEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

// Points XDG_CONFIG_HOME at a folder of its own for each test and puts the earlier state back
// afterwards, so later tests in the same process see the environment as it was.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The text is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the variable changes.
        _saved = old ? old : "";
        // An unset variable and an empty one both leave _saved empty, so this flag alone tells
        // TearDown whether to restore or to remove.
        _had = old != nullptr;
        setenv("XDG_CONFIG_HOME", _home.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (_had)
            setenv("XDG_CONFIG_HOME", _saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    TempFolder _home;
    std::string _saved;
    bool _had = false;
};

TEST_F(RegistryKey, TypedValuesUnderTheKitKey)
{
    Held<qxWin32Registry> r(qxWin32Registry::instantiateFromPool(nullptr));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_FALSE(r->openForRead());  // no key name yet
    r->setKey("Kestrin");
    EXPECT_FALSE(r->openForRead());  // the key does not exist yet
    ASSERT_TRUE(r->openForWrite());
    EXPECT_TRUE(r->setInt("count", 42));
    EXPECT_TRUE(r->setBool("on", true));
    EXPECT_TRUE(r->setFloat("ratio", 0.5f));
    EXPECT_TRUE(r->setString("name", "globe"));
    EXPECT_TRUE(r->setString("long", std::string(600, 'x').c_str()));
    r->close();

    ASSERT_TRUE(r->openForRead());
    int i = 0;
    EXPECT_TRUE(r->getInt("count", &i, 0, false));
    EXPECT_EQ(i, 42);
    bool b = false;
    EXPECT_TRUE(r->getBool("on", &b, false, false));
    EXPECT_TRUE(b);
    float f = 0;
    EXPECT_TRUE(r->getFloat("ratio", &f, 0, false));
    EXPECT_FLOAT_EQ(f, 0.5f);
    qxStringRef s;
    EXPECT_TRUE(r->getString("name", &s, "none", false));
    EXPECT_STREQ(s.c_str(), "globe");
    s.release();
    // setString returned true for 600 characters, yet 510 remain when the value is read, so a
    // caller can't learn from the result that a text was cut.
    EXPECT_TRUE(r->queryValue("long"));
    EXPECT_EQ(r->_dataSize, 511u);  // 510 characters and the terminator
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->_data)), std::string(510, 'x'));
    // A text where a number is wanted: the default.
    EXPECT_FALSE(r->getInt("name", &i, -1, false));
    // i still held 42 from the read above, so -1 proves that the failed call wrote its default.
    EXPECT_EQ(i, -1);
    qxStringRef valueName;
    EXPECT_TRUE(r->enumValue(0, &valueName));
    EXPECT_STREQ(valueName.c_str(), "count");
    valueName.release();
    // Five values were written, so index 9 is past the last one.
    EXPECT_FALSE(r->enumValue(9, &valueName));
    r->close();

    ASSERT_TRUE(r->openForWrite());
    // With true as the last argument the call succeeds although "name" holds a text, and 5
    // replaces it. This needs the key open for writing. The next read passes 0 as its default, so
    // its 5 can only come from the key.
    EXPECT_TRUE(r->getInt("name", &i, 5, true));  // stored as a number now
    EXPECT_TRUE(r->getInt("name", &i, 0, false));
    EXPECT_EQ(i, 5);
    Held<qxStringObj> text(qxStringObj::instantiateFromPool(nullptr));
    text->setString("fallback");
    // The object passed in carries the default: "fallback" is set before the call and is still
    // there after it, since no value named "missing" was written.
    EXPECT_TRUE(r->getString("missing", text.get(), true));
    EXPECT_STREQ(text->getText(), "fallback");
    EXPECT_TRUE(r->enumKey(0, text.get()));
    EXPECT_STREQ(text->getText(), "Kestrin");
    r->close();
}

TEST(Library, LoadsWithAndWithoutTheFactoryAndReportsFailures)
{
    qxMetaObject* meta = qxLibraryLoader::getMetaObject();
    // The instance is requested through the base class's meta object, and the type check below
    // shows that the Win32 loader is what comes back.
    Held<qxLibraryLoader> loader(static_cast<qxLibraryLoader*>(meta->createInstanceInDefaultPool()));
    ASSERT_NE(loader.get(), nullptr);
    EXPECT_TRUE(loader->isOfType(qxWin32LibraryLoader::getMetaObject()));

    qxLibrary* plain = loader->load(SERVICES_PLUGIN_PLAIN);
    ASSERT_NE(plain, nullptr);
    // The type is asserted first because the static_cast below checks nothing itself.
    ASSERT_TRUE(plain->isOfType(qxWin32Library::getMetaObject()));
    auto* lib = static_cast<qxWin32Library*>(plain);
    EXPECT_NE(lib->_handle, nullptr);
    auto value = reinterpret_cast<int (*)()>(lib->getSymbol("servicesPluginValue"));
    ASSERT_NE(value, nullptr);
    // The function lies inside the loaded library, so it has to be called before unload.
    EXPECT_EQ(value(), 7);
    loader->unload(plain);

    qxLibrary* made = loader->load(SERVICES_PLUGIN_FACTORY);
    ASSERT_NE(made, nullptr);
    auto asked = reinterpret_cast<int (*)()>(static_cast<qxWin32Library*>(made)->getSymbol("servicesPluginAsked"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked(), 1);
    loader->unload(made);

    clearReports();
    setReportAnswer(kNotAgain);
    EXPECT_EQ(loader->load("/nonexistent/plugin.dll"), nullptr);
    EXPECT_TRUE(reportsContain("Library /nonexistent/plugin.dll could not be loaded."));
    EXPECT_TRUE(reportsContain("plugin.so"));
    clearReports();
    // A different path fails here and still gives no report, so the answer to the first failure
    // does not depend on the message text.
    EXPECT_EQ(loader->load("/nonexistent/other.dll"), nullptr);
    EXPECT_TRUE(capturedReports().empty());  // silenced by the answer
}

TEST(Folder, JoinsAndLists)
{
    TempFolder dir;
    dir.write("a.txt", "a");
    dir.write("sub/b.txt", "b");
    Held<qxFolder> folder(qxCreateFolder(dir.path().c_str()));
    ASSERT_NE(folder.get(), nullptr);
    EXPECT_TRUE(folder->isOfType(qxWin32Folder::getMetaObject()));
    Held<qxStringObj> path(folder->makePath("x.ini"));
    EXPECT_EQ(std::string(path->getText()), dir.path() + "/x.ini");

    // Takes over the list, copies its texts and releases it. A set is used so that the order in
    // which the folder yields its entries doesn't matter. The loop skips a null list.
    auto names = [](qxStringRefList* list) {
        std::set<std::string> out;
        for (int i = 0; list && i < list->getCount(); ++i)
            out.insert(list->getText(i));
        qxRelease(list);
        return out;
    };
    EXPECT_EQ(names(folder->listFiles()), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(names(folder->listFolders()), (std::set<std::string>{".", "..", "sub"}));
    // The file a.txt and the folders ".", ".." and "sub" make four.
    EXPECT_EQ(names(folder->listAll()).size(), 4u);
    folder->appendPath("sub");
    EXPECT_EQ(std::string(folder->getFolderName()), dir.path() + "/sub");
    EXPECT_EQ(names(folder->listFiles()), (std::set<std::string>{"b.txt"}));
    // appendPath takes a name that doesn't exist; only the listing tells, with null instead of an
    // empty list.
    folder->appendPath("none");
    EXPECT_EQ(folder->listAll(), nullptr);
}

TEST(ProgramFile, ReadsBlocksAtOffsets)
{
    TempFolder dir;
    dir.write("prog.bin", "0123456789");
    Held<qxProgramFile> p(qxProgramFile::instantiateFromPool(nullptr));
    ASSERT_EQ(p->open(dir.file("prog.bin").c_str()), kSuccess);
    void* block = nullptr;
    // Offset 3 and length 4 select "3456". Because block is null, readAt supplies the memory,
    // which goes back through p->free.
    ASSERT_EQ(p->readAt(3, 4, &block), kSuccess);
    EXPECT_EQ(std::string(static_cast<char*>(block), 4), "3456");
    p->free(block);
    char mine[4];
    void* into = mine;
    // Only two bytes are left at offset 8, so a request for four fails as a whole, even with a
    // buffer of the caller's own.
    EXPECT_EQ(p->readAt(8, 4, &into), kFailure);  // past the end: closed
    EXPECT_EQ(p->_file, nullptr);
    EXPECT_EQ(p->open(dir.file("none.bin").c_str()), kFailure);
}

}  // namespace
