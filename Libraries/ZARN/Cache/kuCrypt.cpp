/*
 * Undoes the XOR scrambling of packets and holds the process-wide key for it. The key is read as
 * three interleaved streams of 8-byte words that start at offsets 16, 0 and 8 and step by 24, one
 * word for each data block. kuDescramble walks the streams directly; kuPacketKey walks them once
 * when built and then repeats the recorded cycle, with the same result. XOR is its own inverse, so
 * a second pass restores the scrambled bytes.
 */
#include "Cache/kuCrypt.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>
#include <mutex>

namespace ku::ZARN {

namespace {

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Where the tail starts after a block at key position q of the stream that
// began at o: right after it, or the next stream's start when fewer than
// 8 key bytes remain there.
size_t tailStart(size_t q, size_t o, size_t k)
{
    const size_t next = q + 24;
    // With a 1016-byte key, a block at 1000 in the stream from 16 makes next 1024, past the end,
    // so the tail starts at 0.
    return next + 8 <= k ? next : (o + 8) % 24;
}

void xorTail(uint8_t* data, size_t n, const uint8_t* key, size_t k, size_t p)
{
    // The modulo is needed for short keys: with 8 key bytes the start can be 8 or 16, and both
    // wrap to 0.
    for (size_t i = 0; i < n; ++i)
        data[i] ^= key[(p + i) % k];
}

// dst ^= src over n bytes, as wide as the processor allows; the result is
// the same at every width.
void xorPlain(uint8_t* d, const uint8_t* k, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        d[i] ^= k[i];
}

#if defined(__x86_64__)
// Call this only after the processor check in xorBytes; the attribute allows AVX2 instructions
// here whatever the rest of the build targets.
__attribute__((target("avx2"))) void xorAvx2(uint8_t* d, const uint8_t* k, size_t n)
{
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + i));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_xor_si256(a0, b0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), _mm256_xor_si256(a1, b1));
    }
    xorPlain(d + i, k + i, n - i);
}
#endif

void xorBytes(uint8_t* d, const uint8_t* k, size_t n)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        xorAvx2(d, k, n);
        return;
    }
#endif
    xorPlain(d, k, n);
}

std::mutex gKeyLock;
std::shared_ptr<const kuPacketKey> gKey;

} // namespace

void kuDescramble(uint8_t* data, size_t n, const uint8_t* key, size_t k)
{
    if (!data || !n || !key || k < 8)
        return;
    const size_t blocks = n / 8;
    size_t o = 16, q = 16, last = 0, lastO = 0;
    for (size_t b = 0; b < blocks;) {
        // Changing streams uses up no data block. With k >= 8 the stream from 0 has at least one
        // word, so the loop ends.
        if (q + 8 <= k) {
            store64(data + 8 * b, load64(data + 8 * b) ^ load64(key + q));
            last = q;
            lastO = o;
            ++b;
            q += 24;
        } else {
            o = (o + 8) % 24;
            q = o;
        }
    }
    const size_t p = blocks ? tailStart(last, lastO, k) : 16;
    xorTail(data + 8 * blocks, n % 8, key, k, p);
}

kuPacketKey::kuPacketKey(const uint8_t* key, size_t length) : _key(key, key + length)
{
    if (length < 8)
        return;
    // Walk the streams until the first stream starts again: one cycle.
    size_t o = 16, q = 16;
    // A 1016-byte key gives 42 words from 16, 43 from 0 and 42 from 8: a cycle of 127 blocks.
    for (;;) {
        if (q + 8 <= length) {
            _cycle.push_back(load64(key + q));
            _nextTailPos.push_back(static_cast<uint32_t>(tailStart(q, o, length)));
            q += 24;
        } else {
            o = (o + 8) % 24;
            q = o;
            if (o == 16)
                break;
        }
    }
}

void kuPacketKey::descramble(uint8_t* data, size_t n) const
{
    if (!data || !n || _cycle.empty())
        return;
    const size_t blocks = n / 8;
    const size_t L = _cycle.size();
    const uint64_t* cyc = _cycle.data();
    size_t b = 0;
    while (b < blocks) {
        const size_t run = blocks - b < L ? blocks - b : L;
        xorBytes(data + 8 * b, reinterpret_cast<const uint8_t*>(cyc), 8 * run);
        b += run;
    }
    const size_t k = _key.size();
    size_t start = 16;
    if (blocks) {
        // For 300 bytes and a 1016-byte key, the last of 37 blocks used key position 880, so the 4
        // tail bytes take key bytes 904 to 907.
        const size_t j = (blocks - 1) % L;
        start = _nextTailPos[j];
    }
    xorTail(data + 8 * blocks, n % 8, _key.data(), k, start);
}

std::shared_ptr<const kuPacketKey> kuPacketKey::installed()
{
    // The returned pointer keeps its key alive while another thread installs or removes one.
    std::lock_guard<std::mutex> g(gKeyLock);
    return gKey;
}

void kuPacketKey::install(const uint8_t* key, size_t length)
{
    auto k = (key && length) ? std::make_shared<const kuPacketKey>(key, length) : nullptr;
    std::lock_guard<std::mutex> g(gKeyLock);
    gKey = std::move(k);
}

void kuPacketKey::uninstall()
{
    std::lock_guard<std::mutex> g(gKeyLock);
    gKey.reset();
}

} // namespace ku::ZARN
