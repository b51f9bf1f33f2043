/*
 * Turns the engine's 24-bit picture into a QImage of its own.
 */
#include "forms/ViewImage.h"

#include "core/IRender.h"

namespace ku::client::forms {

QImage toQImage(const ku::ZARN::Image* image)
{
    if (!image || !image->getBits() || image->getBitsPerPixel() != 24)
        return {};
    const int w = image->getWidth();
    const int h = image->getHeight();
    if (w <= 0 || h <= 0)
        return {};
    // Rows padded to four bytes, as in a BMP file.
    const qsizetype stride = (qsizetype(w) * 3 + 3) & ~qsizetype(3);
    // Guards the reads below: a row of 5 pixels takes 15 bytes, padded to 16, so two rows need 32.
    if (image->getDataSize() < size_t(stride) * size_t(h))
        return {};
    // Only borrows the engine's pixels; mirroring and converting make the copy that outlives them.
    const QImage view(image->getBits(), w, h, stride, QImage::Format_BGR888);
    return view.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
}

}  // namespace ku::client::forms
