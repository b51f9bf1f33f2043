/*
 * Serialises fields into sections on a memory stream and reads them back; the codec's mode picks
 * the direction, so one field routine serves both. When encoding, bytes collect in the open
 * section, and a flush puts a length and the body, enciphered or plain, after the section header
 * already written. When decoding, the next header is read on demand, the chooser builds a section
 * that loads its whole body at once, and fields are copied out of that. An encoder has to finish
 * with endSection, or the last section's buffered bytes do not reach the stream.
 */
#include "Cache/Net/kuMessageCodec.h"

#include "Cache/Net/kuCipher.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ku::ZARN {

// ---- memory stream -------------------------------------------------------

kuMemoryStream::~kuMemoryStream()
{
    if (_data) {
        // The whole capacity is wiped, not just the bytes up to _end, because assign and
        // fromBase64 can leave older, longer contents beyond it.
        OPENSSL_cleanse(_data, _capacity); // messages carry passwords and keys
        std::free(_data);
    }
}

// Doubles from 4096, so a need of 5000 gives 8192. The limit is itself 4096 times a power of two,
// so doubling cannot overshoot it.
int32_t kuMemoryStream::reserve(size_t need)
{
    if (need <= _capacity)
        return 0;
    if (need > kMaxSize)
        return kuSTREAM_NO_MEMORY;
    size_t cap = _capacity ? _capacity : 4096;
    while (cap < need)
        cap *= 2;
    // A new block is filled and the old one wiped by hand, since realloc may move the data and
    // leave the old copy readable in freed memory.
    uint8_t* p = static_cast<uint8_t*>(std::malloc(cap));
    if (!p)
        return kuSTREAM_NO_MEMORY;
    if (_data) {
        std::memcpy(p, _data, _end);
        OPENSSL_cleanse(_data, _capacity);
        std::free(_data);
    }
    _data = p;
    _capacity = cap;
    return 0;
}

int32_t kuMemoryStream::write(const void* data, size_t n)
{
    if (n == 0)
        return 0;
    // The size is tested before the subtraction, so kMaxSize - n cannot wrap around.
    if (!data || n > kMaxSize || _position > kMaxSize - n)
        return kuSTREAM_NO_MEMORY;
    if (int32_t r = reserve(_position + n))
        return r;
    std::memcpy(_data + _position, data, n);
    _position += n;
    // Writing after a rewind overwrites in place, and the end moves only once the position passes
    // it.
    if (_position > _end)
        _end = _position;
    return 0;
}

// All or nothing: on a shortage neither the output nor the position changes.
int kuMemoryStream::read(void* out, size_t n)
{
    if (n > remaining())
        return kuCODEC_END;
    if (n)
        std::memcpy(out, _data + _position, n);
    _position += n;
    return 0;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes up to the position, not the end, so call it straight after writing; after a rewind it
// gives an empty string. The single byte 0x4D makes v 0x4D0000, whose first two groups are 19 and
// 16, giving "TQ==".
std::string kuMemoryStream::toBase64() const
{
    std::string s;
    const size_t n = _position;
    s.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = uint32_t(_data[i]) << 16 | (i + 1 < n ? uint32_t(_data[i + 1]) << 8 : 0) |
                           (i + 2 < n ? uint32_t(_data[i + 2]) : 0);
        s += kB64[v >> 18];
        s += kB64[(v >> 12) & 63];
        s += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        s += i + 2 < n ? kB64[v & 63] : '=';
    }
    return s;
}

static int b64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Null text is accepted with length zero and leaves an empty stream. Once the size checks have
// passed, the old contents are gone, and a bad character further on leaves the stream empty too.
int32_t kuMemoryStream::fromBase64(const char* text, size_t length)
{
    if ((!text && length) || length % 4)
        return kuSTREAM_BAD_FORMAT;
    // Counts padding as data, so the reserve covers three bytes for each group and the stores
    // below need no bounds check. Text that would reach the size limit only through its padding is
    // refused as well.
    const size_t bytes = length / 4 * 3;
    if (bytes > kMaxSize)
        return kuSTREAM_NO_MEMORY;
    _position = _end = 0;
    if (int32_t r = reserve(bytes))
        return r;
    size_t out = 0;
    for (size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        int pad = 0;
        uint32_t v = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding still shifts v by six bits, so the real bytes end up in their usual places.
            // For "TQ==" v becomes 0x4D0000, pad is 2 and just the top byte is stored.
            if (c == '=' && last && j >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            const int x = b64Value(c);
            if (x < 0 || pad) // "=" only at the very end
                return kuSTREAM_BAD_FORMAT;
            v = v << 6 | uint32_t(x);
        }
        _data[out++] = uint8_t(v >> 16);
        if (pad < 2)
            _data[out++] = uint8_t(v >> 8);
        if (pad < 1)
            _data[out++] = uint8_t(v);
    }
    _end = out;
    _position = 0;
    return 0;
}

int32_t kuMemoryStream::assign(const void* data, size_t n)
{
    // Dropping the end as well as the position makes the new bytes replace the old contents, even
    // when they are shorter.
    _position = _end = 0;
    if (int32_t r = write(data, n))
        return r;
    _position = 0;
    return 0;
}

// ---- sections ------------------------------------------------------------

namespace {

// The sum cannot wrap for section bodies, which stay below 64 KiB: 65535 bytes of 255 add up to
// under 2^24.
uint32_t sum8(const uint8_t* p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return s;
}

// Bytes collected for encoding, or deciphered for decoding, wiped when done.
class Buffered : public kuSectionCipher {
public:
    ~Buffered() override { wipe(); }
    // Decoders move _at past the checksum first, so this counts field bytes alone and a section
    // holding nothing but its checksum reports zero.
    size_t left() const override { return _buf.size() - _at; }
    int read(uint8_t* out, size_t n) override
    {
        if (n > left())
            return kuCODEC_END;
        if (n)
            std::memcpy(out, _buf.data() + _at, n);
        _at += n;
        return 0;
    }

protected:
    // Overwrites the bytes but keeps the size; callers that reuse the buffer must reset it
    // afterwards.
    void wipe()
    {
        if (!_buf.empty())
            OPENSSL_cleanse(_buf.data(), _buf.size());
    }
    std::vector<uint8_t> _buf;
    size_t _at = 0;
};

// The body is a 16-bit big-endian length and then the bytes as they are: three data bytes are led
// by 00 03.
class PlainSection final : public Buffered {
public:
    explicit PlainSection(kuMessageCodec& c) : _codec(c) {}
    int decodeBody()
    {
        uint8_t h[2];
        if (int r = _codec.rawRead(h, 2))
            return r;
        _buf.resize(size_t(h[0]) << 8 | h[1]);
        return _codec.rawRead(_buf.data(), _buf.size());
    }
    int write(const uint8_t* data, size_t n) override
    {
        // A larger body would not fit the 16-bit length.
        if (_buf.size() + n > 0xFFFF)
            return kuCODEC_FORMAT;
        _buf.insert(_buf.end(), data, data + n);
        return 0;
    }
    int flush() override
    {
        if (_buf.empty())
            return 0;
        const uint8_t h[2] = {uint8_t(_buf.size() >> 8), uint8_t(_buf.size())};
        int r = _codec.rawWrite(h, 2);
        if (!r)
            r = _codec.rawWrite(_buf.data(), _buf.size());
        wipe();
        // Emptying the buffer makes a second flush write nothing, so endSection followed by
        // beginSection does not repeat the body.
        _buf.clear();
        return r;
    }

private:
    kuMessageCodec& _codec;
};

// The checksum, the 32-bit sum of the rest, leads the enciphered bytes; the
// vector is restored after each section, as the peer expects.
class Des3Section final : public Buffered {
public:
    static constexpr size_t kMaxUsed = 65528;
    Des3Section(kuMessageCodec& c, const uint8_t km[32], bool encode) : _codec(c)
    {
        _ok = _des.init(km, km + 24, encode) == 0;
        // Four bytes are held at the front for the checksum, which is known only at flush; a size
        // of 4 therefore means no data.
        if (encode)
            _buf.assign(4, 0);
    }
    bool ok() const { return _ok; }
    int decodeBody()
    {
        uint8_t h[2];
        if (int r = _codec.rawRead(h, 2))
            return r;
        // The length on the stream counts checksum and data but not the padding, which the reader
        // works out by rounding up to 8. Five data bytes give 9 here, with 16 enciphered bytes
        // following.
        const size_t used = size_t(h[0]) << 8 | h[1];
        if (used < 4 || used > kMaxUsed)
            return kuCODEC_FORMAT;
        const size_t padded = (used + 7) & ~size_t(7);
        _buf.resize(padded);
        if (int r = _codec.rawRead(_buf.data(), padded))
            return r;
        if (_des.update(_buf.data(), _buf.data(), padded))
            return kuCODEC_BAD_ARGUMENT;
        _des.restart();
        const uint32_t want = uint32_t(_buf[0]) << 24 | uint32_t(_buf[1]) << 16 | uint32_t(_buf[2]) << 8 | _buf[3];
        // The sum covers the padding too, so it has to be taken before the buffer is cut back to
        // the used length. A wrong key will usually show up here as a format error.
        if (want != sum8(_buf.data() + 4, padded - 4))
            return kuCODEC_FORMAT;
        _buf.resize(used);
        _at = 4;
        return 0;
    }
    int write(const uint8_t* data, size_t n) override
    {
        if (_buf.size() + n > 0xFFFF)
            return kuCODEC_FORMAT;
        _buf.insert(_buf.end(), data, data + n);
        return 0;
    }
    int flush() override
    {
        if (_buf.size() <= 4)
            return 0;
        const size_t used = _buf.size();
        if (used > kMaxUsed) // the padded length would not fit its 16 bits
            return kuCODEC_FORMAT;
        const size_t padded = (used + 7) & ~size_t(7);
        _buf.resize(padded);
        // The padding must be in place before the sum is taken, because the reader sums it as
        // well.
        for (size_t i = used; i < padded; ++i)
            _buf[i] = uint8_t(randomNext());
        const uint32_t s = sum8(_buf.data() + 4, padded - 4);
        _buf[0] = uint8_t(s >> 24);
        _buf[1] = uint8_t(s >> 16);
        _buf[2] = uint8_t(s >> 8);
        _buf[3] = uint8_t(s);
        if (_des.update(_buf.data(), _buf.data(), padded))
            return kuCODEC_BAD_ARGUMENT;
        _des.restart();
        const uint8_t h[2] = {uint8_t(used >> 8), uint8_t(used)};
        int r = _codec.rawWrite(h, 2);
        if (!r)
            r = _codec.rawWrite(_buf.data(), padded);
        wipe();
        // Back to the constructor's state, with room for the next checksum, so the section can be
        // written to again.
        _buf.assign(4, 0);
        return r;
    }

private:
    kuMessageCodec& _codec;
    kuDes3Context _des;
    bool _ok = false;
};

// At most modulus length - 11 bytes, the first two a 16-bit sum of the data.
class RsaSection final : public Buffered {
public:
    RsaSection(kuMessageCodec& c, const kuRsaPublicKey& key, bool encode) : _codec(c), _key(key)
    {
        // The length of every enciphered block in bytes; zero marks a key that cannot be used, and
        // the factory then refuses the section.
        _k = rsaModulusBytes(key.bits);
        if (encode)
            _buf.assign(2, 0);
    }
    bool ok() const { return _k != 0; }
    int decodeBody()
    {
        uint8_t h[2];
        if (int r = _codec.rawRead(h, 2))
            return r;
        // One section is exactly one block, so its length field must equal the modulus length.
        if ((size_t(h[0]) << 8 | h[1]) != _k)
            return kuCODEC_FORMAT;
        uint8_t in[kuRSA_BYTES];
        if (int r = _codec.rawRead(in, _k))
            return r;
        _buf.resize(_k);
        size_t n = 0;
        if (rsaPublicDecrypt(_key, _buf.data(), &n, in))
            return kuCODEC_BAD_ARGUMENT;
        _buf.resize(n);
        if (n < 2)
            return kuCODEC_FORMAT;
        // Masked to 16 bits to match flush, which stores just the low two bytes of the sum.
        if ((uint32_t(_buf[0]) << 8 | _buf[1]) != (sum8(_buf.data() + 2, n - 2) & 0xFFFF))
            return kuCODEC_FORMAT;
        _at = 2;
        return 0;
    }
    int write(const uint8_t* data, size_t n) override
    {
        // The two checksum bytes count towards the limit: a 128-byte modulus allows 117 bytes, of
        // which 115 are data. Data is not split over blocks, so an overfull section fails and the
        // caller must begin another.
        if (_buf.size() + n > _k - 11)
            return kuCODEC_END;
        _buf.insert(_buf.end(), data, data + n);
        return 0;
    }
    int flush() override
    {
        if (_buf.size() <= 2)
            return 0;
        const uint32_t s = sum8(_buf.data() + 2, _buf.size() - 2);
        _buf[0] = uint8_t(s >> 8);
        _buf[1] = uint8_t(s);
        uint8_t out[kuRSA_BYTES];
        if (rsaPublicEncrypt(_key, out, _buf.data(), _buf.size()))
            return kuCODEC_BAD_ARGUMENT;
        const uint8_t h[2] = {uint8_t(_k >> 8), uint8_t(_k)};
        int r = _codec.rawWrite(h, 2);
        if (!r)
            r = _codec.rawWrite(out, _k);
        wipe();
        _buf.assign(2, 0);
        return r;
    }

private:
    kuMessageCodec& _codec;
    kuRsaPublicKey _key;
    size_t _k = 0;
};

} // namespace

// As in the other two factories, a decoding section is returned only after its body has been read,
// and any failure gives null with the code in result.
std::unique_ptr<kuSectionCipher> makePlainSection(kuMessageCodec& codec, bool encode, int& result)
{
    auto s = std::make_unique<PlainSection>(codec);
    result = encode ? 0 : s->decodeBody();
    return result ? nullptr : std::move(s);
}

std::unique_ptr<kuSectionCipher> makeDes3Section(kuMessageCodec& codec, const uint8_t keyMaterial[32], bool encode,
                                                 int& result)
{
    auto s = std::make_unique<Des3Section>(codec, keyMaterial, encode);
    // The key is checked first, so a rejected one consumes nothing from the stream.
    result = !s->ok() ? kuCODEC_BAD_ARGUMENT : encode ? 0 : s->decodeBody();
    return result ? nullptr : std::move(s);
}

std::unique_ptr<kuSectionCipher> makeRsaSection(kuMessageCodec& codec, const kuRsaPublicKey& key, bool encode,
                                                int& result)
{
    auto s = std::make_unique<RsaSection>(codec, key, encode);
    result = !s->ok() ? kuCODEC_BAD_ARGUMENT : encode ? 0 : s->decodeBody();
    return result ? nullptr : std::move(s);
}

// Used when the codec is given no chooser; context and lead play no part.
int plainOnlyChooser(void*, kuMessageCodec& codec, uint16_t kind, uint32_t, bool encode,
                     std::unique_ptr<kuSectionCipher>& out)
{
    if (kind != 1)
        return kuCODEC_UNSUPPORTED;
    int r = 0;
    out = makePlainSection(codec, encode, r);
    return r;
}

// ---- codec ---------------------------------------------------------------

kuMessageCodec::kuMessageCodec(kuMemoryStream& stream, kuCipherChooser chooser, void* context)
    : _stream(stream), _chooser(chooser ? chooser : plainOnlyChooser), _context(context)
{
}

kuMessageCodec::~kuMessageCodec() = default;

int kuMessageCodec::rawRead(uint8_t* out, size_t n) { return _stream.read(out, n); }

int kuMessageCodec::rawWrite(const uint8_t* data, size_t n)
{
    // The stream's own error codes are folded into one codec result, so callers see a single
    // family of codes.
    return _stream.write(data, n) ? kuCODEC_END : 0;
}

// Closes the section before it, then writes a header of four lead bytes and two kind bytes; kind
// 256 with lead 0 is 00 00 00 00 01 00.
int kuMessageCodec::beginSection(uint16_t kind, uint32_t lead)
{
    if (_mode != kEncode)
        return kuCODEC_FORMAT;
    // The previous body is still in memory and must reach the stream before the new header. The
    // section is dropped even if its flush fails.
    if (_write) {
        const int r = _write->flush();
        _write.reset();
        if (r)
            return r;
    }
    const uint8_t h[6] = {uint8_t(lead >> 24), uint8_t(lead >> 16), uint8_t(lead >> 8),
                          uint8_t(lead),       uint8_t(kind >> 8),  uint8_t(kind)};
    if (int r = rawWrite(h, 6))
        return r;
    std::unique_ptr<kuSectionCipher> s;
    if (int r = _chooser(_context, *this, kind, lead, true, s))
        return r;
    if (!s)
        return kuCODEC_UNSUPPORTED;
    s->kind = kind;
    s->lead = lead;
    _write = std::move(s);
    return 0;
}

// Flushes without closing: the section stays current, and a following beginSection finds it empty
// and adds nothing. Begin a new section before writing more fields, because a section header is
// written only there.
int kuMessageCodec::endSection()
{
    return _write ? _write->flush() : 0;
}

int kuMessageCodec::writeBytes(const uint8_t* data, size_t n)
{
    if (_mode != kEncode)
        return kuCODEC_FORMAT;
    // Fields written before any beginSection go into a plain section, so a custom chooser must
    // accept kind 1 if callers rely on this.
    if (!_write)
        if (int r = beginSection(1, 0))
            return r;
    return n ? _write->write(data, n) : 0;
}

int kuMessageCodec::openReadSection()
{
    // A section without data bytes is passed over.
    while (!_read) {
        uint8_t h[6];
        if (int r = rawRead(h, 6))
            return r;
        const uint32_t lead = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        const uint16_t kind = uint16_t(h[4] << 8 | h[5]);
        std::unique_ptr<kuSectionCipher> s;
        if (int r = _chooser(_context, *this, kind, lead, false, s))
            return r;
        if (!s)
            return kuCODEC_UNSUPPORTED;
        s->kind = kind;
        s->lead = lead;
        // Recorded before the emptiness test, so skipped sections are listed too.
        _kindsRead.push_back(kind);
        if (s->left())
            _read = std::move(s);
    }
    return 0;
}

// A single read cannot cross sections: asking for more than is left fails with kuCODEC_END and
// consumes nothing. Encoder and decoder must therefore place section breaks between the same
// fields.
int kuMessageCodec::readBytes(uint8_t* out, size_t n)
{
    if (_mode != kDecode)
        return kuCODEC_FORMAT;
    // Returning early keeps an empty field at the end of a message from looking for another
    // section.
    if (n == 0)
        return 0;
    if (int r = openReadSection())
        return r;
    if (int r = _read->read(out, n))
        return r;
    // Closing here does not touch the next header, so after a read the last entry of
    // sectionKindsRead is the section the bytes came from.
    if (_read->left() == 0)
        _read.reset(); // the next read starts at the next section header
    return 0;
}

int kuMessageCodec::u8(uint8_t& v)
{
    if (_mode == kFree)
        return 0;
    return _mode == kEncode ? writeBytes(&v, 1) : readBytes(&v, 1);
}

int kuMessageCodec::u16(uint16_t& v)
{
    if (_mode == kFree)
        return 0;
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    if (_mode == kEncode)
        return writeBytes(b, 2);
    if (int r = readBytes(b, 2))
        return r;
    // Assigned after a complete read, so a failure leaves the caller's value alone.
    v = uint16_t(b[0] << 8 | b[1]);
    return 0;
}

int kuMessageCodec::u32(uint32_t& v)
{
    if (_mode == kFree)
        return 0;
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    if (_mode == kEncode)
        return writeBytes(b, 4);
    if (int r = readBytes(b, 4))
        return r;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 0;
}

int kuMessageCodec::i32(int32_t& v)
{
    uint32_t u = static_cast<uint32_t>(v);
    const int r = u32(u);
    v = static_cast<int32_t>(u);
    return r;
}

// Two 32-bit halves, high half first; the value changes only when both have been coded.
int kuMessageCodec::u64(uint64_t& v)
{
    uint32_t hi = uint32_t(v >> 32), lo = uint32_t(v);
    if (int r = u32(hi))
        return r;
    if (int r = u32(lo))
        return r;
    v = uint64_t(hi) << 32 | lo;
    return 0;
}

// A 16-bit length and then the bytes, without a terminator. The maximum limits what is decoded;
// encoding is bounded by the length field.
int kuMessageCodec::string(std::string& s, size_t maximum)
{
    if (_mode == kFree) {
        if (!s.empty())
            OPENSSL_cleanse(s.data(), s.size());
        s.clear();
        return 0;
    }
    uint16_t len = 0;
    if (_mode == kEncode) {
        if (s.size() > 0xFFFF)
            return kuCODEC_STRING_TOO_LONG;
        len = static_cast<uint16_t>(s.size());
        if (int r = u16(len))
            return r;
        return writeBytes(reinterpret_cast<const uint8_t*>(s.data()), len);
    }
    if (int r = u16(len))
        return r;
    // Checked before the string is sized, so an oversized length is refused without allocating for
    // it.
    if (len > maximum)
        return kuCODEC_FIELD_TOO_LONG;
    s.assign(len, '\0');
    return readBytes(reinterpret_cast<uint8_t*>(s.data()), len);
}

// No length is stored, so both directions must pass the same count.
int kuMessageCodec::fixedBytes(uint8_t* data, size_t count)
{
    if (_mode == kFree || count == 0)
        return 0;
    return _mode == kEncode ? writeBytes(data, count) : readBytes(data, count);
}

int kuMessageCodec::countedBytes(std::vector<uint8_t>& data, size_t maximum)
{
    if (_mode == kFree) {
        data.clear();
        return 0;
    }
    uint16_t len = 0;
    if (_mode == kEncode) {
        // Unlike string, the maximum applies when encoding as well.
        if (data.size() > maximum || data.size() > 0xFFFF)
            return kuCODEC_FIELD_TOO_LONG;
        len = static_cast<uint16_t>(data.size());
        if (int r = u16(len))
            return r;
        return writeBytes(data.data(), len);
    }
    if (int r = u16(len))
        return r;
    if (len > maximum)
        return kuCODEC_FIELD_TOO_LONG;
    data.assign(len, 0);
    return readBytes(data.data(), len);
}

int codeHeader(kuMessageCodec& c, kuMessageHeader& h)
{
    // Clearing first leaves value at 0 for version 2, which does not carry that field.
    if (c.mode() == kuMessageCodec::kDecode)
        h = kuMessageHeader{};
    if (int r = c.u32(h.id))
        return r;
    if (int r = c.u32(h.version))
        return r;
    // The version decides the layout of the rest, so an unknown one stops here: version 1 takes 16
    // bytes, version 2 takes 12.
    if (h.version != 1 && h.version != 2)
        return kuCODEC_FORMAT;
    if (int r = c.u32(h.type))
        return r;
    if (h.version == 1)
        return c.u32(h.value);
    return 0;
}

// Kind 1 with bytes 0A FF gives "1:0a.ff", and kind 0 gives "0:". On a bad argument out is left as
// it was.
int formatId(int kind, const uint8_t* bytes, size_t count, std::string& out)
{
    if (!((kind == 0 && count == 0) || (kind == 1 && count > 0 && bytes)))
        return kuCODEC_BAD_ARGUMENT;
    // Large enough for each piece, since the check above limits kind to one digit and a later byte
    // takes three characters and the terminator.
    char b[8];
    std::snprintf(b, sizeof b, "%.1d:", kind);
    out = b;
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? ".%02x" : "%02x", bytes[i]);
        out += b;
    }
    return 0;
}

} // namespace ku::ZARN
