/*
 * Builds the strings that the layout tests run through, and a context with its device initialised
 * and lighting off, which the caller must unref.
 */
#include "TextTestSupport.h"

std::vector<SampleText> sampleTexts()
{
    std::u16string longText;
    for (int i = 0; i < 10000; ++i) longText += char16_t(u'a' + i % 26);
    // The flag is true where layout yields at least one run glyph (character 0); false means one
    // cell per UTF-16 unit, 10000 for the long text.
    return {
        {"latin with accents", u"Caf\u00e9 Z\u00fcrich", false},
        {"greek", u"\u0391\u03b8\u03ae\u03bd\u03b1", false},
        {"cyrillic", u"\u041c\u043e\u0441\u043a\u0432\u0430", false},
        {"arabic with digits", u"\u0627\u0644\u0642\u0627\u0647\u0631\u0629 2024", true},
        {"hebrew with digits", u"\u05ea\u05dc \u05d0\u05d1\u05d9\u05d1 123", true},
        {"devanagari", u"\u0928\u0908 \u0926\u093f\u0932\u094d\u0932\u0940", true},
        {"cjk", u"\u6771\u4eac\u90fd", false},
        {"emoji outside the basic plane", u"Globe \U0001F30D", true},
        {"combining mark", u"Cafe\u0301", true},
        {"long", longText, false},
    };
}

qxDxVisualContext* makeTextContext(int width, int height)
{
    setGfxSettings("");
    qxDxVisualContext* context = makeContext(width, height);
    if (!context)
        return nullptr;
    // The context is released here, so a null result leaves the caller nothing to unref.
    if (context->initializeDevice() != qxResult(0)) {
        context->unref();
        return nullptr;
    }
    context->setLightingEnabled(false);
    return context;
}
