/*
 * Finds a medium for a path and gives stdio-like access to the file opened there. A mutex-guarded
 * list holds the registered media; the text before a path's colon picks one, with the default
 * medium as the fallback. Binary files pass reads, writes and seeks straight to the medium. Text
 * files are read whole into a buffer by open, worked on there through _bufPos and _fileSize, and
 * written back by flush, which close calls, so their changes reach the medium only then.
 */
#include "qxFile.h"

#include "qxCore.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTextScan.h"
#include "qxTypedMetaFields.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// ---- qxMedia and its registry ------------------------------------------------

QX_NO_FIELDS(qxMedia)
QX_DEFINE_ABSTRACT_CLASS(qxMedia)

namespace {

std::mutex gMediaMutex;
std::vector<qxMedia*>& mediaList()
{
    // Allocated once and never deleted, so the list stays usable while other static objects are
    // destroyed at exit.
    static std::vector<qxMedia*>* list = new std::vector<qxMedia*>;
    return *list;
}
qxMedia* gDefaultMedia = nullptr;
bool gExitRegistered = false;
std::atomic<bool> gOpenReportsSilenced{false};

// The kit's exit drops the media; called with gMediaMutex held.
void registerExitOnce()
{
    if (!gExitRegistered) {
        gExitRegistered = true;
        qxRegisterExitCallback(&qxReleaseMediaList);
    }
}

}  // namespace

// The list owns one reference per entry. A medium registered twice has two entries, and each
// qxUnregisterMedia call takes back one of them.
void qxRegisterMedia(qxMedia* media)
{
    if (!media)
        return;
    media->ref();
    std::lock_guard<std::mutex> lock(gMediaMutex);
    registerExitOnce();
    mediaList().push_back(media);
}

void qxUnregisterMedia(qxMedia* media)
{
    qxMedia* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMediaMutex);
        auto& list = mediaList();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == media) {
                found = media;
                list.erase(it);
                break;
            }
        }
    }
    // Released after the lock is gone: the last reference may run the medium's destructor, and
    // gMediaMutex is not recursive, so a registry call from there would deadlock under the lock.
    qxRelease(found);
}

void qxSetDefaultMedia(qxMedia* media)
{
    // The new medium is referenced before the previous one is released, so setting the current
    // default again cannot drop its count to zero in between.
    if (media)
        media->ref();
    qxMedia* previous;
    {
        std::lock_guard<std::mutex> lock(gMediaMutex);
        if (media)
            registerExitOnce();
        previous = gDefaultMedia;
        gDefaultMedia = media;
    }
    qxRelease(previous);
}

qxMedia* qxGetDefaultMedia()
{
    std::lock_guard<std::mutex> lock(gMediaMutex);
    return gDefaultMedia;
}

qxMedia* qxFindMedia(const char* path)
{
    std::lock_guard<std::mutex> lock(gMediaMutex);
    const char* colon = path ? std::strchr(path, ':') : nullptr;
    if (!colon)
        return gDefaultMedia;
    int length = int(colon - path);
    auto& list = mediaList();
    // Walked backwards, so the medium registered last wins when several accept a protocol. The
    // length leaves out the colon: "data:x" gives 4.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->acceptsProtocol(path, length))
            return *it;
    return gDefaultMedia;
}

void qxReleaseMediaList()
{
    std::vector<qxMedia*> list;
    qxMedia* defaultMedia;
    {
        std::lock_guard<std::mutex> lock(gMediaMutex);
        list.swap(mediaList());
        defaultMedia = gDefaultMedia;
        gDefaultMedia = nullptr;
        // Cleared so that a medium registered later puts the exit callback in place again.
        gExitRegistered = false;
    }
    for (qxMedia* m : list)
        m->unref();
    qxRelease(defaultMedia);
}

// ---- qxMediaFile ---------------------------------------------------------------

namespace {

constexpr int64_t kLinearGrowth = 1048576;
constexpr int kPrintfBuffer = 16384;

// Relies on the binary modes being adjacent in the enumeration.
bool isBinaryMode(int mode)
{
    return mode >= qxFile::kReadBinary && mode <= qxFile::kReadWriteBinary;
}

}  // namespace

QX_BEGIN_FIELDS(qxMediaFile)
    QX_FIELD(_isBinary, qxBoolMetaField)
    QX_FIELD(_isOpen, qxBoolMetaField)
    QX_FIELD(_write, qxBoolMetaField)
    QX_FIELD(_read, qxBoolMetaField)
    QX_FIELD(_bufSize, qxIntMetaField)
    QX_FIELD(_fileSize, qxIntMetaField)
    QX_FIELD(_bufPos, qxIntMetaField)
    QX_FIELD(_fBuf, qxRawRefMetaField)
    QX_FIELD(_media, qxRawRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMediaFile)

void qxMediaFile::destruct()
{
    // Comes before the base class is torn down, since close still writes text back through the
    // handle and the medium.
    close();
    qxFile::destruct();
}

// Sets the content length to size and grows the buffer when needed. Up to 1 MiB the capacity is
// twice the request, above it 1 MiB more: 100 gives 200, 3000000 gives 4048576. The limit keeps
// lengths within int32_t. On failure the fields stay unchanged.
bool qxMediaFile::makeRoom(int64_t size)
{
    if (size > 0x7FFFFFFE)
        return false;
    if (_bufSize < size) {
        int64_t capacity = size > kLinearGrowth ? size + kLinearGrowth : 2 * size;
        if (capacity > 0x7FFFFFFE)
            capacity = 0x7FFFFFFE;
        // One byte more than the capacity: scanf reads the content as a text.
        void* block = _fBuf ? realloc(_fBuf, uint64_t(capacity) + 1) : malloc(uint64_t(capacity) + 1);
        if (!block)
            return false;
        _fBuf = static_cast<unsigned char*>(block);
        _bufSize = int32_t(capacity);
    }
    _fileSize = int32_t(size);
    return true;
}

// Text output enters the buffer here. It overwrites from _bufPos and lengthens the content only
// past _fileSize: with 10 bytes of content and _bufPos 8, writing 5 gives a length of 13. If the
// buffer cannot grow, nothing is copied and the answer is 0.
int qxMediaFile::copyIn(const void* source, int count)
{
    if (count <= 0)
        return 0;
    int64_t end = int64_t(_bufPos) + count;
    if (end > _fileSize && !makeRoom(end))
        return 0;
    std::memcpy(_fBuf + _bufPos, source, size_t(count));
    _bufPos = int32_t(end);
    return count;
}

qxResult qxMediaFile::open(int mode)
{
    if (_isOpen)
        return kFailure;
    _openMode = mode;
    _isBinary = isBinaryMode(mode);
    if (mode == kRead || mode == kReadBinary || mode == kDefaultOpenMode) {
        _write = false;
        _read = true;
    } else if (mode == kReadWrite || mode == kReadWriteBinary) {
        _write = true;
        _read = true;
    } else {
        _write = true;
        _read = false;
    }
    _bufSize = 0;
    _bufPos = 0;
    _fileSize = 0;

    std::vector<std::string> candidates;
    const char* name = _fileName.c_str();
    if (qxIsAbsolutePath(name)) {
        candidates.push_back(name);
    } else {
        std::string path = qxGetSearchFilePath();
        const char* cursor = path.c_str();
        char element[kFilePathSize];
        while (cursor && *cursor && candidates.size() < size_t(kMaxOpenAttempts)) {
            if (!qxNextSearchPathElement(&cursor, element, kFilePathSize))
                continue;  // an element too long is skipped
            candidates.push_back(std::string(element) + name);
        }
    }

    bool opened = false;
    for (const std::string& candidate : candidates) {
        qxMedia* media = qxFindMedia(candidate.c_str());
        if (!media)
            break;
        // Candidates may belong to different media. The old handle goes back to the medium that
        // made it before the new one makes its own; with the same medium the handle is used again.
        if (media != _media) {
            if (_media) {
                _media->releaseHandle(handle());
                _media->unref();
            }
            media->ref();
            _media = media;
            setHandle(media->createHandle());
        }
        setCompleteFilename(candidate.c_str());
        qxStringHolder path(candidate.c_str());
        if (_media->open(handle(), path.get(), mode == kDefaultOpenMode ? kRead : mode) == kSuccess) {
            opened = true;
            break;
        }
    }

    if (opened) {
        long end = _media->seek(handle(), 0, 2);
        long size = end >= 0 ? _media->tell(handle()) : 0;
        _media->seek(handle(), 0, 0);
        if (size < 0)
            size = 0;
        _fileSize = size > 0x7FFFFFFE ? 0x7FFFFFFE : int32_t(size);
        if (!_isBinary && _fileSize > 0) {
            int64_t wanted = _fileSize;
            _fileSize = 0;
            if (makeRoom(wanted)) {
                int got = _media->read(handle(), _fBuf, int(wanted));
                // The length follows what was delivered, not what was asked for: 80 bytes read of
                // 100 leave a content of 80, a failed read leaves none.
                _fileSize = got < 0 ? 0 : (got < wanted ? got : int32_t(wanted));
            }
        }
        _bufPos = mode == kAppend ? _fileSize : 0;
        _isOpen = true;
        return kSuccess;
    }

    if (!gOpenReportsSilenced) {
        // Answer 1 stops in the debugger and 2 silences this report for later opens of any file;
        // the open fails either way.
        int answer = qxReportDetail("Could not open file \"%s\".", _fileName.c_str());
        if (answer == 1)
            qxDebugBreak();
        else if (answer == 2)
            gOpenReportsSilenced = true;
    }
    if (_media) {
        _media->releaseHandle(handle());
        _media->unref();
        _media = nullptr;
    }
    setHandle(-1);
    return kFailure;
}

void qxMediaFile::close()
{
    if (!_isOpen)
        return;
    // close has no answer of its own: a content the media did not take is reported.
    if (flush() != 0)
        qxReportError("The file \"%s\" could not be written completely; its last changes are lost.",
                      _fileName.c_str());
    // The handle is closed and released while the medium is still referenced, and only after flush
    // has written through both.
    if (_media) {
        _media->closeHandle(handle());
        _media->releaseHandle(handle());
        _media->unref();
        _media = nullptr;
    }
    if (_fBuf) {
        free(_fBuf);
        _fBuf = nullptr;
    }
    setHandle(-1);
    _bufSize = 0;
    _bufPos = 0;
    _fileSize = 0;
    _isOpen = false;
}

qxFile* qxMediaFile::openFile(const char* name, const char* mode)
{
    if (!name || !mode)
        return nullptr;
    // The index found is used as the open mode, so the order of these strings must match the mode
    // values. An unknown string opens for reading.
    static const char* const kModes[] = {"r", "w", "a+", "w+", "rb", "wb", "a+b", "w+b"};
    int m = kRead;
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(mode, kModes[i]) == 0)
            m = i;
    // Copied before close and storeFileName, so a name that points into this file's own stored
    // name stays readable.
    std::string copy = name;
    close();
    storeFileName(copy.c_str());
    return open(m) == kSuccess ? this : nullptr;
}

int qxMediaFile::read(void* destination, int elementSize, int count)
{
    if (!_isOpen)
        return -1;
    if (elementSize <= 0 || count <= 0)
        return 0;
    if (_isBinary) {
        int64_t wanted = int64_t(elementSize) * count;
        // Cut to whole elements: with elements of 4 bytes, 2147483647 % 4 is 3, so at most
        // 2147483644 bytes are asked for.
        if (wanted > 0x7FFFFFFF)
            wanted = 0x7FFFFFFF - 0x7FFFFFFF % elementSize;
        int got = _media->read(handle(), destination, int(wanted));
        if (got <= 0)
            return 0;
        // Only whole elements count: 10 bytes with elements of 4 answer 2, and the medium moves
        // back 2 bytes so that the next read starts at the third element.
        int partial = got % elementSize;
        if (partial)
            _media->seek(handle(), -partial, 1);
        return got / elementSize;
    }
    int64_t available = int64_t(_fileSize) - _bufPos;
    int64_t elements = available / elementSize;
    if (elements > count)
        elements = count;
    if (elements <= 0)
        return 0;
    std::memcpy(destination, _fBuf + _bufPos, size_t(elements * elementSize));
    _bufPos += int32_t(elements * elementSize);
    return int(elements);
}

void qxMediaFile::readWithCallback(void* destination, int count, ReadCallback callback, void* user)
{
    int n = _isOpen ? read(destination, 1, count) : -1;
    if (callback)
        callback(n, user);
}

int qxMediaFile::write(const void* source, int elementSize, int count)
{
    if (!_isOpen)
        return -1;
    if (elementSize <= 0 || count <= 0)
        return 0;
    int64_t bytes = int64_t(elementSize) * count;
    if (bytes > 0x7FFFFFFE)
        return -1;
    if (_isBinary) {
        if (_openMode == kAppendBinary)
            _media->seek(handle(), 0, 2);
        int written = _media->write(handle(), source, int(bytes));
        return written < 0 ? -1 : written / elementSize;
    }
    if (_openMode == kAppend)
        _bufPos = _fileSize;
    return copyIn(source, int(bytes)) / elementSize;
}

namespace {

struct BufferScan {
    const char* text;
    int64_t consumed;
};

// Runs one piece of a scan format at the current text. The added %n stores the characters used and
// is not counted by sscanf; used still at -1 shows that matching stopped before the end of the
// piece. Then consumed stays as it is.
int scanBufferPiece(const char* piece, void* pointer, void* user)
{
    auto* scan = static_cast<BufferScan*>(user);
    std::string withCount = std::string(piece) + "%n";
    int n = -1;
    int used = -1;
    const char* at = scan->text + scan->consumed;
    if (pointer)
        n = std::sscanf(at, withCount.c_str(), pointer, &used);
    else
        n = std::sscanf(at, withCount.c_str(), &used);
    if (used < 0)
        return n < 0 ? -1 : (n > 0 ? n : -1);
    scan->consumed += used;
    return n < 0 ? 0 : n;
}

}  // namespace

int qxMediaFile::vscanf(const char* format, va_list args)
{
    if (!_isOpen || _isBinary || !format || !_fBuf)
        return -1;
    _fBuf[_fileSize] = 0;  // the spare byte past the content
    BufferScan scan{reinterpret_cast<const char*>(_fBuf) + _bufPos, 0};
    qxCLocaleScope locale;
    int n = qxScanFormatPieces(format, args, &scanBufferPiece, &scan);
    _bufPos += int32_t(scan.consumed);
    return n;
}

int qxMediaFile::vprintf(const char* format, va_list args)
{
    if (!_isOpen || _isBinary || !format)
        return -1;
    qxCLocaleScope locale;
    char small[kPrintfBuffer];
    // vsnprintf uses up the list it is given, so the first try gets a copy and args stays intact
    // for the second. 16383 characters still fit the stack buffer with their terminator, 16384 do
    // not.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return -1;
    if (n < int(sizeof small))
        return copyIn(small, n);
    // Longer output is written whole, not cut.
    std::string large(size_t(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, args);
    return copyIn(large.data(), n);
}

// -1 (as a stream's flush answers) when the media did not take the whole content.
int qxMediaFile::flush()
{
    // Binary output has already gone to the medium, and a file opened only for reading has nothing
    // to store, so both answer 0. Otherwise the whole content is rewritten from the start.
    if (!_isOpen || _isBinary || !_write || !_media)
        return 0;
    if (_media->seek(handle(), 0, 0) != 0)
        return -1;
    if (_fileSize > 0 && _media->write(handle(), _fBuf, _fileSize) != _fileSize)
        return -1;
    return 0;
}

int qxMediaFile::getc()
{
    if (!_isOpen)
        return -1;
    if (_isBinary) {
        unsigned char c;
        return _media->read(handle(), &c, 1) == 1 ? c : -1;
    }
    if (_bufPos >= _fileSize)
        return -1;
    return _fBuf[_bufPos++];
}

int qxMediaFile::ungetc(int c)
{
    // Nothing is stored: the position steps back, and c is answered only if it equals the byte
    // found there.
    if (!_isOpen || _isBinary || _bufPos <= 0)
        return -1;
    --_bufPos;
    return _fBuf[_bufPos] == (unsigned char)c ? c : -1;
}

int qxMediaFile::putc(int c)
{
    if (!_isOpen || _isBinary)
        return -1;
    unsigned char byte = (unsigned char)c;
    return copyIn(&byte, 1) == 1 ? byte : -1;
}

char* qxMediaFile::gets(char* destination, int size)
{
    if (!_isOpen || _isBinary || size <= 0 || _bufPos >= _fileSize)
        return nullptr;
    int n = 0;
    // Leaves room for the terminator and keeps the newline: size 4 on "abcdef" gives "abc", and
    // the next call goes on at d.
    while (n < size - 1 && _bufPos < _fileSize) {
        char c = char(_fBuf[_bufPos++]);
        destination[n++] = c;
        if (c == '\n')
            break;
    }
    destination[n] = 0;
    return destination;
}

int qxMediaFile::puts(const char* text)
{
    if (!_isOpen || _isBinary || !text)
        return -1;
    size_t length = std::strlen(text);
    if (length > 0x7FFFFFFE)
        return -1;
    return copyIn(text, int(length));
}

int qxMediaFile::seek(long offset, int whence)
{
    if (!_isOpen)
        return -1;
    if (_isBinary) {
        long position = _media->seek(handle(), offset, whence);
        if (position < 0)
            return -1;
        // With whence 0 the medium must land exactly on the offset; for other origins any position
        // that is not negative is a success.
        return (whence != 0 || position == offset) ? 0 : -1;
    }
    int64_t base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = _bufPos; break;
    case 2: base = _fileSize; break;
    default: return -1;
    }
    // Text positions are clamped, not refused: with 10 bytes of content, 5 past the end lands on
    // 10. So _bufPos stays between 0 and _fileSize, which read and copyIn rely on.
    int64_t position = base + offset;
    if (position < 0)
        position = 0;
    if (position > _fileSize)
        position = _fileSize;
    _bufPos = int32_t(position);
    return 0;
}

long qxMediaFile::tell()
{
    if (!_isOpen)
        return -1;
    return _isBinary ? _media->tell(handle()) : long(_bufPos);
}
