#pragma once

// A plain X11 window for the windowed-device test, kept apart so X11's
// macros never meet the test framework's.
#include <cstdint>

struct XTestWindow {
    void* display = nullptr;
    unsigned long window = 0;
    bool open(int width, int height);
    void sync();
    // 0xRRGGBB of a pixel as the X server holds it, or -1.
    long pixel(int x, int y);
    void close();
};
