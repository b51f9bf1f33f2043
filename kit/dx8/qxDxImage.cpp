/*
 * Extends the memory image with a DDS header, filled for DXT formats from the pixel format and
 * size once the fields are read, and wraps data updates in a change to the portable layout and
 * back.
 */
#include "qxDxImage.h"

#include <cstring>

#include "qxMemory.h"

void qxDxImage::construct()
{
    std::memset(_ddsHeader, 0, sizeof _ddsHeader);
    qxMemoryImage::construct();
}

void qxDxImage::afterFieldsRead()
{
    qxMemoryImage::afterFieldsRead();
    if (isDxtFormat(_pfmt))
        fillDdsHeader(_pfmt, _px, _py);
}

void qxDxImage::postProcessRead()
{
    qxMemoryImage::postProcessRead();
    // A name read from a kit file comes as a block; the image keeps it pooled.
    if (_pName) {
        uint64_t size = qxGetMemorySize(_pName);
        // Only a block with a terminating zero inside its size is read as a string; otherwise the
        // name is dropped.
        if (size > 0 && std::memchr(_pName, 0, size_t(size)))
            setNameString(_pName);
        qxFree(_pName);
        _pName = nullptr;
    }
    normalizeRowLayout();
}

void qxDxImage::beforeDataUpdate(qxMetaObject*) { toPortableLayout(); }

void qxDxImage::afterDataUpdate(qxMetaObject*) { toPlatformLayout(); }

bool qxDxImage::buildDdsHeader(int target, const qxImage* source)
{
    if (source->_pfmt == QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 && isDxtFormat(target))
        fillDdsHeader(target, source->_px, source->_py);
    return false;
}
