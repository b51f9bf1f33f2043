// The kit's PNG image: an image whose loadFile reads a PNG file and whose
// writeFile writes one.
#pragma once

#include <cstdint>

#include "qxImage.h"

class qxFile;

// The most bytes libpng may hold for one chunk it keeps whole (text, profiles,
// palettes): far above what a texture's chunks carry, far below what a
// damaged length can claim. Pixel data is streamed and not bound by it.
constexpr uint64_t kQxPngChunkLimit = 8000000;
// Whether every chunk of a PNG held in memory fits the file and the limit
// (pixel-data chunks only the file); false with the reason in *fault.
bool qxPngChunksFit(const uint8_t* data, uint64_t length, const char** fault);

class qxFileImagePng : public qxFileImage {
    QX_DECLARE_CLASS(qxFileImagePng, qxFileImage)

public:
    void destruct() override;
    bool loadFile(const char* name) override;
    bool toggleOrderConvention() override { return true; }
    // Writes the image as PNG (a null name writes to the name in _pName).
    virtual bool writeFile(const char* name);
    // The reader on the bytes of a whole file (the fuzzer uses it).
    bool loadBytes(const uint8_t* data, uint64_t length, const char* name);

    // Set only while a read or write is in progress.
    qxFile* _file;

private:
    bool readInput(void* source, const char* name);
};
