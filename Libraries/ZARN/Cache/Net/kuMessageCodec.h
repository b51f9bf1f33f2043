#pragma once

// The serialiser of the login messages and the stored login records: fields
// in network byte order, in sections that are plain or enciphered, over a
// growable memory stream that travels as base64 text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ku::ZARN {

// Codec results.
enum : int {
    kuCODEC_OK = 0,
    kuCODEC_BAD_ARGUMENT = -1,
    kuCODEC_NO_MEMORY = -2,
    kuCODEC_END = -4,        // a read or write beyond a section or stream
    kuCODEC_FORMAT = -5,     // lengths, checksums, versions, counts, direction
    kuCODEC_UNSUPPORTED = -7,
    kuCODEC_STRING_TOO_LONG = -10,
    kuCODEC_FIELD_TOO_LONG = -11,
    kuCODEC_ARRAY_TOO_LARGE = -12,
};

constexpr int32_t kuSTREAM_NO_MEMORY = static_cast<int32_t>(0xC0000006u);
constexpr int32_t kuSTREAM_BAD_FORMAT = static_cast<int32_t>(0xC0000001u);

class kuMemoryStream {
public:
    static constexpr size_t kMaxSize = 131072;

    kuMemoryStream() = default;
    ~kuMemoryStream();
    kuMemoryStream(const kuMemoryStream&) = delete;
    kuMemoryStream& operator=(const kuMemoryStream&) = delete;

    // Appends at the position; 0xC0000006 beyond the size limit.
    int32_t write(const void* data, size_t n);
    // -4 when fewer than n bytes remain.
    int read(void* out, size_t n);
    // Standard base64 of the bytes from the start to the position.
    std::string toBase64() const;
    // Strict base64 (length a multiple of 4, "=" only in the last two places);
    // the bytes become the stream's contents, read from the start.
    int32_t fromBase64(const char* text, size_t length);
    // The bytes become the stream's contents, read from the start.
    int32_t assign(const void* data, size_t n);
    // Reads what was written from the start again.
    void rewind() { _position = 0; }

    const uint8_t* data() const { return _data; }
    size_t size() const { return _end; }
    size_t position() const { return _position; }
    size_t remaining() const { return _end - _position; }

private:
    int32_t reserve(size_t need);
    uint8_t* _data = nullptr;
    size_t _position = 0, _end = 0, _capacity = 0;
};

class kuMessageCodec;

// A section's cipher. An encoding one collects the bytes and writes its body
// on flush; a decoding one has read and deciphered its body when made.
class kuSectionCipher {
public:
    virtual ~kuSectionCipher() = default;
    virtual int write(const uint8_t* data, size_t n) = 0;
    virtual int read(uint8_t* out, size_t n) = 0;
    virtual int flush() = 0;
    // Data bytes left to read (decoding).
    virtual size_t left() const = 0;
    uint16_t kind = 0;
    uint32_t lead = 0;
};

// Makes the cipher of a section kind; the plain-only chooser knows kind 1.
using kuCipherChooser = int (*)(void* context, kuMessageCodec& codec, uint16_t kind, uint32_t lead, bool encode,
                                std::unique_ptr<kuSectionCipher>& out);
int plainOnlyChooser(void* context, kuMessageCodec& codec, uint16_t kind, uint32_t lead, bool encode,
                     std::unique_ptr<kuSectionCipher>& out);

// Section bodies, for choosers.
std::unique_ptr<kuSectionCipher> makePlainSection(kuMessageCodec& codec, bool encode, int& result);
struct kuRsaPublicKey;
std::unique_ptr<kuSectionCipher> makeRsaSection(kuMessageCodec& codec, const kuRsaPublicKey& key, bool encode,
                                                int& result);
// keyMaterial: 24 key bytes, then 8 vector bytes.
std::unique_ptr<kuSectionCipher> makeDes3Section(kuMessageCodec& codec, const uint8_t keyMaterial[32], bool encode,
                                                 int& result);

class kuMessageCodec {
public:
    enum Mode { kEncode = 0, kDecode = 1, kFree = 2 };

    explicit kuMessageCodec(kuMemoryStream& stream, kuCipherChooser chooser = nullptr, void* context = nullptr);
    ~kuMessageCodec(); // releases open sections without flushing

    Mode mode() const { return _mode; }
    void setMode(Mode m) { _mode = m; }

    // Field primitives: encode writes, decode reads, free releases.
    int u8(uint8_t& v);
    int u16(uint16_t& v);
    int u32(uint32_t& v);
    int i32(int32_t& v);
    int u64(uint64_t& v);
    int string(std::string& s, size_t maximum);
    int fixedBytes(uint8_t* data, size_t count);
    int countedBytes(std::vector<uint8_t>& data, size_t maximum);
    // u16 count, then each element through fn.
    template <class T, class Fn> int array(std::vector<T>& items, size_t maximum, Fn fn)
    {
        uint16_t count = 0;
        if (_mode == kFree) {
            items.clear();
            return 0;
        }
        if (_mode == kEncode) {
            if (items.size() > maximum || items.size() > 0xFFFF)
                return kuCODEC_FORMAT;
            if (items.size() * sizeof(T) > 0xFFFF)
                return kuCODEC_ARRAY_TOO_LARGE;
            count = static_cast<uint16_t>(items.size());
        }
        if (int r = u16(count))
            return r;
        if (_mode == kDecode) {
            if (count > maximum)
                return kuCODEC_FORMAT;
            if (size_t(count) * sizeof(T) > 0xFFFF)
                return kuCODEC_ARRAY_TOO_LARGE;
            items.assign(count, T{});
        }
        for (T& item : items)
            if (int r = fn(*this, item))
                return r;
        return 0;
    }

    int writeBytes(const uint8_t* data, size_t n);
    int readBytes(uint8_t* out, size_t n);
    int beginSection(uint16_t kind, uint32_t lead);
    int endSection();

    // The stream beneath, for section ciphers.
    int rawRead(uint8_t* out, size_t n);
    int rawWrite(const uint8_t* data, size_t n);

    // The kinds of the sections read so far, in order.
    const std::vector<uint16_t>& sectionKindsRead() const { return _kindsRead; }

private:
    int openReadSection();
    kuMemoryStream& _stream;
    kuCipherChooser _chooser;
    void* _context;
    Mode _mode = kEncode;
    std::unique_ptr<kuSectionCipher> _write, _read;
    std::vector<uint16_t> _kindsRead;
};

// The first record of every message.
struct kuMessageHeader {
    uint32_t id = 0;
    uint32_t version = 1; // 1: type and value; 2: type only
    uint32_t type = 0;
    uint32_t value = 0;
};
int codeHeader(kuMessageCodec& c, kuMessageHeader& h);

// "%.1d:" and, for kind 1, the bytes as "%02.2x" separated by "."; -1 for
// kind 0 with bytes, kind 1 without, or any other kind.
int formatId(int kind, const uint8_t* bytes, size_t count, std::string& out);

} // namespace ku::ZARN
