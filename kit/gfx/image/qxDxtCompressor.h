// The kit's DXT1/DXT3 compressor: 32-bit pixels brought to 5:6:5 precision
// with error diffusion, then each 4 × 4 block encoded with the endpoint pair
// of the smallest error found by an exhaustive search and a refinement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qxQuantImage.h"

// Encodes a whole image: kind 1 DXT1, kind 2 DXT3, kind 0 chosen by the alpha class.
class qxDxtEncoder {
public:
    // Blocks in rows of blocks from the first row; answers the kind used.
    int encode(const qxQuantImage32& image, int kind, std::vector<uint8_t>* blocks);
};

// Mode 1 writes DXT1 blocks, any other mode DXT3 blocks, of width × height
// 32-bit pixels without row padding (qxDxtBlocksAlong blocks a side); answers 0.
int qxCompressDxt(int mode, uint32_t width, uint32_t height, const uint8_t* source, uint8_t* destination);
