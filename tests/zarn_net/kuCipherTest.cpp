// Known answers of the cipher and digest primitives, checked against the
// published vectors and against OpenSSL's own RSA operations.
#include "Cache/Net/kuCipher.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ku::ZARN;

namespace {

// Takes two digits at a time; an odd digit at the end is ignored.
std::vector<uint8_t> unhex(const std::string& h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two digits and the terminating zero that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

} // namespace

TEST(kuCipherTest, Md5MatchesTheRfcSuite)
{
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        // Whole, and fed a byte at a time (the block boundaries in between).
        for (bool split : {false, true}) {
            kuMd5Context m;
            md5Init(m);
            const size_t n = std::strlen(c.text);
            if (split)
                for (size_t i = 0; i < n; ++i)
                    md5Update(m, c.text + i, 1);
            else
                md5Update(m, c.text, n);
            uint8_t d[16];
            md5Final(m, d);
            EXPECT_EQ(hex(d, 16), c.digest) << '"' << c.text << "\" split " << split;
            // The bit count must be back at 0 after md5Final, so nothing of the message length
            // stays behind in the context.
            EXPECT_EQ(m.bits, 0u) << "the context is cleared";
        }
    }
}

TEST(kuCipherTest, Md5AgreesWithOpenSslAcrossPaddingBoundaries)
{
    std::vector<uint8_t> data(300);
    // 131 is odd, so no value repeats within 256 bytes, and bytes taken from the wrong place would
    // change the digest.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 131 + 7);
    // MD5 appends one marker byte and an 8-byte length. 55 + 1 + 8 = 64 just fills a block, while
    // 56 needs a second one; 119 and 120 are the same step one block later. 63 to 65 and 128 lie
    // around the block size itself.
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        kuMd5Context m;
        md5Init(m);
        md5Update(m, data.data(), n);
        uint8_t ours[16], theirs[16];
        md5Final(m, ours);
        unsigned len = 0;
        ASSERT_EQ(EVP_Digest(data.data(), n, theirs, &len, EVP_md5(), nullptr), 1);
        EXPECT_EQ(hex(ours, 16), hex(theirs, 16)) << n << " bytes";
    }
}

TEST(kuCipherTest, Des3KnownAnswerAndChaining)
{
    // The three-key EDE vector of the standard's worked example: the first
    // block in CBC from a zero vector equals its ECB form.
    const auto key = unhex("0123456789abcdef23456789abcdef01456789abcdef0123");
    // CBC combines the first block with the initial vector by XOR, so a zero vector leaves it
    // unchanged and the ECB answer applies.
    const uint8_t zero[8] = {};
    kuDes3Context enc;
    ASSERT_EQ(enc.init(key.data(), zero, true), 0);
    const uint8_t plain[8] = {'T', 'h', 'e', ' ', 'q', 'u', 'f', 'c'};
    uint8_t out[8];
    ASSERT_EQ(enc.update(out, plain, 8), 0);
    EXPECT_EQ(hex(out, 8), "a826fd8ce53b855f");

    // Chaining carries over from one call to the next, and restart goes back
    // to the initial vector.
    const auto iv = unhex("f0e1d2c3b4a59687");
    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = uint8_t(i * 7);
    uint8_t whole[32], parts[32];
    kuDes3Context a, b;
    ASSERT_EQ(a.init(key.data(), iv.data(), true), 0);
    ASSERT_EQ(b.init(key.data(), iv.data(), true), 0);
    ASSERT_EQ(a.update(whole, data, 32), 0);
    ASSERT_EQ(b.update(parts, data, 8), 0);
    // The second call must start from the last cipher block of the first, not from the initial
    // vector, or bytes 8 to 31 would differ from the single call.
    ASSERT_EQ(b.update(parts + 8, data + 8, 24), 0);
    EXPECT_EQ(hex(whole, 32), hex(parts, 32));
    // Without this, the context would chain on from the last block of parts and the output would
    // differ from whole.
    b.restart();
    uint8_t again[32];
    ASSERT_EQ(b.update(again, data, 32), 0);
    EXPECT_EQ(hex(whole, 32), hex(again, 32));

    // The same bytes through OpenSSL's own CBC.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t ref[40];
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data()), 1);
    // The 32 bytes are four whole blocks, so no padding is wanted and the update call alone
    // delivers them all.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, ref, &n, data, 32), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(hex(whole, 32), hex(ref, 32));
}

TEST(kuCipherTest, Des3RefusesPartialBlocksAndNeedsTheSameKeyBack)
{
    const auto key = unhex("00112233445566778899aabbccddeeff0123456789abcdef");
    const auto iv = unhex("0001020304050607");
    kuDes3Context enc;
    ASSERT_EQ(enc.init(key.data(), iv.data(), true), 0);
    uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Only a positive multiple of 8 is accepted. 12 is the telling case: it holds one whole block,
    // which must not be written before the length is refused.
    for (size_t bad : {0u, 4u, 12u, 7u}) {
        uint8_t out[16];
        // The fill pattern makes any byte written by a refused call show up.
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(enc.update(out, in, bad), -1) << bad;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xAA) << "output untouched for " << bad;
    }
    uint8_t cipher[16];
    // This uses the same context as the refused calls. The round trip below starts from the
    // original vector, so it also proves that those calls did not move the chain on.
    ASSERT_EQ(enc.update(cipher, in, 16), 0);

    auto roundTrip = [&](const std::vector<uint8_t>& k) {
        kuDes3Context dec;
        EXPECT_EQ(dec.init(k.data(), iv.data(), false), 0);
        uint8_t back[16];
        std::memcpy(back, cipher, 16);
        // Decrypting over the input is the harder case for CBC: each cipher block is needed once
        // more for the block after it, so it has to be kept before it is overwritten.
        EXPECT_EQ(dec.update(back, back, 16), 0); // in place
        return std::memcmp(back, in, 16) == 0;
    };
    EXPECT_TRUE(roundTrip(key));
    auto k2 = key;
    // Byte 9 is the second byte of K2, which takes bytes 8 to 15; 0x99 becomes 0x89. DES ignores
    // the lowest bit of each key byte, so flipping that one would leave the key working and prove
    // nothing.
    k2[9] ^= 0x10; // a bit of K2 that is not a parity bit
    EXPECT_FALSE(roundTrip(k2));
}

namespace {

// One 1024-bit RSA key held in two forms, as OpenSSL's object and as the public and private
// structures under test, so that either side can undo the other's work. It owns pkey and frees it
// at the end.
struct TestKey {
    EVP_PKEY* pkey = nullptr;
    kuRsaPublicKey pub;
    kuRsaPrivateKey priv;
    TestKey()
    {
        pkey = EVP_RSA_gen(1024);
        // Copies one number of the key into a fixed field, big-endian with zeros in front. The
        // padding matters for short values: the public exponent takes few bytes but must end at
        // the last byte of its 128. The null pointer makes OpenSSL allocate the number, which is
        // freed here.
        auto get = [&](const char* name, uint8_t* out, size_t n) {
            BIGNUM* bn = nullptr;
            EVP_PKEY_get_bn_param(pkey, name, &bn);
            BN_bn2binpad(bn, out, int(n));
            BN_free(bn);
        };
        pub.bits = 1024;
        get(OSSL_PKEY_PARAM_RSA_N, pub.modulus, 128);
        get(OSSL_PKEY_PARAM_RSA_E, pub.exponent, 128);
        priv.bits = 1024;
        std::memcpy(priv.modulus, pub.modulus, 128);
        std::memcpy(priv.publicExponent, pub.exponent, 128);
        get(OSSL_PKEY_PARAM_RSA_D, priv.exponent, 128);
        get(OSSL_PKEY_PARAM_RSA_FACTOR1, priv.prime[0], 64);
        get(OSSL_PKEY_PARAM_RSA_FACTOR2, priv.prime[1], 64);
        get(OSSL_PKEY_PARAM_RSA_EXPONENT1, priv.primeExponent[0], 64);
        get(OSSL_PKEY_PARAM_RSA_EXPONENT2, priv.primeExponent[1], 64);
        get(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, priv.coefficient, 64);
    }
    ~TestKey() { EVP_PKEY_free(pkey); }

    // OpenSSL's private-key operation with the given padding.
    std::vector<uint8_t> opensslDecrypt(const uint8_t* in)
    {
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(pkey, nullptr);
        std::vector<uint8_t> out(128);
        size_t n = out.size();
        bool ok = EVP_PKEY_decrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_decrypt(c, out.data(), &n, in, 128) == 1;
        EVP_PKEY_CTX_free(c);
        // A failure comes back as an empty vector; the same holds for the two methods below.
        out.resize(ok ? n : 0);
        return out;
    }
    // No digest is set on the context, so the input is padded as it is, with no digest header in
    // front. With RSA_NO_PADDING the input must already be a full 128-byte block with a value
    // below the modulus.
    std::vector<uint8_t> opensslSign(const uint8_t* in, size_t len, int padding)
    {
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(pkey, nullptr);
        std::vector<uint8_t> out(128);
        size_t n = out.size();
        bool ok = EVP_PKEY_sign_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, padding) == 1 &&
                  EVP_PKEY_sign(c, out.data(), &n, in, len) == 1;
        EVP_PKEY_CTX_free(c);
        out.resize(ok ? n : 0);
        return out;
    }
    std::vector<uint8_t> opensslEncrypt(const uint8_t* in, size_t len)
    {
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(pkey, nullptr);
        std::vector<uint8_t> out(128);
        size_t n = out.size();
        bool ok = EVP_PKEY_encrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_encrypt(c, out.data(), &n, in, len) == 1;
        EVP_PKEY_CTX_free(c);
        out.resize(ok ? n : 0);
        return out;
    }
};

TestKey& testKey()
{
    // The key is generated on first use and shared by the RSA tests, which only read it.
    static TestKey k;
    return k;
}

} // namespace

TEST(kuCipherTest, RsaBlocksCrossWithOpenSsl)
{
    TestKey& k = testKey();
    // A padded block is 00, a type byte, at least 8 padding bytes, 00 and then the message. That
    // is 11 bytes of overhead, so 128 - 11 = 117 is the longest message.
    uint8_t msg[117];
    for (int i = 0; i < 117; ++i)
        msg[i] = uint8_t(255 - i);
    for (size_t len : {0u, 1u, 34u, 116u, 117u}) {
        uint8_t c[128];
        ASSERT_EQ(rsaPublicEncrypt(k.pub, c, msg, len), 0) << len;
        EXPECT_EQ(k.opensslDecrypt(c), std::vector<uint8_t>(msg, msg + len)) << len;

        // A type-1 block made by OpenSSL opens with the public key.
        if (len > 0) {
            const auto sig = k.opensslSign(msg, len, RSA_PKCS1_PADDING);
            ASSERT_EQ(sig.size(), 128u);
            uint8_t out[128];
            size_t n = 0;
            ASSERT_EQ(rsaPublicDecrypt(k.pub, out, &n, sig.data()), 0);
            EXPECT_EQ(std::vector<uint8_t>(out, out + n), std::vector<uint8_t>(msg, msg + len));
        }

        // The private forms against OpenSSL's public ones.
        uint8_t s[128];
        // Our private encryption is opened with our own public decryption, which the step above
        // has just checked against a block from OpenSSL.
        ASSERT_EQ(rsaPrivateEncrypt(k.priv, s, msg, len), 0);
        uint8_t back[128];
        size_t n = 0;
        ASSERT_EQ(rsaPublicDecrypt(k.pub, back, &n, s), 0);
        EXPECT_EQ(std::vector<uint8_t>(back, back + n), std::vector<uint8_t>(msg, msg + len));
        const auto e = k.opensslEncrypt(msg, len);
        ASSERT_EQ(e.size(), 128u);
        ASSERT_EQ(rsaPrivateDecrypt(k.priv, back, &n, e.data()), 0);
        EXPECT_EQ(std::vector<uint8_t>(back, back + n), std::vector<uint8_t>(msg, msg + len));
    }
    uint8_t c[128];
    // 118 + 11 = 129, one byte more than the block.
    EXPECT_EQ(rsaPublicEncrypt(k.pub, c, msg, 118), -1) << "118 bytes do not fit a 1024-bit block";
    std::vector<uint8_t> big(118, 1);
    EXPECT_EQ(rsaPrivateEncrypt(k.priv, c, big.data(), 118), -1);
}

TEST(kuCipherTest, RsaRefusesMalformedSignatureBlocks)
{
    TestKey& k = testKey();
    // Raw blocks signed without padding, so their form is ours to choose.
    struct Case {
        // Each case spoils one thing only, next to a well-formed block that must pass; otherwise a
        // refusal could have some other cause.
        const char* what;
        int ffCount;
        uint8_t type;
        bool ok;
    } cases[] = {
        {"eight 0xFF", 8, 1, true},
        {"seven 0xFF", 7, 1, false},
        {"type 2 in place of 1", 8, 2, false},
    };
    for (const Case& c : cases) {
        // The leading byte stays 0, which keeps the value below the modulus as the unpadded
        // operation requires.
        uint8_t block[128] = {};
        block[1] = c.type;
        std::memset(block + 2, 0xFF, size_t(c.ffCount));
        // With eight 0xFF bytes, at 2 to 9, the separator lands at 10 and the data starts at 11;
        // with seven, both move down by one. The data bytes are not zero, so this is the first
        // zero after the padding.
        block[2 + c.ffCount] = 0;
        for (size_t i = 3 + size_t(c.ffCount); i < 128; ++i)
            block[i] = uint8_t(i);
        const auto sig = k.opensslSign(block, 128, RSA_NO_PADDING);
        ASSERT_EQ(sig.size(), 128u) << c.what;
        uint8_t out[128];
        size_t n = 0;
        EXPECT_EQ(rsaPublicDecrypt(k.pub, out, &n, sig.data()) == 0, c.ok) << c.what;
    }
    // A padding byte that is not 0xFF.
    uint8_t block[128] = {};
    block[1] = 1;
    std::memset(block + 2, 0xFF, 20);
    // Positions 2 to 9 already hold the required eight 0xFF bytes, so the count is in order and
    // the byte at 10 alone must cause the refusal. The separator is the zero at 22.
    block[10] = 0xFE;
    const auto sig = k.opensslSign(block, 128, RSA_NO_PADDING);
    uint8_t out[128];
    size_t n = 0;
    EXPECT_EQ(rsaPublicDecrypt(k.pub, out, &n, sig.data()), -1);
    // An input not below the modulus.
    uint8_t all[128];
    // This is the largest 128-byte number, so it cannot lie below a 1024-bit modulus.
    std::memset(all, 0xFF, sizeof all);
    EXPECT_EQ(rsaPublicDecrypt(k.pub, out, &n, all), -1);
    // A key record of the wrong size or bit count.
    kuRsaPublicKey bad;
    std::vector<uint8_t> rec(258, 0);
    EXPECT_FALSE(bad.fromRecord(rec.data(), 258)) << "0 bits";
    // The first two bytes are now 04 00, which is 1024 read big-endian. The length of 258 is those
    // 2 bytes and two fields of 128.
    rec[0] = 0x04;
    EXPECT_TRUE(bad.fromRecord(rec.data(), 258));
    EXPECT_FALSE(bad.fromRecord(rec.data(), 257));
}

TEST(kuCipherTest, GeneratorFollowsTheTypeThreeSequence)
{
    // The C library's generator draws 310 values after seeding where this
    // one draws 41, so the library's sequence starts 269 values later.
    for (uint32_t seed : {1u, 2u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        srandom(seed);
        randomSeed(seed);
        // 310 - 41 = 269 values must be thrown away before the two sequences line up. Both
        // generators keep global state, so each round seeds both afresh.
        for (int i = 0; i < 269; ++i)
            randomNext();
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(randomNext(), static_cast<uint32_t>(random())) << "seed " << seed << " value " << i;
    }
    // The first value after seeding with 1 is the library's famous first.
    randomSeed(1);
    for (int i = 0; i < 269; ++i)
        randomNext();
    EXPECT_EQ(randomNext(), 1804289383u);

    std::vector<uint32_t> a, b;
    randomSeed(0);
    for (int i = 0; i < 20; ++i)
        a.push_back(randomNext());
    randomSeed(1);
    for (int i = 0; i < 20; ++i)
        b.push_back(randomNext());
    EXPECT_EQ(a, b) << "seed 0 counts as 1";
    // Values have 31 bits, as random() gives them. Checking a is enough, since b was just found
    // equal.
    for (uint32_t v : a)
        EXPECT_LT(v, 0x80000000u);
}
