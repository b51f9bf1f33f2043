// Where PNG and TGA files go: the kit's own loaders, or FreeImage when the GFX
// settings "enableAlternatePNGLoad" and "enableAlternateTGALoad" say so. The
// visual context sets these process-wide flags when it is constructed.
#pragma once

#include <cstdint>

void qxImageSetAlternateLoads(bool png, bool tga);
bool qxImageAlternatePngLoad();
bool qxImageAlternateTgaLoad();
// Reads both keys from the GFX section of the kit's settings (default false, stored).
void qxImageReadLoadSettings();

// The largest side of an image read through FreeImage: the visual context sets
// it to the GFX setting "largestImageSide", else the device's largest texture
// side; out of range (0 or past 65535) restores the default of 8192.
void qxImageSetLargestSide(uint32_t side);
uint32_t qxImageLargestSide();
