/*
 * Encrypts, hashes and draws random bytes for the login code. A triple-DES context must be set up
 * by init before update accepts data, and it carries the chaining vector from one update to the
 * next until restart. MD5 runs as init, any number of updates, then final, with partial blocks
 * waiting in the context. The RSA calls build or check a padded block of the modulus length and
 * pass it through one raw modular step, the private ones by way of the two primes. The feedback
 * generator is process-wide state behind a mutex, while RSA padding draws on libcrypto's generator
 * instead.
 */
#include "Cache/Net/kuCipher.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>

namespace ku::ZARN {

// ---- triple-DES ----------------------------------------------------------

kuDes3Context::~kuDes3Context()
{
    // Freeing a null context does nothing, so an object that never reached init can be destroyed
    // too.
    EVP_CIPHER_CTX_free(_ctx);
    OPENSSL_cleanse(_iv, sizeof _iv);
}

// May be called again to change key, vector or direction: the libcrypto context is allocated once
// and then reused.
int kuDes3Context::init(const uint8_t key[24], const uint8_t iv[8], bool encrypt)
{
    if (!_ctx)
        _ctx = EVP_CIPHER_CTX_new();
    if (!_ctx || !key || !iv)
        return -1;
    // This copy is what restart loads again, since libcrypto's own vector moves on with each
    // block.
    std::memcpy(_iv, iv, 8);
    _encrypt = encrypt;
    // Padding is switched off so that output length equals input length; update relies on that
    // when it compares the two.
    if (EVP_CipherInit_ex(_ctx, EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(_ctx, 0) != 1)
        return -1;
    return 0;
}

// Successive calls continue one CBC stream, so two calls of 8 bytes give the same output as one
// call of 16.
int kuDes3Context::update(uint8_t* out, const uint8_t* in, size_t length)
{
    // The upper limit is the largest multiple of 8 that fits the int libcrypto takes, so the cast
    // below cannot overflow.
    if (!_ctx || !out || !in || length < 8 || length % 8 || length > 0x7FFFFFF8u)
        return -1;
    int n = 0;
    if (EVP_CipherUpdate(_ctx, out, &n, in, static_cast<int>(length)) != 1 || size_t(n) != length)
        return -1;
    return 0;
}

void kuDes3Context::restart()
{
    // Null cipher and key keep the ones already loaded; only the vector is replaced, which spares
    // a new key schedule.
    if (_ctx)
        EVP_CipherInit_ex(_ctx, nullptr, nullptr, nullptr, _iv, _encrypt ? 1 : 0);
}

// ---- MD5 (RFC 1321) ------------------------------------------------------

namespace {

// One additive constant per step, indexed by the step number in md5Block.
constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation counts per step: each round of 16 steps repeats its own group of four.
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must lie between 1 and 31, because a shift by 32 is undefined; the table above stays within 4
// to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into the state in place; callers supply exactly 64 readable bytes.
void md5Block(uint32_t s[4], const uint8_t* p)
{
    uint32_t m[16];
    // Assembles little-endian words whatever the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each round has its own mixing function and its own order of message words. Step 16 reads
        // word (5 * 16 + 1) % 16 = 1 and step 17 reads word 6; step 32 starts at word 5, step 48
        // at word 0.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d has to be saved before the registers shift, since it becomes the new a.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kMd5K[i] + m[g], kMd5S[i]);
        a = t;
    }
    // Adding the old state makes each block depend on all the blocks before it.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
}

} // namespace

// Needed before the first update: a freshly constructed context holds a zero state, not MD5's
// starting values.
void md5Init(kuMd5Context& c)
{
    c.bits = 0;
    c.state[0] = 0x67452301;
    c.state[1] = 0xefcdab89;
    c.state[2] = 0x98badcfe;
    c.state[3] = 0x10325476;
}

void md5Update(kuMd5Context& c, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The fill level of the buffer is derived from the bit count, not stored. After 70 bytes the
    // count is 560 bits, so 70 % 64 = 6 bytes are waiting.
    size_t have = (c.bits / 8) % 64;
    c.bits += uint64_t(length) * 8;
    while (length > 0) {
        const size_t take = std::min(length, 64 - have);
        std::memcpy(c.buffer + have, p, take);
        have += take;
        p += take;
        length -= take;
        // A full buffer is hashed at once, so between calls it holds at most 63 bytes.
        if (have == 64) {
            md5Block(c.state, c.buffer);
            have = 0;
        }
    }
}

void md5Final(kuMd5Context& c, uint8_t digest[16])
{
    // Taken before padding, because md5Update also counts the padding bytes and the digest must
    // cover the message length alone.
    const uint64_t bits = c.bits;
    static const uint8_t pad[64] = {0x80};
    const size_t have = (bits / 8) % 64;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes waiting it
    // adds 53; with 60 waiting the length no longer fits, so it adds 60 and runs into another
    // block.
    md5Update(c, pad, have < 56 ? 56 - have : 120 - have);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = uint8_t(bits >> (8 * i));
    // These 8 bytes complete the block, so the last md5Block call happens here and the state is
    // final.
    md5Update(c, len, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(c.state[i] >> (8 * j));
    OPENSSL_cleanse(&c, sizeof c);
}

// ---- RSA -----------------------------------------------------------------

bool kuRsaPublicKey::fromRecord(const uint8_t* data, size_t size)
{
    if (!data || size != 2 + 2 * kuRSA_BYTES)
        return false;
    // The count is big-endian: bytes 04 00 mean 1024 bits.
    bits = uint16_t(data[0] << 8 | data[1]);
    std::memcpy(modulus, data + 2, kuRSA_BYTES);
    std::memcpy(exponent, data + 2 + kuRSA_BYTES, kuRSA_BYTES);
    // The fields are already overwritten when an unusable bit count makes this false, so a caller
    // must go by the result.
    return rsaModulusBytes(bits) != 0;
}

size_t rsaModulusBytes(uint16_t bits)
{
    // The records hold 128-byte numbers: keys of 512 to 1024 bits fit.
    if (bits < 512 || bits > kuRSA_BYTES * 8)
        return 0;
    // Rounds up: 1024 bits give 128 bytes, 1001 bits give 126.
    return (bits + 7u) / 8u;
}

namespace {

// Owns one big number and clears it on release, so key parts and plaintext do not linger in freed
// memory. Use it as a local and do not copy it: a copy would free the same number again.
struct Bn {
    BIGNUM* b = BN_new();
    ~Bn() { BN_clear_free(b); }
    Bn() = default;
    Bn(const uint8_t* p, size_t n) { BN_bin2bn(p, int(n), b); }
};

struct BnCtx {
    BN_CTX* c = BN_CTX_new();
    ~BnCtx() { BN_CTX_free(c); }
};

// out (k bytes, zero-padded on the left) = in ^ e mod n; -1 when in >= n.
int rsaRaw(uint8_t* out, const uint8_t* in, size_t k, const uint8_t* n, size_t nLen, const uint8_t* e, size_t eLen)
{
    Bn N(n, nLen), E(e, eLen), X(in, k), R;
    BnCtx ctx;
    // The input must be below the modulus, otherwise the result could not be turned back into it.
    if (!N.b || !E.b || !X.b || !R.b || !ctx.c || BN_is_zero(N.b) || BN_cmp(X.b, N.b) >= 0)
        return -1;
    if (BN_mod_exp(R.b, X.b, E.b, N.b, ctx.c) != 1 || BN_bn2binpad(R.b, out, int(k)) != int(k))
        return -1;
    return 0;
}

// The CRT form: m1 = c^dP mod p, m2 = c^dQ mod q, h = qInv (m1 - m2) mod p,
// m = m2 + h q.
int rsaRawPrivate(const kuRsaPrivateKey& key, uint8_t* out, const uint8_t* in, size_t k)
{
    // Each prime and its companion values take half the width of the modulus field.
    const size_t h = kuRSA_BYTES / 2;
    Bn N(key.modulus, kuRSA_BYTES), P(key.prime[0], h), Q(key.prime[1], h), DP(key.primeExponent[0], h),
        DQ(key.primeExponent[1], h), QI(key.coefficient, h), C(in, k), M1, M2, T;
    BnCtx ctx;
    if (!ctx.c || BN_is_zero(N.b) || BN_is_zero(P.b) || BN_is_zero(Q.b) || BN_cmp(C.b, N.b) >= 0)
        return -1;
    // T holds h, then h q, then the result. With p = 11, q = 3, dP = 7, dQ = 1, qInv = 4 and c =
    // 26: m1 = 5, m2 = 2, h = 4 * 3 mod 11 = 1, so m = 2 + 1 * 3 = 5. The first failing step stops
    // the chain.
    bool ok = BN_mod_exp(M1.b, C.b, DP.b, P.b, ctx.c) == 1 && BN_mod_exp(M2.b, C.b, DQ.b, Q.b, ctx.c) == 1 &&
              BN_mod_sub(T.b, M1.b, M2.b, P.b, ctx.c) == 1 && BN_mod_mul(T.b, T.b, QI.b, P.b, ctx.c) == 1 &&
              BN_mul(T.b, T.b, Q.b, ctx.c) == 1 && BN_add(T.b, T.b, M2.b) == 1 &&
              BN_bn2binpad(T.b, out, int(k)) == int(k);
    return ok ? 0 : -1;
}

// Zero bytes are drawn again because unpad takes the first zero as the end of the padding.
bool nonZeroRandom(uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        do {
            if (!secureRandomBytes(p + i, 1))
                return false;
        } while (p[i] == 0);
    }
    return true;
}

// Unwraps 0, type, padding, 0, data; type 1 wants 0xFF padding, type 2
// non-zero padding; at least eight padding bytes.
int unpad(const uint8_t* block, size_t k, int type, uint8_t* out, size_t* outLength)
{
    if (block[0] != 0 || block[1] != type)
        return -1;
    size_t i = 2;
    for (; i < k; ++i) {
        if (block[i] == 0)
            break;
        if (type == 1 && block[i] != 0xFF)
            return -1;
    }
    // Reaching k means no separator was found. Otherwise i - 2 is the number of padding bytes.
    if (i == k || i - 2 < 8)
        return -1;
    ++i;
    // The data may be empty, and is at most k - 11 bytes: 117 for a 1024-bit key. The output
    // buffer must have room for that.
    std::memcpy(out, block + i, k - i);
    *outLength = k - i;
    return 0;
}

} // namespace

int rsaPublicEncrypt(const kuRsaPublicKey& key, uint8_t* out, const uint8_t* in, size_t length)
{
    const size_t k = rsaModulusBytes(key.bits);
    // The 11 bytes are three fixed ones plus the minimum of eight padding bytes.
    if (!k || !out || (!in && length) || length + 11 > k)
        return -1;
    uint8_t block[kuRSA_BYTES];
    block[0] = 0;
    block[1] = 2;
    // Padding fills whatever the data leaves: with k = 128, 48 data bytes get 77 and 117 get the
    // minimum of 8.
    const size_t pad = k - 3 - length;
    if (!nonZeroRandom(block + 2, pad))
        return -1;
    block[2 + pad] = 0;
    if (length)
        std::memcpy(block + 3 + pad, in, length);
    // Numbers sit right-aligned in their 128-byte fields, so a shorter modulus is read from its
    // last k bytes; for 512 bits that skips 64.
    const int r = rsaRaw(out, block, k, key.modulus + kuRSA_BYTES - k, k, key.exponent, kuRSA_BYTES);
    OPENSSL_cleanse(block, sizeof block);
    return r;
}

// Reads k bytes from in, which carries no length of its own.
int rsaPublicDecrypt(const kuRsaPublicKey& key, uint8_t* out, size_t* outLength, const uint8_t* in)
{
    const size_t k = rsaModulusBytes(key.bits);
    if (!k || !out || !outLength || !in)
        return -1;
    uint8_t block[kuRSA_BYTES];
    if (rsaRaw(block, in, k, key.modulus + kuRSA_BYTES - k, k, key.exponent, kuRSA_BYTES) != 0)
        return -1;
    return unpad(block, k, 1, out, outLength);
}

// The padding is fixed, so equal input gives equal output, unlike rsaPublicEncrypt.
int rsaPrivateEncrypt(const kuRsaPrivateKey& key, uint8_t* out, const uint8_t* in, size_t length)
{
    const size_t k = rsaModulusBytes(key.bits);
    if (!k || !out || (!in && length) || length + 11 > k)
        return -1;
    uint8_t block[kuRSA_BYTES];
    block[0] = 0;
    block[1] = 1;
    const size_t pad = k - 3 - length;
    std::memset(block + 2, 0xFF, pad);
    block[2 + pad] = 0;
    if (length)
        std::memcpy(block + 3 + pad, in, length);
    return rsaRawPrivate(key, out, block, k);
}

int rsaPrivateDecrypt(const kuRsaPrivateKey& key, uint8_t* out, size_t* outLength, const uint8_t* in)
{
    const size_t k = rsaModulusBytes(key.bits);
    if (!k || !out || !outLength || !in)
        return -1;
    uint8_t block[kuRSA_BYTES];
    if (rsaRawPrivate(key, block, in, k) != 0)
        return -1;
    // The block still holds the recovered data after unpad has copied it out, so it is cleared
    // whatever the outcome.
    const int r = unpad(block, k, 2, out, outLength);
    OPENSSL_cleanse(block, sizeof block);
    return r;
}

// ---- generators ----------------------------------------------------------

namespace {

struct RandomState {
    std::mutex lock;
    // The standard initial table of the type-3 generator (its state seeded with 1).
    uint32_t table[31] = {
        0x991539b1, 0x16a5bce3, 0x6774a4cd, 0x3e01511e, 0x4e508aaa, 0x61048c05, 0xf5500617, 0x846b7115,
        0x6a19892c, 0x896a97af, 0xdb48f936, 0x14898454, 0x37ffd106, 0xb58bff9c, 0x59e17104, 0xcf918a49,
        0x09378c83, 0x52c7a471, 0x8d293ea9, 0x1f4fc301, 0xc3db71be, 0x39b44e1c, 0xf8a44ef9, 0x4c8b80b1,
        0x19edc328, 0x87bf4bdd, 0xc9b240e5, 0xe9ee4b1b, 0x4382aee7, 0x535b6b41, 0xf3bec5da};
    // Both indexes advance together, so front stays three places ahead of rear around the ring.
    int front = 3, rear = 0;

    uint32_t next()
    {
        // The sum wraps modulo 2^32 and is stored back. The lowest bit is dropped from the value
        // returned, which leaves 31 bits.
        table[front] += table[rear];
        const uint32_t r = table[front] >> 1;
        front = (front + 1) % 31;
        rear = (rear + 1) % 31;
        return r;
    }
};

RandomState& randomState()
{
    static RandomState s;
    return s;
}

} // namespace

void randomSeed(uint32_t seed)
{
    RandomState& s = randomState();
    std::lock_guard<std::mutex> g(s.lock);
    // A zero seed would make every following word zero, and the generator would then return
    // nothing else.
    if (seed == 0)
        seed = 1;
    s.table[0] = seed;
    for (int i = 1; i < 31; ++i) {
        // 16807 x mod (2^31 - 1) without overflow (Schrage); the previous
        // word is read as signed, as the generator always has.
        const int32_t x = static_cast<int32_t>(s.table[i - 1]);
        const int32_t hi = x / 127773, lo = x % 127773;
        // For a word of 127773, hi = 1 and lo = 0 give w = -2836, and adding 2^31 - 1 yields
        // 2147480811, which is 16807 * 127773.
        int32_t w = 16807 * lo - 2836 * hi;
        if (w < 0)
            w += 2147483647;
        s.table[i] = static_cast<uint32_t>(w);
    }
    s.front = 3;
    s.rear = 0;
    // These rounds mix the seeded words; afterwards front is at (3 + 41) % 31 = 13 and rear at 10.
    for (int i = 0; i < 41; ++i)
        s.next();
}

uint32_t randomNext()
{
    RandomState& s = randomState();
    std::lock_guard<std::mutex> g(s.lock);
    return s.next();
}

bool secureRandomBytes(uint8_t* out, size_t length)
{
    if (!out)
        return false;
    while (length > 0) {
        // RAND_bytes takes an int, so long requests go in pieces of at most 1 MiB. If a later
        // piece fails, the earlier ones are already written.
        const int n = static_cast<int>(std::min<size_t>(length, 1 << 20));
        if (RAND_bytes(out, n) != 1)
            return false;
        out += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace ku::ZARN
