/*
 * Decodes JPEG data from memory and writes JPEG files through TurboJPEG, with a caller's record
 * carrying the arguments and results. Reading needs ijlInit first, as the decoder lives in the
 * record until ijlFree; ijlWrite makes its own compressor and needs neither. The header's size is
 * kept in the record between calls, and a whole-image read fetches it when it is still zero.
 */
#include "ijl/ijl.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int ijlInit(JPEG_CORE_PROPERTIES* props)
{
    if (!props)
        return IJL_ERR_ARGS;
    *props = JPEG_CORE_PROPERTIES{};
    props->handle = tjInitDecompress();
    return props->handle ? IJL_OK : IJL_ERR_INIT;
}

int ijlFree(JPEG_CORE_PROPERTIES* props)
{
    if (!props)
        return IJL_ERR_ARGS;
    if (props->handle)
        tjDestroy(static_cast<tjhandle>(props->handle));
    // Cleared so that a second ijlFree does not destroy the decoder twice.
    props->handle = nullptr;
    return IJL_OK;
}

namespace {

int readParams(JPEG_CORE_PROPERTIES* p)
{
    // TurboJPEG takes the size as unsigned long, which can be narrower than size_t.
    if (!p->JPGBytes || p->JPGSizeBytes == 0 || p->JPGSizeBytes > ULONG_MAX)
        return IJL_ERR_ARGS;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(static_cast<tjhandle>(p->handle), p->JPGBytes,
                            static_cast<unsigned long>(p->JPGSizeBytes), &w, &h, &subsamp, &colorspace) != 0)
        return IJL_ERR_STREAM;
    if (w <= 0 || h <= 0)
        return IJL_ERR_STREAM;
    p->JPGWidth = w;
    p->JPGHeight = h;
    p->JPGChannels = colorspace == TJCS_GRAY ? 1 : 3;
    return IJL_OK;
}

int readImage(JPEG_CORE_PROPERTIES* p)
{
    if (!p->DIBBytes || p->DIBChannels != 3 || p->DIBWidth <= 0 || p->DIBHeight == 0 || p->DIBPadBytes < 0)
        return IJL_ERR_ARGS;
    // A width other than zero counts as a header already read, so a caller who changes the stream
    // must read the parameters again.
    if (p->JPGWidth == 0 && readParams(p) != IJL_OK)
        return IJL_ERR_STREAM;
    // Only the stream's own size is decoded; no scaling.
    const int rows = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
    if (p->DIBWidth != p->JPGWidth || rows != p->JPGHeight)
        return IJL_ERR_ARGS;
    // Computed in 64 bits, then checked, as the library takes an int: 5 pixels and 1 byte of
    // padding give 16.
    const long long pitch = static_cast<long long>(p->DIBWidth) * 3 + p->DIBPadBytes;
    if (pitch > INT_MAX)
        return IJL_ERR_ARGS;
    const int fmt = p->DIBColor == IJL_BGR ? TJPF_BGR : TJPF_RGB;
    // A warning means damaged data (corrupt entropy codes, a missing end):
    // the image is refused, not drawn with the damage in it.
    int flags = TJFLAG_STOPONWARNING;
    if (p->DIBHeight > 0)
        flags |= TJFLAG_BOTTOMUP;
    if (tjDecompress2(static_cast<tjhandle>(p->handle), p->JPGBytes, static_cast<unsigned long>(p->JPGSizeBytes),
                      p->DIBBytes, p->DIBWidth, static_cast<int>(pitch), rows, fmt, flags) != 0)
        return IJL_ERR_STREAM; // a cut-off stream is a failure too, not a grey-filled image
    return IJL_OK;
}

} // namespace

int ijlRead(JPEG_CORE_PROPERTIES* props, IJLIOTYPE what)
{
    if (!props || !props->handle)
        return IJL_ERR_ARGS;
    switch (what) {
    case IJL_JBUFF_READPARAMS:
        return readParams(props);
    case IJL_JBUFF_READWHOLEIMAGE:
        return readImage(props);
    case IJL_JFILE_WRITEWHOLEIMAGE:
        break; // a write, not a read
    }
    return IJL_ERR_ARGS;
}

int ijlWrite(JPEG_CORE_PROPERTIES* p, IJLIOTYPE what)
{
    // INT_MIN is refused because its negation does not fit in an int.
    if (!p || what != IJL_JFILE_WRITEWHOLEIMAGE || !p->DIBBytes || !p->JPGFile || p->DIBWidth <= 0 ||
        p->DIBHeight == 0 || p->DIBHeight == INT_MIN || p->DIBChannels != 3 || p->DIBPadBytes < 0)
        return IJL_ERR_ARGS;
    const int height = p->DIBHeight < 0 ? -p->DIBHeight : p->DIBHeight;
    // Keeps the pitch below from overflowing; the padding is subtracted from the limit rather than
    // added to the width, which could itself overflow.
    if (p->DIBWidth > INT_MAX / 3 - p->DIBPadBytes)
        return IJL_ERR_ARGS;
    const int pitch = p->DIBWidth * 3 + p->DIBPadBytes;
    // A positive height is a bottom-up image: start at its last row, step back.
    const unsigned char* first = p->DIBBytes;
    // The pointer stays at the start of the buffer; with TJFLAG_BOTTOMUP the library itself takes
    // the buffer's last row as the top of the picture.
    int flags = 0;
    if (p->DIBHeight > 0)
        flags |= TJFLAG_BOTTOMUP;
    tjhandle h = tjInitCompress();
    if (!h)
        return IJL_ERR_INIT;
    // Null and zero let tjCompress2 allocate the buffer, which has to go back through tjFree on
    // each path.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int quality = p->JPGQuality >= 1 && p->JPGQuality <= 100 ? p->JPGQuality : 75;
    const int rc = tjCompress2(h, first, p->DIBWidth, pitch, height, p->DIBColor == IJL_BGR ? TJPF_BGR : TJPF_RGB,
                               &out, &size, TJSAMP_420, quality, flags);
    tjDestroy(h);
    if (rc != 0) {
        tjFree(out);
        return IJL_ERR_STREAM;
    }
    const std::string target(p->JPGFile);
    const std::string temp = target + ".part";
    bool ok = false;
    if (FILE* f = std::fopen(temp.c_str(), "wb")) {
        // Each call stands before "&& ok", so it runs even after a failure and the file is still
        // closed. The data is synced before the rename, so the final name does not appear ahead of
        // its contents; a failed write leaves an earlier target in place.
        ok = std::fwrite(out, 1, size, f) == size;
        ok = std::fflush(f) == 0 && ok;
        ok = fsync(fileno(f)) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        if (ok)
            ok = std::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok)
            std::remove(temp.c_str());
    }
    tjFree(out);
    return ok ? IJL_OK : IJL_ERR_FILE;
}

const char* ijlErrorStr(int code)
{
    switch (code) {
    case IJL_OK: return "no error";
    case IJL_ERR_INIT: return "the JPEG coder could not be made";
    case IJL_ERR_STREAM: return "the image could not be coded";
    case IJL_ERR_ARGS: return "bad arguments";
    case IJL_ERR_FILE: return "the file could not be written";
    default: return "unknown error";
    }
}
