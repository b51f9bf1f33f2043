// The kit's DXT1/DXT3 compressor: 32-bit pixels brought to 5:6:5 precision
// with error diffusion, then each 4 × 4 block encoded with the endpoint pair
// of the smallest error found by an exhaustive search and a refinement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A working image of 32-bit colours (byte 0 blue, 1 green, 2 red, 3 alpha),
// rows without padding.
class qxQuantImage32 {
public:
    qxQuantImage32(int width, int height, const uint8_t* pixels);

    // Error-diffusion reduction of each component to the given bits.
    void reducePrecision(int alphaBits, int redBits, int greenBits, int blueBits);
    // The alpha class 0 to 5 by the distinct alpha values; high and low as found.
    int classifyAlpha(int* high, int* low) const;

    int width() const { return _width; }
    int height() const { return _height; }
    uint32_t pixel(int x, int y) const { return _pixels[size_t(y) * size_t(_width) + size_t(x)]; }

private:
    int _width;
    int _height;
    std::vector<uint32_t> _pixels;
};

// Encodes a whole image: kind 1 DXT1, kind 2 DXT3, kind 0 chosen by the alpha class.
class qxDxtEncoder {
public:
    // Blocks in rows of blocks from the first row; answers the kind used.
    int encode(const qxQuantImage32& image, int kind, std::vector<uint8_t>* blocks);
};

// Mode 1 writes DXT1 blocks, any other mode DXT3 blocks, of width × height
// 32-bit pixels without row padding (qxDxtBlocksAlong blocks a side); answers 0.
int qxCompressDxt(int mode, uint32_t width, uint32_t height, const uint8_t* source, uint8_t* destination);
