// Random text into layout, shaping and rasterising: the first byte picks the
// reading (0: UTF-8, 1: raw UTF-16 code units, lone surrogates included) and
// the layout flags; the glyphs are rasterised through the glyph requests.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qxCore.h"
#include "render/text/kuGlyphManager.h"

using namespace ku::ZARN;

namespace {

// Decodes leniently so that malformed input still yields text: the lead byte alone sets the
// length, following bytes are not checked, and a sequence cut off by the end keeps the bits
// gathered so far. E2 82 AC gives 2, then 0x82, then 0x20AC.
std::u16string fromUtf8(const uint8_t* p, size_t n)
{
    std::u16string out;
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i++];
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= extra == 3 ? 7 : extra == 2 ? 15 : extra == 1 ? 31 : 0x7F;
        for (int k = 0; k < extra && i < n; ++k) c = (c << 6) | (p[i++] & 0x3F);
        // Four-byte leads can carry 21 bits, up to 0x1FFFFF, which no surrogate pair could hold.
        if (c > 0x10FFFF)
            c = 0xFFFD;
        if (c >= 0x10000) {
            // For example 0x1F600 leaves 0xF600, which splits into D83D and DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

kuGlyphManager* manager()
{
    // Built on the first input and kept for the whole process, so its state carries over from one
    // input to the next.
    static std::unique_ptr<kuGlyphManager> m = [] {
        qxCoreInit(kQxHeaderVersion);
        return std::make_unique<kuGlyphManager>(nullptr, 1024, 1024, 1);
    }();
    return m.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 2048)
        return 0;
    const uint8_t mode = data[0];
    std::u16string text;
    if (mode & 1) {
        for (size_t i = 1; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
    } else {
        text = fromUtf8(data + 1, size - 1);
    }
    kuGlyphManager* m = manager();
    kuGlyphString* s = nullptr;
    // Bits 1 and 2 of the mode byte give flags from 0 to 3.
    if (m->layoutString(text.data(), int(text.size()), (mode >> 1) & 3, s) == kGlyphOk && s) {
        for (int i = 0; i < s->count; ++i)
            if (kuGlyph* g = s->cells[size_t(i)].glyph; g && !g->bitmap) {
                kuGlyphBitmap* b = nullptr;
                if (g->key.palette->rasterize(m, g, b) == kGlyphOk && b)
                    g->key.palette->releaseBitmap(b);
            }
        m->freeString(s);
    }
    m->beginFrame();
    return 0;
}
