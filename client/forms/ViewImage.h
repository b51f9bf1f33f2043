#pragma once

#include <QImage>

namespace ku::ZARN {
class Image;
}

namespace ku::client::forms {

// A copy of the engine's image (bottom-up rows of blue, green, red) as a
// top-down QImage; null for a missing or malformed image.
QImage toQImage(const ku::ZARN::Image* image);

}  // namespace ku::client::forms
