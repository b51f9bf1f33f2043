// The login service's readers take what a client posts and sends: the form
// body of a login or session message and the cookie header of a data request.
// The harness holds the service's key, so most inputs are records it
// enciphers itself and the fuzzer reaches the record readers behind the RSA
// and triple-DES sections.
#include "LoginService.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using dataserver::Bytes;

// PBKDF2 with one round: a known account whose check costs little per run.
std::string quickHash(const std::string& password)
{
    const std::string salt = "fuzz";
    uint8_t h[32];
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const uint8_t*>(salt.data()),
                      int(salt.size()), 1, EVP_sha256(), 32, h);
    std::string hex;
    char b[3];
    for (uint8_t v : h) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    return "pbkdf2-sha256:1:" + salt + ":" + hex;
}

struct Service {
    dataserver::PKey key = dataserver::generateServiceKey();
    EVP_PKEY* pub = key.get();  // kept for enciphering; the service gets its own handle
    dataserver::LoginService login;
    Service()
        : login(dataserver::PKey(EVP_PKEY_dup(key.get())), {dataserver::Account{"demo", quickHash("demo"), 1001}}, 600,
                [] { return int64_t(1000); }, limits())
    {
    }
    static dataserver::LoginOptions limits()
    {
        dataserver::LoginOptions o;
        o.failuresPerClient = o.failuresPerClientAndName = 1 << 30;  // every run reaches the readers
        return o;
    }
};

Service& service()
{
    static Service s;
    return s;
}

void u16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void u32(Bytes& b, uint32_t v)
{
    u16(b, v >> 16);
    u16(b, v);
}

// A message around the record, enciphered as a client does: the checksums
// right unless the selector spoils one.
std::string form(uint8_t pick, const uint8_t keyIv[32], const uint8_t* record, size_t n)
{
    Service& s = service();
    const bool session = pick & 1;
    Bytes m;
    u32(m, 0);
    u16(m, 1);
    u16(m, 16);
    u32(m, 7);
    u32(m, 1);
    u32(m, session ? dataserver::kSessionType : dataserver::kLoginType);
    u32(m, 1);
    Bytes plain(2);
    plain.insert(plain.end(), keyIv, keyIv + 32);
    uint32_t sum = 0;
    for (size_t i = 2; i < plain.size(); ++i) sum += plain[i];
    if (pick & 2) ++sum;
    plain[0] = uint8_t(sum >> 8);
    plain[1] = uint8_t(sum);
    uint8_t enc[128];
    size_t encLen = sizeof enc;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.pub, nullptr);
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, enc, &encLen, plain.data(), plain.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || encLen != 128) return {};
    u32(m, 1);
    u16(m, 3);
    u16(m, 128);
    m.insert(m.end(), enc, enc + 128);
    const size_t len = 4 + n, padded = (len + 7) & ~size_t(7);
    Bytes sec(padded, 0);
    for (size_t i = 0; i < n; ++i) sec[4 + i] = record[i];
    sum = 0;
    for (size_t i = 4; i < padded; ++i) sum += sec[i];
    if (pick & 4) ++sum;
    sec[0] = uint8_t(sum >> 24);
    sec[1] = uint8_t(sum >> 16);
    sec[2] = uint8_t(sum >> 8);
    sec[3] = uint8_t(sum);
    Bytes des = dataserver::des3Cbc(keyIv, keyIv + 24, sec.data(), padded, true);
    u32(m, 0);
    u16(m, 5);
    u16(m, uint32_t(len));
    m.insert(m.end(), des.begin(), des.end());
    std::string text = dataserver::base64Encode(m.data(), m.size()), out = session ? "session=" : "login=";
    for (char c : text) out += c == '+' ? std::string("%2B") : std::string(1, c);
    return out;
}

}  // namespace

// Input: a selector byte (bit 0 a session message, bits 1 and 2 spoil the RSA
// and the triple-DES checksum, bit 7 the raw bytes as a form and a cookie
// instead), the client's 24 key and 8 vector bytes, then the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    if (pick & 0x80 || size < 33 || size - 33 > 65000) {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        service().login.handle(text, "fuzz");
        service().login.handle("login=" + text, "fuzz");
        service().login.check(text);
        dataserver::Bytes out;
        dataserver::base64Decode(text, out);
        return 0;
    }
    const std::string f = form(pick, data + 1, data + 33, size - 33);
    if (!f.empty()) service().login.handle(f, "fuzz");
    return 0;
}
