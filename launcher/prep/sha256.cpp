#include "launcher/prep/sha256.h"

#include <atomic>
#include <cstring>

#include <cpuid.h>
#include <immintrin.h>

namespace tundra {
namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

using BlocksFn = void (*)(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks);

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void blocks_portable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks != 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// The SHA extensions keep the working variables as two vectors, ABEF and CDGH
// (highest lane first), and do two rounds per sha256rnds2.
__attribute__((target("sha,sse4.1"))) void blocks_sha_ni(std::uint32_t* state, const std::uint8_t* data,
                                                         std::size_t blocks) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);         // B A D C
    efgh = _mm_shuffle_epi32(efgh, 0x1B);         // H G F E
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8); // F E B A
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0); // H G D C

    for (; blocks != 0; --blocks, data += 64) {
        const __m128i saved_abef = abef;
        const __m128i saved_cdgh = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                        byte_swap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]),
                                                _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
                m[g & 3] = _mm_sha256msg2_epu32(t, m[(g + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
        }
        abef = _mm_add_epi32(abef, saved_abef);
        cdgh = _mm_add_epi32(cdgh, saved_cdgh);
    }

    const __m128i abef_r = _mm_shuffle_epi32(abef, 0x1B); // A B E F
    const __m128i cdgh_r = _mm_shuffle_epi32(cdgh, 0xB1); // G H C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef_r, cdgh_r, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh_r, abef_r, 8));
}

bool cpu_has_sha_ni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

std::atomic<BlocksFn>& blocks_slot() {
    static std::atomic<BlocksFn> fn{cpu_has_sha_ni() ? blocks_sha_ni : blocks_portable};
    return fn;
}

BlocksFn pick_blocks() { return blocks_slot().load(std::memory_order_relaxed); }

} // namespace

namespace sha256_detail {

bool cpu_extensions() { return cpu_has_sha_ni(); }

void use_portable(bool portable) {
    blocks_slot().store(portable || !cpu_has_sha_ni() ? blocks_portable : blocks_sha_ni);
}

} // namespace sha256_detail

PortableSha256::PortableSha256() {
    std::memcpy(state, kInitial, sizeof state);
    std::memset(block, 0, sizeof block);
}

void PortableSha256::compress(const std::uint8_t* data) { pick_blocks()(state, data, 1); }

void PortableSha256::update(const void* data, std::uint64_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    total += length;
    while (length != 0) {
        if (buffered == 0 && length >= 64) {
            // Whole blocks straight from the caller, in one call so the state stays in registers.
            const std::uint64_t n = length / 64;
            pick_blocks()(state, p, static_cast<std::size_t>(n));
            p += n * 64;
            length -= n * 64;
            continue;
        }
        const std::uint64_t take = length < 64 - buffered ? length : 64 - buffered;
        std::memcpy(block + buffered, p, static_cast<std::size_t>(take));
        buffered += take;
        p += take;
        length -= take;
        if (buffered == 64) {
            compress(block);
            buffered = 0;
        }
    }
}

std::array<std::uint8_t, 32> PortableSha256::finish() {
    block[buffered++] = 0x80;
    if (buffered > 56) {
        std::memset(block + buffered, 0, static_cast<std::size_t>(64 - buffered));
        compress(block);
        buffered = 0;
    }
    std::memset(block + buffered, 0, static_cast<std::size_t>(56 - buffered));
    const std::uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    compress(block);
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return out;
}

std::string PortableSha256::to_hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 32; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return out;
}

std::string sha256_hex(const void* data, std::uint64_t length) {
    PortableSha256 h;
    h.update(data, length);
    return PortableSha256::to_hex(h.finish());
}

} // namespace tundra
