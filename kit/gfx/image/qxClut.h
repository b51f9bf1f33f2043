// The palette of a palettised image: a counted table of entries of one pixel
// format in one 128-byte aligned block, with the ".act" colour-table files.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"

class qxClut : public qxObject {
    QX_DECLARE_CLASS(qxClut, qxObject)

public:
    void destruct() override;

    virtual bool create(int format, uint32_t count, const void* entries) { return setup(format, count, entries); }
    virtual bool loadFile(const char* name);
    virtual bool setup(int format, uint32_t count, const void* entries);

    bool readAct(const char* name);
    bool writeAct(const char* name);
    void copyFrom(const qxClut* source, bool copyData);
    void resize(uint32_t count);
    uint8_t* getEntry(uint32_t index) const;
    bool hasTranslucentEntries() const;
    bool scaleAlpha();
    bool unscaleAlpha();
    bool scaleAlphaIfNotScaled();
    bool unscaleAlphaIfScaled();

    // Bytes per entry of an entry format (-2 outside the table).
    static int entryBytes(int format);

    int32_t _fmt;
    uint32_t _numEntries;
    int32_t _stride;
    uint8_t* _pData;
    int32_t _clutSize;
    bool _clutDirty;
    bool _isAlphaScaled;
};
