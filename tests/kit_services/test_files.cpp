// Standard, memory and media files; the braced-block reader.
#include "qxFile.h"
#include "qxMetaObject.h"
#include "servicesEnvironment.h"
#include "testMedia.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

namespace {

TEST(StandardFile, TheAbstractFileIsAStandardFile)
{
    Held<qxFile> f(qxCreateFile());
    ASSERT_NE(f.get(), nullptr);
    EXPECT_TRUE(f->isOfType(qxStandardFile::getMetaObject()));
    EXPECT_STREQ(f->getFileName(), "DefaultFileName");
    EXPECT_EQ(f->_optimalReadChunkSize, 1048576);
    EXPECT_EQ(f->_pageSize, 4096);
    // No file has been opened yet, so reading answers -1 even with a null buffer.
    EXPECT_EQ(f->read(nullptr, 1, 1), -1);
    EXPECT_EQ(f->getc(), -1);
}

TEST(StandardFile, OpensThroughTheSearchPathAndReadsNumbersInTheCLocale)
{
    TempFolder dir;
    dir.write("data/values.txt", "x 1.5 0x1f rest\n");
    // The first element does not exist, so the file is found only if the search moves on to the
    // second one.
    std::string path = "nowhere," + dir.path() + "/data";
    qxSetSearchFilePath(path.c_str());
    Held<qxFile> f(qxCreateFile());
    ASSERT_EQ(f->openFile("values.txt", "r"), f.get());
    EXPECT_EQ(std::string(f->getCompleteFilename()), dir.path() + "/data/values.txt");
    // A decimal comma locale must not change how the kit reads numbers.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string the pointer refers to.
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    char word[8];
    float value = 0;
    int hex = 0;
    // The width 7 leaves room for the terminator in word[8]. %i accepts the C prefixes, so 0x1f
    // gives 31.
    EXPECT_EQ(f->scanf("%7s %f %i", word, &value, &hex), 3);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(word, "x");
    EXPECT_FLOAT_EQ(value, 1.5f);
    EXPECT_EQ(hex, 31);
    // skipTo consumes the character it finds. The newline is the last byte, so the next getc is at
    // the end.
    EXPECT_EQ(f->skipTo('\n'), '\n');
    EXPECT_EQ(f->getc(), -1);
    f->close();
    qxSetSearchFilePath(nullptr);
}

TEST(StandardFile, ModesAndWriting)
{
    TempFolder dir;
    Held<qxFile> f(qxCreateFile());
    f->storeFileName(dir.file("w.txt").c_str());
    ASSERT_EQ(f->open(qxFile::kWrite), kSuccess);
    // "3 2.5" and the newline make 6 characters. The puts below adds no newline of its own, as the
    // text read back shows.
    EXPECT_EQ(f->printf("%d %.1f\n", 3, 2.5), 6);
    EXPECT_GE(f->puts("end"), 0);
    f->close();
    EXPECT_EQ(dir.read("w.txt"), "3 2.5\nend");
    f->storeFileName(dir.file("w.txt").c_str());
    ASSERT_EQ(f->open(qxFile::kReadWrite), kSuccess);  // truncates
    f->close();
    EXPECT_EQ(dir.read("w.txt"), "");
    EXPECT_STREQ(qxFileModeText(qxFile::kAppend), "a+");
    EXPECT_STREQ(qxFileModeText(qxFile::kReadWriteBinary), "w+b");
    // A value that is no known mode falls back to plain reading.
    EXPECT_STREQ(qxFileModeText(42), "r");
    EXPECT_EQ(f->openFile(nullptr, "r"), nullptr);
}

TEST(MemoryFile, ReadsARegisteredBlock)
{
    // 0xFF is there because a signed char would turn it into -1, the same answer as the end of the
    // file.
    static const unsigned char block[] = {'a', 'b', 0xFF, 'c'};
    qxRegisterMemoryFile("mem.bin", block, sizeof block);
    Held<qxMemoryFile> f(qxMemoryFile::instantiateFromPool(nullptr));
    // Memory files are read-only: a write mode is refused although the name is registered.
    EXPECT_EQ(f->openFile("mem.bin", "w"), nullptr);
    ASSERT_EQ(f->openFile("mem.bin", "rb"), f.get());
    EXPECT_EQ(f->getc(), 'a');
    char two[4] = {};
    EXPECT_EQ(f->read(two, 1, 2), 2);
    EXPECT_EQ(static_cast<unsigned char>(two[1]), 0xFF);
    // One byte and then two were read, so the position is 3; two back gives 1, the 'b'.
    EXPECT_EQ(f->seek(-2, 1), 0);
    EXPECT_EQ(f->getc(), 'b');
    EXPECT_EQ(f->getc(), 255);  // a byte, not the end
    // The position was 3 with 'c' still unread. That the following read gets 0 shows that a seek
    // past the end answers -1 and still leaves nothing to read.
    EXPECT_EQ(f->seek(10, 2), -1);
    EXPECT_EQ(f->read(two, 1, 2), 0);
    EXPECT_EQ(f->getc(), -1);
    EXPECT_EQ(f->seek(-1, 0), -1);
    EXPECT_EQ(f->write("x", 1, 1), -1);
    EXPECT_EQ(f->gets(two, 4), nullptr);
    EXPECT_STREQ(qxGetMemoryFileName(block), "mem.bin");
    // The block's address is enough to remove the entry, without knowing its name.
    qxUnregisterMemoryFileByBlock(block);
    EXPECT_EQ(qxGetMemoryFileName(block), nullptr);
}

TEST(MemoryFile, NullAndEmptyBlocks)
{
    qxRegisterMemoryFile("nothing", nullptr, 10);
    // Starts out non-null, so the check below proves that a failed lookup clears the pointer. A
    // null block is not registered, whatever size comes with it.
    const void* b = &b;
    unsigned size = 1;
    EXPECT_FALSE(qxGetMemoryFile("nothing", &b, &size));
    EXPECT_EQ(b, nullptr);
    static const char empty[1] = {0};
    // Size 0 with a real address is a valid file, in contrast to a null block: it opens and is at
    // its end at once.
    qxRegisterMemoryFile("empty", empty, 0);
    Held<qxMemoryFile> f(qxMemoryFile::instantiateFromPool(nullptr));
    ASSERT_EQ(f->openFile("empty", "r"), f.get());
    char c;
    EXPECT_EQ(f->read(&c, 1, 1), 0);
    EXPECT_EQ(f->getc(), -1);
    qxUnregisterMemoryFile("empty");
}

TEST(MediaFile, KeepsTheWholeTextInMemory)
{
    MapMedia* media = newMedia();
    qxRegisterMedia(media);
    MapMedia::files["mem:t.txt"] = std::string(100, '.') ;
    Held<qxMediaFile> f(qxMediaFile::instantiateFromPool(nullptr));
    f->storeFileName("mem:t.txt");
    // Read-write keeps the 100 existing bytes here, whereas the standard file truncates in the
    // same mode.
    ASSERT_EQ(f->open(qxFile::kReadWrite), kSuccess);
    EXPECT_EQ(f->getContentSize(), 100);
    // Writing at the start replaces bytes in place, so the size stays 100 and grows only when a
    // write passes the end.
    EXPECT_EQ(f->write("0123456789", 1, 10), 10);
    EXPECT_EQ(f->getContentSize(), 100);
    EXPECT_EQ(f->tell(), 10);
    // Steps back from 10 to 9, where the '9' is. The byte before that is '8', so 'x' does not
    // match and answers -1, yet the position still goes to 8.
    EXPECT_EQ(f->ungetc('9'), '9');
    EXPECT_EQ(f->ungetc('x'), -1);  // not the byte before, but moved anyway
    EXPECT_EQ(f->tell(), 8);
    EXPECT_EQ(f->seek(0, 2), 0);
    EXPECT_GT(f->printf("%s=%d\n", "n", 42), 0);
    // "n=42\n" adds 5 bytes at the end: 100 + 5.
    EXPECT_EQ(f->getContentSize(), 105);
    f->close();
    EXPECT_EQ(MapMedia::files["mem:t.txt"].substr(0, 10), "0123456789");
    EXPECT_EQ(MapMedia::files["mem:t.txt"].substr(100), "n=42\n");

    // A printf longer than its 16 KB buffer is written whole.
    f->storeFileName("mem:long.txt");
    ASSERT_EQ(f->open(qxFile::kWrite), kSuccess);
    std::string big(20000, 'b');
    EXPECT_EQ(f->printf("%s", big.c_str()), 20000);
    f->close();
    EXPECT_EQ(MapMedia::files["mem:long.txt"], big);

    f->storeFileName("mem:t.txt");
    ASSERT_EQ(f->open(qxFile::kRead), kSuccess);
    int n = 0;
    char name[4];
    // 100 is where the appended "n=42\n" begins. The width 3 in the scan leaves the fourth byte of
    // name for the terminator.
    ASSERT_EQ(f->seek(100, 0), 0);
    EXPECT_EQ(f->scanf(" %3[^=]=%d", name, &n), 2);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(n, 42);
    char line[8];
    ASSERT_EQ(f->seek(0, 0), 0);
    // The size counts the terminator, so 5 gives four characters.
    EXPECT_STREQ(f->gets(line, 5), "0123");
    f->close();

    clearReports();
    f->storeFileName("mem:none.txt");
    EXPECT_EQ(f->open(qxFile::kRead), kFailure);
    EXPECT_TRUE(reportsContain("Could not open file \"mem:none.txt\"."));
    // Unregistered before it is deleted, so the file layer is not left with a pointer to a freed
    // media.
    qxUnregisterMedia(media);
    delete media;
}

// A media that takes only part of the content: flush answers -1 and close
// reports the loss instead of dropping it without a word.
TEST(MediaFile, AShortWriteOfTheContentIsAnsweredAndReported)
{
    MapMedia* media = newMedia();
    qxRegisterMedia(media);
    Held<qxMediaFile> f(qxMediaFile::instantiateFromPool(nullptr));
    f->storeFileName("mem:full.txt");
    ASSERT_EQ(f->open(qxFile::kWrite), kSuccess);
    EXPECT_EQ(f->printf("%s", "twelve bytes"), 12);
    EXPECT_EQ(f->flush(), 0);
    // The media now takes 5 of the 12 bytes. The flush before it had no limit and answers 0, so
    // the -1 comes from the short write alone.
    MapMedia::writeLimit = 5;
    EXPECT_EQ(f->flush(), -1);
    // Cleared after the failed flush, so the report found below must come from close, which writes
    // the content again.
    clearReports();
    f->close();
    // The limit is static and shared by the tests, so it has to be lifted again; -1 means no
    // limit.
    MapMedia::writeLimit = -1;
    EXPECT_TRUE(reportsContain("\"mem:full.txt\" could not be written completely"));
    // A whole write closes quietly.
    ASSERT_EQ(f->open(qxFile::kWrite), kSuccess);
    EXPECT_EQ(f->printf("%s", "whole"), 5);
    clearReports();
    f->close();
    EXPECT_FALSE(reportsContain("could not be written"));
    EXPECT_EQ(MapMedia::files["mem:full.txt"], "whole");
    qxUnregisterMedia(media);
    delete media;
}

TEST(MediaFile, BinaryFilesGoStraightToTheMedia)
{
    MapMedia* media = newMedia();
    qxRegisterMedia(media);
    // The length is passed along so that the string holds exactly these five bytes.
    MapMedia::files["mem:b.bin"] = std::string("\x01\x02\x03\x04\x05", 5);
    Held<qxMediaFile> f(qxMediaFile::instantiateFromPool(nullptr));
    f->storeFileName("mem:b.bin");
    ASSERT_EQ(f->open(qxFile::kReadBinary), kSuccess);
    EXPECT_EQ(f->open(qxFile::kReadBinary), kFailure);  // already open
    uint16_t pairs[3] = {};
    // Five bytes hold two whole 2-byte elements. The leftover fifth byte is what the getc below
    // reads.
    EXPECT_EQ(f->read(pairs, 2, 3), 2);  // whole elements only
    EXPECT_EQ(f->tell(), 4);             // the partial one was given back
    EXPECT_EQ(f->getc(), 5);
    EXPECT_EQ(f->getc(), -1);
    EXPECT_EQ(f->seek(1, 0), 0);
    EXPECT_EQ(f->getc(), 2);
    // The text calls are refused on a binary file. The position is 2 with bytes still ahead, so
    // the null from gets is not caused by the end of the file.
    EXPECT_EQ(f->printf("%d", 1), -1);
    EXPECT_EQ(f->putc('x'), -1);
    char line[4];
    EXPECT_EQ(f->gets(line, 4), nullptr);
    // -2 is neither a count nor the failure answer, so a callback that never ran would show.
    int got = -2;
    f->readWithCallback(line, 2, [](int count, void* user) { *static_cast<int*>(user) = count; }, &got);
    EXPECT_EQ(got, 2);
    f->close();
    got = -2;
    f->readWithCallback(line, 2, [](int count, void* user) { *static_cast<int*>(user) = count; }, &got);
    EXPECT_EQ(got, -1);  // not open
    qxUnregisterMedia(media);
    delete media;
}

TEST(BracedBlock, ReadsTheOuterBlockWithinItsCapacity)
{
    static const char text[] = "x{a{b}c}d";
    // The terminator is left out of the size, so the file ends at the 'd'.
    qxRegisterMemoryFile("braces", text, sizeof text - 1);
    Held<qxMemoryFile> f(qxMemoryFile::instantiateFromPool(nullptr));
    ASSERT_EQ(f->openFile("braces", "r"), f.get());
    char buffer[32];
    // The 'x' before the first brace is skipped. The inner pair does not end the block; reading
    // stops at the brace that closes the first one, and the next character is 'd'.
    EXPECT_EQ(qxFileReadBracedBlock(f.get(), buffer, sizeof buffer), '}');
    EXPECT_STREQ(buffer, "{a{b}c}");
    EXPECT_EQ(f->getc(), 'd');

    ASSERT_EQ(f->seek(0, 0), 0);
    char small[4];
    // Three characters and the terminator fit into 4 bytes. The return value is that of a complete
    // block, so it does not tell the caller about the cut.
    EXPECT_EQ(qxFileReadBracedBlock(f.get(), small, sizeof small), '}');
    EXPECT_STREQ(small, "{a{");  // cut, never past the buffer
    EXPECT_EQ(f->getc(), 'd');   // the whole block was read
    qxUnregisterMemoryFile("braces");

    static const char none[] = "no braces";
    qxRegisterMemoryFile("none", none, sizeof none - 1);
    ASSERT_EQ(f->openFile("none", "r"), f.get());
    // A mark that must be gone afterwards: without any brace the reader runs to the end, answers
    // -1 and still leaves an empty string.
    buffer[0] = 'z';
    EXPECT_EQ(qxFileReadBracedBlock(f.get(), buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    ASSERT_EQ(f->seek(0, 0), 0);
    // The character searched for is consumed, so reading continues with the 'r' of "braces".
    EXPECT_EQ(qxFileSkipToChar(f.get(), 'b'), 'b');
    EXPECT_EQ(f->getc(), 'r');
    qxUnregisterMemoryFile("none");
}

}  // namespace
