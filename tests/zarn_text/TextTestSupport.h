// A headless visual context for the text tests, and the table of sample texts.
#pragma once

#include <string>
#include <vector>

#include "kitDx8TestSupport.h"

struct SampleText {
    const char* what;
    std::u16string text;
    bool complex;
};
std::vector<SampleText> sampleTexts();

// A context with a back buffer of the size given and its device, or null.
qxDxVisualContext* makeTextContext(int width = 128, int height = 128);
