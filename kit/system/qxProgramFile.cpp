/*
 * Opens one file in binary mode and hands out blocks of it by offset and size; the file object and
 * its name live from open until close or reset. A failed seek, allocation or read inside readAt
 * also closes the file, so later reads fail until open is called again. Messages are printed
 * before that close, because it clears the name they show.
 */
#include "qxProgramFile.h"

#include "qxFile.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

#include <climits>
#include <cstring>

QX_BEGIN_FIELDS(qxProgramFile)
    QX_FIELD(_fileName, qxStringMetaField)
    QX_FIELD(_file, qxObjectRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxProgramFile)

void qxProgramFile::destruct()
{
    reset();
    qxObject::destruct();
}

void qxProgramFile::reset()
{
    _fileName.clear();
    if (_file) {
        _file->close();
        _file->unref();
        _file = nullptr;
    }
}

qxResult qxProgramFile::open(const char* fileName)
{
    reset();
    _fileName.assign(fileName);
    _file = qxCreateFile();
    if (_file) {
        _file->storeFileName(fileName);
        if (_file->open(qxFile::kReadBinary) == kSuccess)
            return kSuccess;
    }
    qxOutputPrintf("Unable to open: %s\n", _fileName.c_str());
    qxOutputFlush();
    return kFailure;
}

qxResult qxProgramFile::close()
{
    if (_file)
        _file->close();
    reset();
    return kSuccess;
}

qxResult qxProgramFile::readAt(uint64_t offset, uint32_t size, void** buffer)
{
    if (!_file || !buffer)
        return kFailure;
    // seek takes a long, so an offset above LONG_MAX is refused before the cast could change it.
    if (offset > uint64_t(LONG_MAX) || _file->seek(long(offset), 0) != 0) {
        qxOutputPrintf("Error seeking to offset 0x%llx in: %s\n", (unsigned long long)offset, _fileName.c_str());
        qxOutputFlush();
        close();
        return kFailure;
    }
    bool allocated = false;
    if (!*buffer) {
        *buffer = malloc(size ? size : 1);
        allocated = true;
        if (!*buffer) {
            qxOutputPrintf("Error allocating buffer size 0x%x in: %s\n", size, _fileName.c_str());
            qxOutputFlush();
            close();
            return kFailure;
        }
    }
    std::memset(*buffer, 0, size);
    if (size && _file->read(*buffer, int(size), 1) != 1) {
        qxOutputPrintf("Error reading: %s\n", _fileName.c_str());
        qxOutputFlush();
        // Only a block made by this call is freed and nulled; a caller's own block stays the
        // caller's.
        if (allocated) {
            free(*buffer);
            *buffer = nullptr;
        }
        close();
        return kFailure;
    }
    return kSuccess;
}
