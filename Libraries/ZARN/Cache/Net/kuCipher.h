#pragma once

// Cipher and digest primitives of the login messages and the stored login
// records: three-key triple-DES in CBC mode, MD5, RSA after PKCS #1 v1.5, and
// the engine's additive feedback generator. The block ciphers and the big
// number arithmetic are libcrypto's; the block formats and the generator are
// ours.
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace ku::ZARN {

class kuDes3Context {
public:
    kuDes3Context() = default;
    ~kuDes3Context();
    kuDes3Context(const kuDes3Context&) = delete;
    kuDes3Context& operator=(const kuDes3Context&) = delete;

    // key: 24 bytes (K1, K2, K3), iv: 8 bytes. -1 when the cipher cannot be set up.
    int init(const uint8_t key[24], const uint8_t iv[8], bool encrypt);
    // CBC over length bytes (a multiple of 8, at least 8; output may be input);
    // -1 otherwise, the output untouched.
    int update(uint8_t* out, const uint8_t* in, size_t length);
    // The chaining vector becomes the initial vector again.
    void restart();

private:
    EVP_CIPHER_CTX* _ctx = nullptr;
    uint8_t _iv[8] = {};
    bool _encrypt = true;
};

struct kuMd5Context {
    uint64_t bits = 0;
    uint32_t state[4] = {};
    uint8_t buffer[64] = {};
};
void md5Init(kuMd5Context& c);
void md5Update(kuMd5Context& c, const void* data, size_t length);
// Writes the digest and clears the context.
void md5Final(kuMd5Context& c, uint8_t digest[16]);

constexpr size_t kuRSA_BYTES = 128;

// u16 bit count, modulus and public exponent (128 bytes each, big-endian).
struct kuRsaPublicKey {
    uint16_t bits = 0;
    uint8_t modulus[kuRSA_BYTES] = {};
    uint8_t exponent[kuRSA_BYTES] = {};
    // Reads the 258-byte record; false when it is not one.
    bool fromRecord(const uint8_t* data, size_t size);
};

// The private key in Chinese-remainder form.
struct kuRsaPrivateKey {
    uint16_t bits = 0;
    uint8_t modulus[kuRSA_BYTES] = {};
    uint8_t publicExponent[kuRSA_BYTES] = {};
    uint8_t exponent[kuRSA_BYTES] = {};
    uint8_t prime[2][kuRSA_BYTES / 2] = {};
    uint8_t primeExponent[2][kuRSA_BYTES / 2] = {};
    uint8_t coefficient[kuRSA_BYTES / 2] = {};
};

// The modulus length in bytes of a key (bits rounded up), 0 when unusable.
size_t rsaModulusBytes(uint16_t bits);

// Block type 2 with non-zero random padding; output gets the modulus length.
// -1 when length + 11 exceeds the modulus length or the key is unusable.
int rsaPublicEncrypt(const kuRsaPublicKey& key, uint8_t* out, const uint8_t* in, size_t length);
// Checks a block of type 1 (made with the private key): 0, 1, at least eight
// 0xFF, 0, data. -1 for any other form.
int rsaPublicDecrypt(const kuRsaPublicKey& key, uint8_t* out, size_t* outLength, const uint8_t* in);
int rsaPrivateEncrypt(const kuRsaPrivateKey& key, uint8_t* out, const uint8_t* in, size_t length);
int rsaPrivateDecrypt(const kuRsaPrivateKey& key, uint8_t* out, size_t* outLength, const uint8_t* in);

// The additive feedback generator (31 words, separation 3), seeded with the
// minimal standard generator and 41 values thrown away. One process-wide
// state; calls are serialised.
void randomSeed(uint32_t seed);
uint32_t randomNext();

// Bytes from the system's cryptographic generator, for key material and RSA
// padding (the feedback generator is predictable from its 32-bit seed).
// False when the system cannot provide them.
bool secureRandomBytes(uint8_t* out, size_t length);

} // namespace ku::ZARN
