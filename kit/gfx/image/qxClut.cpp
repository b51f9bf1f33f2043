/*
 * Keeps a colour table as one heap block, described by _numEntries, _stride and _clutSize. setup,
 * readAct and copyFrom free the old block and put in a new one, while resize carries over the
 * entries that still fit. getEntry is the bounds-checked way in, and the alpha routines go through
 * it, so an empty table gives them nothing to change. _isAlphaScaled tells which of two alpha
 * ranges the entries use, with 128 or 255 as opaque. Pointers into the block die with any call
 * that replaces it.
 */
#include "qxClut.h"

#include <cstring>

#include "qxCore.h"
#include "qxFile.h"
#include "qxGfxFieldSettings.h"
#include "qxImageFormats.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

using namespace qxGfxField;

namespace {
constexpr uint16_t kAlign = 128;
void dirtyDefault(qxMetaField* f)
{
    boolTrue(f);
    np(f);
}
}  // namespace

// The entries are freed by the palette itself.
QX_BEGIN_FIELDS(qxClut)
    QX_FIELD_WITH(_fmt, qxEnumMetaField, (enumOf<&qxGetEmptyMetaEnum, -1>))
    QX_FIELD(_numEntries, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_stride, qxIntMetaField, intDef<-1>)
    QX_FIELD_WITH(_pData, qxMemoryRefMetaField, plainBlock<qxUnsignedCharMetaField>)
    QX_FIELD_WITH(_clutSize, qxIntMetaField, intDef<-1>)
    QX_FIELD_WITH(_clutDirty, qxBoolMetaField, dirtyDefault)
    QX_FIELD_WITH(_isAlphaScaled, qxBoolMetaField, np)
QX_END_FIELDS()
QX_GFX_CLASS(qxClut, nullptr, nullptr, nullptr, nullptr)

int qxClut::entryBytes(int format)
{
    // setup takes the negative default as a refusal; the other results become _stride.
    switch (format) {
    case 0: case 1: case 2: case 4: case 6: case QX_GFX_TEXTURE_FORMAT_X_8: case QX_GFX_TEXTURE_FORMAT_X_4: return 1;
    case 3: case 8: return 2;
    case 5: return 3;
    case 7: return 4;
    default: return -2;
    }
}

void qxClut::destruct()
{
    if (_pData)
        qxFree(_pData);
    _pData = nullptr;
    qxObject::destruct();
}

bool qxClut::setup(int format, uint32_t count, const void* entries)
{
    // The caller may pass the palette's own block back. Freeing it first would leave entries
    // dangling, so this case goes to resize, which copies before it frees.
    if (entries && entries == _pData && format == _fmt && _fmt != -1) {
        resize(count);
        return true;
    }
    int stride = entryBytes(format);
    // An entry format without a layout, or a table past 64K entries, is refused.
    if (stride < 0 || count > 65536) {
        qxReportError("qxClut: no entry layout for format %d with %u entries", format, count);
        return false;
    }
    if (_pData)
        qxFree(_pData);
    _pData = nullptr;
    _fmt = format;
    _numEntries = count;
    _stride = stride;
    // At most 65536 entries of at most 4 bytes make 262144, so the product fits in 32 bits.
    _clutSize = int32_t(count) * stride;
    if (_clutSize > 0) {
        _pData = static_cast<uint8_t*>(qxMallocAlignedNear(this, uint64_t(_clutSize), kAlign));
        if (!_pData) {
            // The old block is already gone, so count and size drop to zero to match the null
            // pointer.
            _numEntries = 0, _clutSize = 0;
            return false;
        }
        if (entries)
            std::memcpy(_pData, entries, size_t(_clutSize));
        else
            std::memset(_pData, 0, size_t(_clutSize));
    }
    _clutDirty = true;
    return true;
}

void qxClut::resize(uint32_t count)
{
    if (count == _numEntries || _stride <= 0 || count > 65536)
        return;
    uint64_t bytes = uint64_t(count) * uint64_t(_stride);
    uint8_t* block = bytes ? static_cast<uint8_t*>(qxMallocAlignedNear(this, bytes, kAlign)) : nullptr;
    // Returning here leaves the old table whole, because nothing has been freed yet.
    if (bytes && !block)
        return;
    // Growing from 16 to 256 four-byte entries copies 64 bytes and leaves the other 960 zero;
    // shrinking cuts the tail.
    uint64_t keep = uint64_t(count < _numEntries ? count : _numEntries) * uint64_t(_stride);
    if (block) {
        std::memset(block, 0, size_t(bytes));
        if (_pData && keep) std::memcpy(block, _pData, size_t(keep));
    }
    if (_pData)
        qxFree(_pData);
    _pData = block;
    _numEntries = count;
    _clutSize = int32_t(bytes);
}

void qxClut::copyFrom(const qxClut* source, bool copyData)
{
    // Copying onto itself would free the block before reading it.
    if (source == this)
        return;
    if (_pData)
        qxFree(_pData);
    _pData = nullptr;
    _fmt = source->_fmt, _numEntries = source->_numEntries, _stride = source->_stride;
    _clutSize = source->_clutSize, _isAlphaScaled = source->_isAlphaScaled;
    if (copyData && _clutSize > 0 && source->_pData) {
        _pData = static_cast<uint8_t*>(qxMallocAlignedNear(this, uint64_t(_clutSize), kAlign));
        if (_pData)
            std::memcpy(_pData, source->_pData, size_t(_clutSize));
    }
    // Without data the format and stride stay but the table counts as empty, so a later resize can
    // allocate zeroed entries of the same layout.
    if (!_pData)
        _numEntries = 0, _clutSize = 0;
}

uint8_t* qxClut::getEntry(uint32_t index) const
{
    if (!_pData || index >= _numEntries || _stride <= 0 || int64_t(index + 1) * _stride > _clutSize)
        return nullptr;
    return _pData + size_t(index) * size_t(_stride);
}

bool qxClut::hasTranslucentEntries() const
{
    if (_fmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 || !_pData)
        return false;
    // Scaled opaque entries hold 128, so testing them against 255 would call them translucent.
    uint8_t opaque = _isAlphaScaled ? 128 : 255;
    for (uint32_t i = 0; i < _numEntries; ++i)
        if (getEntry(i) && getEntry(i)[3] < opaque) return true;
    return false;
}

bool qxClut::scaleAlpha()
{
    if (_fmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32)
        return false;
    // Halves and rounds up: 255 becomes 128 and 1 stays 1. _isAlphaScaled is not touched here, so
    // a second direct call would halve again.
    for (uint32_t i = 0; i < _numEntries; ++i)
        if (uint8_t* e = getEntry(i)) e[3] = uint8_t((e[3] >> 1) + (e[3] & 1));
    return true;
}

bool qxClut::unscaleAlpha()
{
    if (_fmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32)
        return false;
    for (uint32_t i = 0; i < _numEntries; ++i)
        if (uint8_t* e = getEntry(i)) e[3] = e[3] < 128 ? uint8_t(2 * e[3]) : uint8_t(2 * (255 - e[3]));
    return true;
}

bool qxClut::scaleAlphaIfNotScaled()
{
    if (_isAlphaScaled)
        return true;
    bool ok = scaleAlpha();
    _isAlphaScaled = true;
    return ok;
}

bool qxClut::unscaleAlphaIfScaled()
{
    if (!_isAlphaScaled)
        return true;
    bool ok = unscaleAlpha();
    _isAlphaScaled = false;
    return ok;
}

bool qxClut::loadFile(const char* name)
{
    const char* ext = name ? std::strrchr(name, '.') : nullptr;
    if (ext && (std::strcmp(ext, ".act") == 0 || std::strcmp(ext, ".ACT") == 0))
        return readAct(name);
    return false;
}

bool qxClut::readAct(const char* name)
{
    qxFile* file = qxCreateFile();
    if (!file)
        return false;
    // The old table goes before the file is opened, so a failed open or a short read leaves the
    // palette empty.
    if (_pData)
        qxFree(_pData);
    _pData = nullptr;
    _numEntries = 0, _clutSize = 0;
    if (!file->openFile(name, "rb")) {
        file->unref();
        return false;
    }
    uint8_t bytes[768];
    int got = file->read(bytes, 1, 768);
    file->closeFile();
    file->unref();
    // A short file is refused: the table is exactly 256 entries.
    if (got != 768) {
        qxReportError("qxClut: \"%s\" holds %d bytes, a colour table needs 768", name, got < 0 ? 0 : got);
        return false;
    }
    _pData = static_cast<uint8_t*>(qxMallocAlignedNear(this, 1024, kAlign));
    if (!_pData)
        return false;
    // Three-byte file entries spread to four: entry 2 comes from bytes 6 to 8, lands at 8 to 10
    // and gets alpha 255 at 11.
    for (int i = 0; i < 256; ++i) {
        std::memcpy(_pData + 4 * i, bytes + 3 * i, 3);
        _pData[4 * i + 3] = 255;
    }
    _clutSize = 1024, _stride = 4, _numEntries = 256, _fmt = QX_GFX_TEXTURE_FORMAT_RGBA_8888_32;
    _clutDirty = true;
    return true;
}

bool qxClut::writeAct(const char* name)
{
    qxFile* file = qxCreateFile();
    if (!file)
        return false;
    if (!file->openFile(name, "wb")) {
        file->unref();
        return false;
    }
    // Once a write fails, the && skips the later ones, but both loops still run out and the file
    // is closed and released.
    bool ok = true;
    uint32_t written = 0;
    for (uint32_t i = 0; i < _numEntries && _pData && int64_t(i) * 4 + 3 <= _clutSize; ++i, ++written)
        ok = ok && file->write(_pData + size_t(i) * 4, 1, 3) == 3;
    static const uint8_t kZero[3] = {0, 0, 0};
    // Zero triples fill the file up to 256 entries: 16 entries give 48 bytes of colour and 720 of
    // padding, the 768 that readAct asks for.
    for (; written < 256; ++written)
        ok = ok && file->write(kZero, 1, 3) == 3;
    file->closeFile();
    file->unref();
    return ok;
}
