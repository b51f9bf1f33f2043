// The driver database on arbitrary text: reading, parsing, evaluating, merging.
#include "fuzzKit.h"
#include "qxDriverDatabase.h"
#include "qxRegistry.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzStartKit();
    return 0;
}

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos;
    // Static, with the object passed as a void pointer, so that it fits a plain function-pointer
    // callback. A byte 0xFF is returned as 255, so it can't be mistaken for the -1 that marks the
    // end.
    static int getc(void* self)
    {
        auto* b = static_cast<Bytes*>(self);
        return b->pos < b->size ? b->data[b->pos++] : -1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The file reader on the raw bytes (NUL bytes end lines there).
    std::string raw;
    Bytes bytes{data, size, 0};
    qxDriverDatabaseAppendLines(raw, &Bytes::getc, &bytes);

    qxDriverDatabase* db = qxCreateDriverDatabase();
    // The machine's properties are set before the text is applied, so that conditions in it have
    // values to compare with.
    db->setProperty(OS, "linux");
    db->setProperty(PLATFORM, "dx8");
    db->setProperty(VENDOR, "000010DE");
    db->setProperty(CHIPSET, "00000250-00000000-000000A3");
    db->setProperty(USER_INT, "8");
    db->setProperty(USER_FLOAT, "1.5");
    db->setProperty(USER_BOOL, "true");
    db->setSubProperty(GFX_CAPABILITY, "QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE", "2048");
    qxRegistry* target = qxCreateRegistry();
    // The text is built from the input itself, not from the lines gathered above. It is handed
    // over as a C string, which ends at its first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    db->setText(text.c_str(), "fuzz");
    db->apply(target, qxRegistry::kGfx, false);
    db->applyInternal(target, qxRegistry::kGfx, false);
    target->unref();
    db->unref();
    return 0;
}
