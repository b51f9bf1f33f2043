/*
 * Gives the abstract kit file its shared behaviour and implements the standard file over C
 * streams. An open turns the mode into a stream mode text, stores the name and tries candidate
 * paths until one opens. The resulting FILE pointer lives in _fileHandle, and the stream
 * operations test it first, so a closed file answers -1 or null. Free helpers scan any qxFile
 * through its virtual getc, and a static object hands the report channels their file functions.
 */
#include "qxFile.h"

#include "qxCoreEnums.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxReportChannel.h"
#include "qxTextScan.h"
#include "qxTypedMetaFields.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// ---- qxFile ------------------------------------------------------------------

namespace {

void fileNameDefault(qxMetaField* field)
{
    static_cast<qxStringMetaField*>(field)->setDefault("DefaultFileName");
}
void notPersistent(qxMetaField* field)
{
    field->_persistent = false;
}
void megabyteDefault(qxMetaField* field)
{
    static_cast<qxIntMetaField*>(field)->setDefault(1048576);
}
void pageDefault(qxMetaField* field)
{
    static_cast<qxIntMetaField*>(field)->setDefault(4096);
}
void openModeEnum(qxMetaField* field)
{
    static_cast<qxEnumMetaField*>(field)->setEnumFunction(&qxFile_OpenMode_getMetaEnum);
}
void readModeEnum(qxMetaField* field)
{
    static_cast<qxEnumMetaField*>(field)->setEnumFunction(&qxFile_ReadMode_getMetaEnum);
}

// Names the class that stands in for the abstract one: qxCreateFile asks qxFile's meta object for
// an instance and gets a qxStandardFile.
qxMetaObject* standardFileProxy()
{
    return qxStandardFile::getMetaObject();
}

const qxClassOptions kFileOptions = {nullptr, nullptr, nullptr, &standardFileProxy, nullptr, nullptr};

// The report channels write to attached files through these.
void channelWrite(qxFile* file, const char* text, size_t length)
{
    file->write(text, 1, int(length));
}
void channelFlush(qxFile* file)
{
    file->flush();
}
// The count taken here is the one channelRelease gives back, so the two calls must stay paired.
void channelTake(qxFile* file)
{
    file->ref();
}
void channelRelease(qxFile* file)
{
    file->unref();
}
const qxReportFileOperations kChannelOperations = {&channelWrite, &channelFlush, &channelTake, &channelRelease};

struct ChannelInstaller {
    ChannelInstaller() { qxReportSetFileOperations(&kChannelOperations); }
} gChannelInstaller;

}  // namespace

// The handle and the complete file name belong to one open in one process, hence they are marked
// not persistent.
QX_BEGIN_FIELDS(qxFile)
    QX_FIELD_WITH(_fileName, qxStringMetaField, fileNameDefault)
    QX_FIELD_WITH(_readMode, qxEnumMetaField, readModeEnum)
    QX_FIELD_WITH(_openMode, qxEnumMetaField, openModeEnum)
    QX_FIELD_WITH(_fileHandle, qxRawRefMetaField, notPersistent)
    QX_FIELD_WITH(_optimalReadChunkSize, qxIntMetaField, megabyteDefault)
    QX_FIELD_WITH(_optimalWriteChunkSize, qxIntMetaField, megabyteDefault)
    QX_FIELD_WITH(_pageSize, qxIntMetaField, pageDefault)
    QX_FIELD_WITH(_completeFilename, qxStringMetaField, notPersistent)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxFile, &kFileOptions)

void qxFile::construct()
{
    qxNamedObject::construct();
    // Every open counts on these, also for a file made without its meta object.
    if (!_fileName)
        _fileName = qxStringRef::intern("DefaultFileName");
}

void qxFile::storeFileName(const char* name)
{
    _fileName.assign(name);
}

const char* qxFile::setCompleteFilename(const char* path)
{
    _completeFilename.assign(path);
    return _completeFilename.c_str();
}

// Consumes the character it finds: on "ab;c", skipTo(';') leaves "c" as the next one. The result
// is c, or -1 when the file ended first.
int qxFile::skipTo(int c)
{
    int value;
    do {
        value = getc();
    } while (value != c && value != -1);
    return value;
}

// Only the va_list form is virtual, so an implementation overrides vscanf and gets this one with
// it; printf and vprintf pair up the same way.
int qxFile::scanf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vscanf(format, args);
    va_end(args);
    return n;
}

int qxFile::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

qxFile* qxCreateFile()
{
    qxMetaObject* meta = qxFile::getMetaObject();
    return meta ? static_cast<qxFile*>(meta->createInstanceInDefaultPool()) : nullptr;
}

// The read-write modes use "w+", which empties an existing file, while the append modes use "a+",
// which keeps it and writes at its end. kDefaultOpenMode has no case of its own and gives "r".
const char* qxFileModeText(int mode)
{
    switch (mode) {
    case qxFile::kWrite: return "w";
    case qxFile::kAppend: return "a+";
    case qxFile::kReadWrite: return "w+";
    case qxFile::kReadBinary: return "rb";
    case qxFile::kWriteBinary: return "wb";
    case qxFile::kAppendBinary: return "a+b";
    case qxFile::kReadWriteBinary: return "w+b";
    default: return "r";
    }
}

int qxFileGetcThunk(void* file)
{
    return static_cast<qxFile*>(file)->getc();
}

int qxFileReadBracedBlock(qxFile* file, char* buffer, size_t capacity)
{
    size_t stored = 0;
    auto store = [&](int c) {
        // Keeps one place for the closing 0. Adding to stored, instead of taking 1 from capacity,
        // avoids a wrap when capacity is 0.
        if (stored + 1 < capacity)
            buffer[stored++] = char(c);
    };
    int value;
    do {
        value = file->getc();
        // Holds for -1 and equally for a byte of 255, so either one ends the scan.
        if ((value & 0xFF) == 0xFF) {
            if (capacity)
                buffer[0] = 0;
            return value;
        }
    } while (value != '{');
    store(value);
    // The brace already stored counts as 1: "{a{b}c}" takes depth through 2, 1 and 0. With a
    // capacity of 5 the buffer gets "{a{b", yet reading still goes on to the last brace.
    int depth = 1;
    while (depth > 0) {
        value = file->getc();
        if ((value & 0xFF) == 0xFF)
            break;
        store(value);
        if (value == '{')
            ++depth;
        else if (value == '}')
            --depth;
    }
    if (capacity)
        buffer[stored] = 0;
    return value;
}

int qxFileSkipToChar(qxFile* file, int c)
{
    int value;
    do {
        value = file->getc();
    } while (value != c && (value & 0xFF) != 0xFF);
    return value;
}

// ---- qxStandardFile ------------------------------------------------------------

QX_NO_FIELDS(qxStandardFile)
QX_DEFINE_CLASS(qxStandardFile)

namespace {

FILE* stream(void* handle)
{
    return static_cast<FILE*>(handle);
}

// Carries the request into the candidate search and the opened stream back out.
struct OpenAttempt {
    qxStandardFile* file;
    const char* mode;
    FILE* stream;
};

bool tryOpen(const char* path, void* user)
{
    auto* attempt = static_cast<OpenAttempt*>(user);
    // Recorded before the attempt, so after a failed search it holds the last candidate tried.
    // Backslashes are changed only in the local copy.
    attempt->file->setCompleteFilename(path);
    std::string local = path;
    for (char& c : local)
        if (c == '\\')
            c = '/';
    attempt->stream = std::fopen(local.c_str(), attempt->mode);
    return attempt->stream != nullptr;
}

int scanStreamPiece(const char* piece, void* pointer, void* user)
{
    FILE* f = static_cast<FILE*>(user);
    if (pointer)
        return std::fscanf(f, piece, pointer);
    // A piece that stores nothing still needs an argument: "%n" takes one.
    std::string counted = std::string(piece) + "%n";
    int consumed = 0;
    // "%n" does not add to the count fscanf returns, so the extra argument leaves the result as it
    // was.
    return std::fscanf(f, counted.c_str(), &consumed);
}

}  // namespace

void qxStandardFile::destruct()
{
    close();
    qxFile::destruct();
}

qxResult qxStandardFile::open(int mode)
{
    if (mode == kDefaultOpenMode)
        mode = _openMode;
    // Remembered so that a later open with kDefaultOpenMode repeats this mode.
    _openMode = mode;
    return openFile(_fileName.c_str(), qxFileModeText(mode)) ? kSuccess : kFailure;
}

void qxStandardFile::close()
{
    if (_fileHandle) {
        std::fclose(stream(_fileHandle));
        _fileHandle = nullptr;
    }
}

qxFile* qxStandardFile::openFile(const char* name, const char* mode)
{
    if (!name || !mode)
        return nullptr;
    // The name may be our own _fileName: keep it alive while it is replaced.
    std::string copy = name;
    // The earlier stream is gone from here on, even if no candidate opens; the new name stays
    // stored too. A null name or mode returns before this and leaves the stream open.
    close();
    storeFileName(copy.c_str());
    OpenAttempt attempt{this, mode, nullptr};
    if (!qxForEachFileCandidate(copy.c_str(), false, &tryOpen, &attempt))
        return nullptr;
    _fileHandle = attempt.stream;
    return this;
}

// Counts whole elements: with 10 bytes left, 3 elements of 4 bytes give 2. Sizes below 1 are
// stopped before the cast to size_t would make them huge.
int qxStandardFile::read(void* destination, int elementSize, int count)
{
    if (!_fileHandle)
        return -1;
    if (elementSize <= 0 || count <= 0)
        return 0;
    return int(std::fread(destination, size_t(elementSize), size_t(count), stream(_fileHandle)));
}

// The callback runs before this returns, and gets -1 when no stream is open.
void qxStandardFile::readWithCallback(void* destination, int count, ReadCallback callback, void* user)
{
    int n = read(destination, 1, count);
    if (callback)
        callback(n, user);
}

int qxStandardFile::write(const void* source, int elementSize, int count)
{
    if (!_fileHandle)
        return -1;
    if (elementSize <= 0 || count <= 0)
        return 0;
    return int(std::fwrite(source, size_t(elementSize), size_t(count), stream(_fileHandle)));
}

int qxStandardFile::vscanf(const char* format, va_list args)
{
    if (!_fileHandle || !format)
        return -1;
    // Must be a named local, so that it lasts until the scan has returned.
    qxCLocaleScope locale;
    return qxScanFormatPieces(format, args, &scanStreamPiece, _fileHandle);
}

int qxStandardFile::vprintf(const char* format, va_list args)
{
    if (!_fileHandle || !format)
        return -1;
    qxCLocaleScope locale;
    return std::vfprintf(stream(_fileHandle), format, args);
}

int qxStandardFile::flush()
{
    return _fileHandle ? std::fflush(stream(_fileHandle)) : -1;
}

int qxStandardFile::getc()
{
    return _fileHandle ? std::fgetc(stream(_fileHandle)) : -1;
}

// The C library promises room for just one pushed-back character between reads.
int qxStandardFile::ungetc(int c)
{
    return _fileHandle ? std::ungetc(c, stream(_fileHandle)) : -1;
}

int qxStandardFile::putc(int c)
{
    return _fileHandle ? std::fputc(c, stream(_fileHandle)) : -1;
}

char* qxStandardFile::gets(char* destination, int size)
{
    return _fileHandle ? std::fgets(destination, size, stream(_fileHandle)) : nullptr;
}

// Adds no line end, unlike the C library's puts.
int qxStandardFile::puts(const char* text)
{
    return _fileHandle && text ? std::fputs(text, stream(_fileHandle)) : -1;
}

int qxStandardFile::seek(long offset, int whence)
{
    if (!_fileHandle)
        return -1;
    return std::fseek(stream(_fileHandle), offset, whence) == 0 ? 0 : -1;
}

long qxStandardFile::tell()
{
    return _fileHandle ? std::ftell(stream(_fileHandle)) : -1;
}
