// qxFile: the abstract kit file, and its three implementations: the standard
// file over the C library's streams, the memory file over a block registered by
// name, and the media file that keeps the whole file in memory and reaches its
// bytes through a qxMedia chosen by the path's protocol.
#pragma once

#include "qxClass.h"
#include "qxFileSearch.h"
#include "qxNamedObject.h"
#include "qxObject.h"
#include "qxResult.h"
#include "qxStringRef.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class qxFile : public qxNamedObject {
    QX_DECLARE_CLASS(qxFile, qxNamedObject)

public:
    enum OpenMode {
        kRead = 0,
        kWrite = 1,
        kAppend = 2,
        kReadWrite = 3,
        kReadBinary = 4,
        kWriteBinary = 5,
        kAppendBinary = 6,
        kReadWriteBinary = 7,
        kDefaultOpenMode = 8
    };
    enum ReadMode { kDefaultReadMode = 0, kSequentialReadMode = 1, kChunkReadMode = 2 };
    // Called with the count read and the caller's data.
    typedef void (*ReadCallback)(int count, void* user);

    void construct() override;

    // The file operations; -1 is failure or the end of the file, as in the C library.
    virtual qxResult open(int /*mode*/) { return kFailure; }
    virtual void close() {}
    virtual qxFile* openFile(const char* /*name*/, const char* /*mode*/) { return nullptr; }
    virtual void closeFile() { close(); }
    virtual int read(void* /*destination*/, int /*elementSize*/, int /*count*/) { return -1; }
    virtual void readWithCallback(void* /*destination*/, int /*count*/, ReadCallback /*callback*/, void* /*user*/) {}
    virtual int write(const void* /*source*/, int /*elementSize*/, int /*count*/) { return -1; }
    virtual int vscanf(const char* /*format*/, va_list /*args*/) { return -1; }
    virtual int vprintf(const char* /*format*/, va_list /*args*/) { return -1; }
    virtual int flush() { return -1; }
    virtual int getc() { return -1; }
    virtual int ungetc(int /*c*/) { return -1; }
    virtual int putc(int /*c*/) { return -1; }
    virtual char* gets(char* /*destination*/, int /*size*/) { return nullptr; }
    virtual int puts(const char* /*text*/) { return -1; }
    virtual int seek(long /*offset*/, int /*whence*/) { return -1; }
    virtual long tell() { return -1; }
    virtual int skipTo(int c);
    virtual const char* setCompleteFilename(const char* path);

    // The format is always the caller's own text, never outside text.
    int scanf(const char* format, ...) __attribute__((format(scanf, 2, 3)));
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void storeFileName(const char* name);
    void setOpenMode(int mode) { _openMode = mode; }
    const char* getFileName() const { return _fileName.c_str(); }
    const char* getCompleteFilename() const { return _completeFilename.c_str(); }

    // Fields, in order.
    qxStringRef _fileName;
    int32_t _readMode;
    int32_t _openMode;
    void* _fileHandle;
    int32_t _optimalReadChunkSize;
    int32_t _optimalWriteChunkSize;
    int32_t _pageSize;
    qxStringRef _completeFilename;
};

// A new file of the default implementation (a qxStandardFile); null when the
// meta system cannot make one.
qxFile* qxCreateFile();

class qxStandardFile : public qxFile {
    QX_DECLARE_CLASS(qxStandardFile, qxFile)

public:
    void destruct() override;

    qxResult open(int mode) override;
    void close() override;
    qxFile* openFile(const char* name, const char* mode) override;
    int read(void* destination, int elementSize, int count) override;
    void readWithCallback(void* destination, int count, ReadCallback callback, void* user) override;
    int write(const void* source, int elementSize, int count) override;
    int vscanf(const char* format, va_list args) override;
    int vprintf(const char* format, va_list args) override;
    int flush() override;
    int getc() override;
    int ungetc(int c) override;
    int putc(int c) override;
    char* gets(char* destination, int size) override;
    int puts(const char* text) override;
    int seek(long offset, int whence) override;
    long tell() override;
};

// The stream mode text of an open mode ("r" for kRead and unknown modes).
const char* qxFileModeText(int mode);

class qxMemoryFile : public qxFile {
    QX_DECLARE_CLASS(qxMemoryFile, qxFile)

public:
    qxResult open(int mode) override;
    void close() override;
    qxFile* openFile(const char* name, const char* mode) override;
    int read(void* destination, int elementSize, int count) override;
    void readWithCallback(void* destination, int count, ReadCallback callback, void* user) override;
    int write(const void* source, int elementSize, int count) override;
    int vscanf(const char* format, va_list args) override;
    int vprintf(const char* format, va_list args) override;
    int flush() override;
    int getc() override;
    int ungetc(int c) override;
    int putc(int c) override;
    char* gets(char* destination, int size) override;
    int puts(const char* text) override;
    int seek(long offset, int whence) override;
    long tell() override;

    // Fields, in order.
    bool _bIsOpen;
    const unsigned char* _buffer;
    int32_t _iBufferSize;
    int32_t _iSeekPosition;
};

// Blocks registered under file names; the first entry of a name wins. The
// blocks are not copied: they must outlive their registration.
void qxRegisterMemoryFile(const char* name, const void* block, unsigned size);
bool qxGetMemoryFile(const char* name, const void** block, unsigned* size);
const char* qxGetMemoryFileName(const void* block);
void qxUnregisterMemoryFile(const char* name);
void qxUnregisterMemoryFileByBlock(const void* block);

// A source of bytes addressed by integer handles.
class qxMedia : public qxObject {
    QX_DECLARE_CLASS(qxMedia, qxObject)

public:
    typedef void (*ReadCallback)(int count, void* user);
    virtual int createHandle() { return -1; }
    virtual void releaseHandle(int /*handle*/) {}
    virtual qxResult open(int /*handle*/, qxStringRef /*path*/, int /*mode*/) { return kFailure; }
    virtual void closeHandle(int /*handle*/) {}
    virtual int write(int /*handle*/, const void* /*source*/, int /*count*/) { return -1; }
    virtual int read(int /*handle*/, void* /*destination*/, int /*count*/) { return -1; }
    virtual void readWithCallback(int /*handle*/, void* /*destination*/, int /*count*/, ReadCallback /*callback*/, void* /*user*/) {}
    virtual long seek(int /*handle*/, long /*offset*/, int /*whence*/) { return -1; }
    virtual long tell(int /*handle*/) { return -1; }
    virtual bool acceptsProtocol(const char* /*text*/, int /*length*/) { return false; }
};

void qxRegisterMedia(qxMedia* media);
void qxUnregisterMedia(qxMedia* media);
void qxSetDefaultMedia(qxMedia* media);
qxMedia* qxGetDefaultMedia();
// The media of a path: by the protocol before the first ":", else the default.
qxMedia* qxFindMedia(const char* path);
// Drops the registered media and the default media (kit shut-down).
void qxReleaseMediaList();

class qxMediaFile : public qxFile {
    QX_DECLARE_CLASS(qxMediaFile, qxFile)

public:
    void destruct() override;

    qxResult open(int mode) override;
    void close() override;
    qxFile* openFile(const char* name, const char* mode) override;
    int read(void* destination, int elementSize, int count) override;
    void readWithCallback(void* destination, int count, ReadCallback callback, void* user) override;
    int write(const void* source, int elementSize, int count) override;
    int vscanf(const char* format, va_list args) override;
    int vprintf(const char* format, va_list args) override;
    int flush() override;
    int getc() override;
    int ungetc(int c) override;
    int putc(int c) override;
    char* gets(char* destination, int size) override;
    int puts(const char* text) override;
    int seek(long offset, int whence) override;
    long tell() override;

    int getContentSize() const { return _fileSize; }

    // Fields, in order.
    bool _isBinary;
    bool _isOpen;
    bool _write;
    bool _read;
    int32_t _bufSize;
    int32_t _fileSize;
    int32_t _bufPos;
    unsigned char* _fBuf;
    qxMedia* _media;

private:
    int handle() const { return int(reinterpret_cast<intptr_t>(_fileHandle)); }
    void setHandle(int handle) { _fileHandle = reinterpret_cast<void*>(intptr_t(handle)); }
    bool makeRoom(int64_t size);
    int copyIn(const void* source, int count);
};

// Reads up to the first "{" and then the whole braced block, both braces
// included, into buffer (at most capacity - 1 characters and a 0; the rest of
// a longer block is read and dropped). Answers the last value read; -1 (any
// value whose low byte is 0xFF) at the end of the file.
int qxFileReadBracedBlock(qxFile* file, char* buffer, size_t capacity);
int qxFileSkipToChar(qxFile* file, int c);

// Reads a file through getc for the line readers of the settings code.
int qxFileGetcThunk(void* file);
