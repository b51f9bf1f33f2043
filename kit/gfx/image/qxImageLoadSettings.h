// Where PNG and TGA files go: the kit's own loaders, or FreeImage when the GFX
// settings "enableAlternatePNGLoad" and "enableAlternateTGALoad" say so. The
// visual context sets these process-wide flags when it is constructed.
#pragma once

void qxImageSetAlternateLoads(bool png, bool tga);
bool qxImageAlternatePngLoad();
bool qxImageAlternateTgaLoad();
// Reads both keys from the GFX section of the kit's settings (default false, stored).
void qxImageReadLoadSettings();
