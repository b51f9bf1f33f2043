// Images that kit object files name by file: the external entries of the
// "qxImageDirectory". When the kit resolves such an entry and finds no object
// for it, the entry loads the image file itself.
#pragma once

#include "qxDirectory.h"

class qxImage;
class qxMemoryPool;

class qxExternalImageEntry : public qxExternalDirEntry {
    QX_DECLARE_CLASS(qxExternalImageEntry, qxExternalDirEntry)

public:
    void construct() override;
    // The external-load hook: runs when the entry's resolution found no object.
    bool loadFile(UserLoadFunction function) override;
    // Loads the entry's file into image: the entry name, else the external
    // file path, a slash and the entry name.
    bool loadImage(qxImage* image);
};

// Loads entryName into image; when that fails, externalFilePath + "/" + entryName.
bool qxLoadExternalImage(qxImage* image, const char* entryName, const char* externalFilePath);

constexpr const char* kQxImageDirectoryName = "qxImageDirectory";
