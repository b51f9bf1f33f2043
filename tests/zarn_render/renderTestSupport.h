// The render context of a test program: one per process, on an off-screen
// EGL surface, with a view of the whole globe from three radii away.
#pragma once

#include "render/context/RenderContextImpl.h"
#include "render/context/kuRenderParts.h"

#include <cstdint>
#include <vector>

namespace ku::ZARN::test {

// Made on first use at the given size (later calls keep the first size).
RenderContextImpl* renderContext(int width = 256, int height = 256);
// Puts the eye on the +z axis at distance from the centre, looking at it.
void lookAtGlobe(double distance);
// The pixel (red, green, blue) of the last drawn frame, rows from the top.
struct Rgb {
    int r, g, b;
};
std::vector<Rgb> readFrame(int& width, int& height);

// A database part that is open and empty: the frame draws the sky around a
// bare globe. Counts its calls and records which thread made them.
struct FakeDatabase {
    static void install(bool open);
    static void uninstall();
    static inline bool open = true;
    static inline int loadingFrames = 0; // updateCache answers true this many more times
};

} // namespace ku::ZARN::test
