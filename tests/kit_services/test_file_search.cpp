// The search path and the scanf splitter of the file layer.
#include "qxFileSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lists each path the search would try, in order, without opening a file. The search path is
// global, so it is put back to its default before returning and the tests stay independent.
std::vector<std::string> candidates(const char* searchPath, const char* name, bool skipLong)
{
    qxSetSearchFilePath(searchPath);
    std::vector<std::string> tried;
    qxForEachFileCandidate(
        name, skipLong,
        [](const char* path, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(path);
            // False means "not found here", which keeps the search going to the last candidate.
            return false;
        },
        &tried);
    qxSetSearchFilePath(nullptr);
    return tried;
}

using V = std::vector<std::string>;

TEST(SearchPath, CandidatesInOrder)
{
    EXPECT_EQ(candidates(".,data", "a.ini", false), (V{"a.ini", "data/a.ini"}));
    // A name with a separator is tried as given first and then against each element. The element
    // "." adds no prefix, hence the same path twice.
    EXPECT_EQ(candidates(".,data", "sub/a.ini", false), (V{"sub/a.ini", "sub/a.ini", "data/sub/a.ini"}));
    EXPECT_EQ(candidates(".,data", "C:\\a.ini", false), (V{"C:\\a.ini"}));
    EXPECT_EQ(candidates(".,data", "/etc/a.ini", false), (V{"/etc/a.ini"}));
    // An element already ending in a slash or backslash gets no second separator.
    EXPECT_EQ(candidates("data/,/opt\\", "a", false), (V{"data/a", "/opt\\a"}));
    EXPECT_EQ(candidates(nullptr, "a", false), (V{"a"}));
}

TEST(SearchPath, ALongElementEndsTheSearchOrIsSkipped)
{
    // 258 characters are one too many for an element. Without skipLong the search stops there and
    // never reaches "two"; with it only that element is left out. The 257 characters below still
    // fit.
    std::string path = "one," + std::string(258, 'x') + ",two";
    EXPECT_EQ(candidates(path.c_str(), "a", false), (V{"one/a"}));
    EXPECT_EQ(candidates(path.c_str(), "a", true), (V{"one/a", "two/a"}));
    std::string fits = std::string(257, 'y');
    EXPECT_EQ(candidates(fits.c_str(), "", false).size(), 1u);
}

TEST(SearchPath, ANameTooLongForThePathBufferIsNotTried)
{
    std::string name(300, 'n');
    EXPECT_TRUE(candidates(".", name.c_str(), false).empty());
    EXPECT_TRUE(candidates(".", ("/" + name).c_str(), false).empty());
}

TEST(SearchPath, PathKinds)
{
    EXPECT_TRUE(qxIsAbsolutePath("/a"));
    EXPECT_TRUE(qxIsAbsolutePath("\\a"));
    EXPECT_TRUE(qxIsAbsolutePath("mem:a"));
    EXPECT_FALSE(qxIsAbsolutePath("a/b"));
    EXPECT_TRUE(qxHasPathSeparator("a\\b"));
    EXPECT_FALSE(qxHasPathSeparator("ab"));
    EXPECT_EQ(qxGetSearchFilePath(), ".");
}

// One thread sets the path while another reads it: every reader gets a whole
// path, one of those that were set (a pointer into a string the setter
// replaced would be read after it was freed).
TEST(SearchPath, ReadWhileAnotherThreadSetsIt)
{
    const std::string first = std::string(200, 'a') + "/,./", second = "./," + std::string(300, 'b') + "/";
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000 && !stop; ++i)
            qxSetSearchFilePath((i & 1 ? first : second).c_str());
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string seen = qxGetSearchFilePath();
        // "." is a valid answer too, as the reader may start before the first path is set.
        if (seen != first && seen != second && seen != ".")
            ++torn;
    }
    stop = true;
    // Joined before the reset, otherwise the setter could replace the default path again.
    setter.join();
    EXPECT_EQ(torn, 0);
    qxSetSearchFilePath(nullptr);
    EXPECT_EQ(qxGetSearchFilePath(), ".");
}

struct Collected {
    std::vector<std::string> pieces;
    std::vector<void*> pointers;
};

// Stores the piece without scanning anything. Returning 0 for a piece without a pointer does not
// stop the splitter: "%*d" is followed by " %d".
int collect(const char* piece, void* pointer, void* user)
{
    auto* c = static_cast<Collected*>(user);
    c->pieces.push_back(piece);
    c->pointers.push_back(pointer);
    return pointer ? 1 : 0;
}

// The arguments are kept as addresses and never written through, so callers may pass uninitialised
// variables.
Collected split(const char* format, ...)
{
    Collected c;
    va_list args;
    va_start(args, format);
    qxScanFormatPieces(format, args, collect, &c);
    va_end(args);
    return c;
}

TEST(ScanSplitter, OneConversionPerPiece)
{
    int a, b;
    float f;
    Collected c = split(" < %d , %f , %d > ", &a, &f, &b);
    // Text before a conversion belongs to its piece; text after the last one forms a piece of its
    // own with a null pointer.
    EXPECT_EQ(c.pieces, (V{" < %d", " , %f", " , %d", " > "}));
    EXPECT_EQ(c.pointers, (std::vector<void*>{&a, &f, &b, nullptr}));
}

TEST(ScanSplitter, SuppressedConversionTakesNoPointer)
{
    int a;
    Collected c = split("%*d %d", &a);
    EXPECT_EQ(c.pieces, (V{"%*d", " %d"}));
    EXPECT_EQ(c.pointers, (std::vector<void*>{nullptr, &a}));
}

TEST(ScanSplitter, PercentPairsAndSetsStayWhole)
{
    char s[8], t[8];
    // "%%" consumes no argument and does not end a piece. A ] right after the opening bracket is a
    // member of the set, so "%[]x]" ends at the second one.
    Collected c = split("100%% %[^\r\n]%[]x]", s, t);
    EXPECT_EQ(c.pieces, (V{"100%% %[^\r\n]", "%[]x]"}));
    EXPECT_EQ(c.pointers, (std::vector<void*>{s, t}));
    long l;
    c = split("%ld", &l);
    EXPECT_EQ(c.pieces, (V{"%ld"}));
}

}  // namespace
