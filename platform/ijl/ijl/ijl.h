#pragma once

// A JPEG reader in the shape of the Intel JPEG Library: a properties record,
// a parameter read and a whole-image read into a caller's buffer. Every call
// answers 0 on success.
#include <cstddef>
#include <cstdint>

enum IJL_COLOR { IJL_RGB = 1, IJL_BGR = 2 };

struct JPEG_CORE_PROPERTIES {
    // Input stream.
    const uint8_t* JPGBytes = nullptr;
    size_t JPGSizeBytes = 0;
    // Filled by ijlReadParams.
    int JPGWidth = 0;
    int JPGHeight = 0;
    int JPGChannels = 0;
    // Output image: the first pixel, its width and height (a negative height
    // means rows from the top down), bytes of padding after each row, the
    // channel count (3) and the channel order.
    uint8_t* DIBBytes = nullptr;
    int DIBWidth = 0;
    int DIBHeight = 0;
    int DIBPadBytes = 0;
    int DIBChannels = 3;
    IJL_COLOR DIBColor = IJL_RGB;
    // Output file of ijlWrite; quality 1 to 100 (75 the library's default).
    const char* JPGFile = nullptr;
    int JPGQuality = 75;
    // The decoder; owned by the record between ijlInit and ijlFree.
    void* handle = nullptr;
};

enum IJLIOTYPE { IJL_JBUFF_READPARAMS = 1, IJL_JBUFF_READWHOLEIMAGE = 2, IJL_JFILE_WRITEWHOLEIMAGE = 8 };

constexpr int IJL_OK = 0;
constexpr int IJL_ERR_INIT = -1;
constexpr int IJL_ERR_STREAM = -2;
constexpr int IJL_ERR_ARGS = -3;
constexpr int IJL_ERR_FILE = -4;

int ijlInit(JPEG_CORE_PROPERTIES* props);
int ijlRead(JPEG_CORE_PROPERTIES* props, IJLIOTYPE what);
int ijlFree(JPEG_CORE_PROPERTIES* props);
// Writes the DIB image as a 4:2:0 YCbCr JPEG file at JPGFile. The file
// appears whole or not at all: it is written beside the path and renamed.
int ijlWrite(JPEG_CORE_PROPERTIES* props, IJLIOTYPE what);
const char* ijlErrorStr(int code);
