#pragma once

// Images named by a path or an address as textures of the visual context.
#include <cstdint>

class qxVisualContext;
class qxVertexArray;

namespace ku::ZARN {

class kuTexture {
public:
    // Debug view of a texture over the viewport (0, 0, width, height); every
    // state it touches is restored.
    static void drawTexturedQuad(qxVisualContext* vc, int textureId, int width, int height);
    // Drops the shared quad of drawTexturedQuad (rebuilt on next use).
    static void releaseQuad();
    // Makes unit 0 draw the plain colour, as a white texture would.
    static void bindWhite(qxVisualContext* vc);
};

// A kit vertex array of the visual context's class with positions and
// texSets sets of texture coordinates; null when it cannot be made.
qxVertexArray* kuCreateVertexArray(qxVisualContext* vc, uint32_t vertexCount, unsigned texSets, uint32_t usage);

} // namespace ku::ZARN
