// Image loaders: the interface, and the kit's own reader of Truevision TGA
// files (uncompressed and run-length encoded; colour-mapped, true-colour and
// grey). There is no TGA writer.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxImageConvert.h"

class qxFile;
class qxImage;
class qxStringObj;

class qxImageLoader : public qxImageUtils {
    QX_DECLARE_CLASS(qxImageLoader, qxImageUtils)

public:
    virtual bool load(qxStringObj* name, qxImage* image) = 0;
};

class qxTgaLoader : public qxImageLoader {
    QX_DECLARE_CLASS(qxTgaLoader, qxImageLoader)

public:
    bool load(qxStringObj* name, qxImage* image) override;
    // The reader on the bytes of a whole file (load uses it; so does the fuzzer).
    bool loadBytes(const uint8_t* data, uint64_t length, qxImage* image, const char* name);

    qxFile* _file;
    uint8_t* _palette;
    uint8_t* _tempMap;
    uint8_t* _tempRow;
    int32_t _bCount;
    int32_t _bType;
    int32_t _psize;
    int32_t _nextChar;
    int32_t _limitChar;
    int32_t _sbpr;

private:
    bool decode(const uint8_t* data, uint64_t length, qxImage* image, const char* name);
    bool nextRunPixel(const uint8_t* data, uint64_t length, uint64_t* position, uint8_t* pixel);
    void finish();
};

// Loads a TGA file into an image through a new loader.
bool qxLoadTgaFile(const char* name, qxImage* image);
