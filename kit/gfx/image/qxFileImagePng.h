// The kit's PNG image: an image whose loadFile reads a PNG file and whose
// writeFile writes one.
#pragma once

#include "qxImage.h"

class qxFile;

class qxFileImagePng : public qxFileImage {
    QX_DECLARE_CLASS(qxFileImagePng, qxFileImage)

public:
    void destruct() override;
    bool loadFile(const char* name) override;
    bool toggleOrderConvention() override { return true; }
    // Writes the image as PNG (a null name writes to the name in _pName).
    virtual bool writeFile(const char* name);

    // Set only while a read or write is in progress.
    qxFile* _file;
};
