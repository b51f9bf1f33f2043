/*
 * Writes small workspace files into a temporary folder, reads them with Reader and checks which
 * children of the root reach the handlers, in what order, and when a read counts as failed.
 * Recording handlers note each node offered and take those they were told to take, which ends the
 * offering of that node. The last tests put ModuleHandlerVer1 in front of such a recorder, so that
 * what the recorder sees tells what the module handler left, and then check its path rule
 * directly.
 */
#include "module/ModuleHandlerVer1.h"
#include "workspace/Reader.h"

#include "plugrack/Module.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ku::client::workspace::IReader;
using ku::client::workspace::Reader;

namespace {

// Xerces hands out names as UTF-16 text. Nodes that are not elements have names too: a comment is
// called "#comment".
std::string nameOf(xercesc::DOMNode* node)
{
    return QString::fromUtf16(node->getNodeName()).toStdString();
}

// Records every node offered and takes the ones named in `takes`.
class RecordingHandler : public IReader::Handler {
public:
    // Several handlers may share one log, which then shows their calls interleaved, told apart by
    // the tag. The log is not owned and must outlive the handler.
    explicit RecordingHandler(std::vector<std::string> takes = {}, std::vector<std::string>* log = nullptr,
                              std::string tag = {})
        : takes(std::move(takes)), log(log), tag(std::move(tag)) {}
    bool handle(xercesc::DOMNode*& section) override
    {
        const std::string name = nameOf(section);
        seen.push_back(name);
        if (log)
            log->push_back(tag + name);
        // Runs after the node is recorded, so a hook that removes this very handler still leaves
        // its call in the log.
        if (onHandle)
            onHandle(name);
        return std::find(takes.begin(), takes.end(), name) != takes.end();
    }
    std::vector<std::string> takes;
    std::vector<std::string>* log;
    std::string tag;
    std::vector<std::string> seen;
    std::function<void(const std::string&)> onHandle;
};

class ReaderTest : public ::testing::Test {
protected:
    // The file is closed on return, which flushes it before the reader opens it. Using a name
    // again replaces the earlier content.
    std::wstring write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path.toStdWString();
    }
    QTemporaryDir dir;
    // Handlers are locals of the test bodies and are gone before this reader is, so no read may be
    // made from a TearDown.
    Reader reader;
};

}  // namespace

TEST_F(ReaderTest, FilesThatGiveNoWorkspaceFail)
{
    RecordingHandler handler;
    reader.addHandler(&handler);
    // The first case is well-formed XML, yet a comment ahead of the root is enough to fail the
    // read. In the second the root has the wrong name, so its application child must not be
    // offered either.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"comment.qsf", "<!-- first --><workspace/>"},
        {"other.qsf", "<workplace><application/></workplace>"},
        {"empty.qsf", ""},
    };
    EXPECT_FALSE(reader.read(dir.filePath("missing.qsf").toStdWString()));
    EXPECT_FALSE(reader.lastErrors().empty());
    EXPECT_FALSE(reader.read(dir.path().toStdWString())); // a folder
    for (const auto& c : cases)
        EXPECT_FALSE(reader.read(write(c.name, c.text))) << c.name;
    EXPECT_TRUE(handler.seen.empty());
}

TEST_F(ReaderTest, AFaultyFileIsReadAsFarAsItGoesWithItsErrorsKept)
{
    RecordingHandler handler;
    reader.addHandler(&handler);
    QByteArray deep;
    // Five thousand open elements go well past the limit of 1000 levels that the error text names,
    // and none of them is closed.
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    // The unclosed gui is an error, but the root was found: the read succeeds, and both children
    // are offered, the broken one included.
    EXPECT_TRUE(reader.read(write("malformed.qsf", "<workspace><application/><gui></workspace>")));
    EXPECT_FALSE(reader.lastErrors().empty());
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"application", "gui"}));
    // The handler collects across reads, so the names from the first file have to go.
    handler.seen.clear();
    EXPECT_TRUE(reader.read(write("deep.qsf", "<workspace><x/>" + deep)));
    EXPECT_NE(reader.lastErrors().find(L"1000 levels"), std::wstring::npos);
    // Handlers get the direct children of the root, so the whole nest shows up as a single "a".
    EXPECT_EQ(handler.seen, (std::vector<std::string>{"x", "a"}));
    // A clean read must clear the errors left by the one before.
    EXPECT_TRUE(reader.read(write("good.qsf", "<workspace/>")));
    EXPECT_TRUE(reader.lastErrors().empty());
}

TEST_F(ReaderTest, EveryChildIsOfferedInOrderUntilOneTakesIt)
{
    std::vector<std::string> log;
    RecordingHandler first({"gui"}, &log, "1:");
    RecordingHandler second({"application", "gui"}, &log, "2:");
    EXPECT_TRUE(reader.addHandler(&first));
    EXPECT_TRUE(reader.addHandler(&second));
    EXPECT_FALSE(reader.addHandler(&first));
    EXPECT_FALSE(reader.addHandler(nullptr));
    EXPECT_TRUE(reader.read(write("w.qsf", "<workspace><gui/><!--c--><application/><gui/></workspace>")));
    // The first handler takes each gui, so the second is not asked. Nobody takes the comment, so
    // both see it. The first passes application on, and the second takes it. The refused second
    // registration of `first` adds no calls.
    const std::vector<std::string> expected = {"1:gui", "1:#comment", "2:#comment", "1:application",
                                               "2:application", "1:gui"};
    EXPECT_EQ(log, expected);

    log.clear();
    EXPECT_TRUE(reader.read(write("none.qsf", "<workspace/>")));
    EXPECT_TRUE(log.empty());
}

TEST_F(ReaderTest, HandlersChangedDuringASectionCountFromTheNextOne)
{
    std::vector<std::string> log;
    RecordingHandler late({}, &log, "late:");
    RecordingHandler early({}, &log, "early:");
    // Swaps the handlers while "a" is being offered. Late must not get "a" although it joins
    // during that offer, and early must not get "b".
    early.onHandle = [&](const std::string& name) {
        if (name == "a") {
            reader.addHandler(&late);
            reader.removeHandler(&early);
        }
    };
    reader.addHandler(&early);
    EXPECT_TRUE(reader.read(write("w.qsf", "<workspace><a/><b/></workspace>")));
    EXPECT_EQ(log, (std::vector<std::string>{"early:a", "late:b"}));

    EXPECT_FALSE(reader.removeHandler(nullptr));
    EXPECT_TRUE(reader.removeHandler(&early)); // not there: still true
    EXPECT_TRUE(reader.hasHandler(&late));
    EXPECT_FALSE(reader.hasHandler(&early));
    EXPECT_FALSE(reader.reserved(nullptr, nullptr));
}

TEST_F(ReaderTest, ModuleHandlerTakesOnlyRevisionOneWithModules)
{
    ku::client::module::ModuleHandlerVer1 modules;
    RecordingHandler after;
    // Handlers are asked in the order they were added, so `after` must come second: it then sees
    // just what the module handler did not take.
    reader.addHandler(&modules);
    reader.addHandler(&after);
    // The section is taken when it is an application with a modules element and a revision of
    // exactly "1". The text is not trimmed, so " 1" is left to the next handler.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"<application><revision>1</revision><modules/></application>", true},
        {"<application><revision>2</revision><modules/></application>", false},
        {"<application><revision> 1</revision><modules/></application>", false},
        {"<application><revision>1</revision></application>", false},
        {"<application><modules/></application>", false},
        {"<gui><revision>1</revision><modules/></gui>", false},
    };
    for (const auto& c : cases) {
        // Names from the previous case would make a taken section look refused.
        after.seen.clear();
        EXPECT_TRUE(reader.read(write("w.qsf", QByteArray("<workspace>") + c.text + "</workspace>"))) << c.text;
        // An empty list means the module handler took the section; for revision 2 the list holds
        // "application", so both sides are false.
        EXPECT_EQ(after.seen.empty(), c.taken) << c.text;
    }
    // Missing libraries and texts leaving the program's folder are passed over.
    after.seen.clear();
    EXPECT_TRUE(reader.read(write("w.qsf", "<workspace><application><revision>1</revision><modules>"
                                           "<!--x--><module>/no-such-module.so</module>"
                                           "<module>/../../../../../lib/x86_64-linux-gnu/libc.so.6</module>"
                                           "<module></module><module>/x.so\n</module>"
                                           "</modules></application></workspace>")));
    // The section counts as taken even though none of its modules could be loaded.
    EXPECT_TRUE(after.seen.empty());
    EXPECT_EQ(ku::module::ModuleContext::sGetSingleton()->getModuleManager()->getModuleCount(), 0);
    // The module context is shared by the whole process, so it is removed here and does not reach
    // later tests.
    ku::module::ModuleContext::sDeleteSingleton();
}

TEST(ModuleHandler, ModulePathStaysInsideTheProgramFolder)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("modules");
    // By its text a path through this link stays in the folder, while it really leads to /etc.
    // Refusing it takes following the links, not just counting "..".
    QFile::link("/etc", dir.filePath("modules/out"));
    const std::wstring folder = dir.path().toStdWString();
    const struct {
        const wchar_t* text;
        bool accepted;
    } cases[] = {
        {L"/modules/libA.so", true},
        {L"/libB.so", true},
        {L"", true}, // the folder itself: the loader reports it
        {L"/modules/../libC.so", true},
        {L"/../libD.so", false},
        {L"/modules/out/passwd", false}, // a link leading out
        {L"x.so", false},                // glued to the folder's name: another folder
    };
    for (const auto& c : cases) {
        std::string why;
        // Folder and text are joined without a separator, which is why "x.so" would name a
        // neighbour of the folder. An empty result means refused, with the reason in `why`.
        const std::wstring path = ku::client::module::ModuleHandlerVer1::modulePath(folder, c.text, &why);
        EXPECT_EQ(!path.empty(), c.accepted) << QString::fromWCharArray(c.text).toStdString();
        // An accepted path comes back as written, with any ".." still in it. The libraries named
        // here do not exist, so being accepted says nothing about a file being there.
        if (c.accepted)
            EXPECT_EQ(path, folder + c.text);
        else
            EXPECT_FALSE(why.empty());
    }
}
