#pragma once

// NIDs: the platform's 11-character symbol identifiers, shared by the
// preparation (which names imports by NID) and the runtime (which resolves
// them). A NID is the SHA-1 digest of the symbol name followed by a fixed
// 16-byte suffix; its first 8 bytes, reversed, in base64 with "+" and "-"
// and no "=" fill.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tundra::nid {

// SHA-1 (FIPS 180-1) state.
struct Sha1 {
    uint32_t h[5];
    uint64_t len;    // bytes hashed so far
    uint8_t buf[64];
    size_t n;        // bytes waiting in buf
};

inline void sha1_init(Sha1* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xEFCDAB89;
    s->h[2] = 0x98BADCFE;
    s->h[3] = 0x10325476;
    s->h[4] = 0xC3D2E1F0;
    s->len = 0;
    s->n = 0;
}

inline void sha1_block(Sha1* s, const uint8_t* block) {
    const auto rol = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = block + 4 * i;
        w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    s->h[0] += a;
    s->h[1] += b;
    s->h[2] += c;
    s->h[3] += d;
    s->h[4] += e;
}

inline void sha1_update(Sha1* s, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    s->len += length;
    while (length > 0) {
        const size_t take = std::min<size_t>(64 - s->n, length);
        std::memcpy(s->buf + s->n, p, take);
        s->n += take;
        p += take;
        length -= take;
        if (s->n == 64) {
            sha1_block(s, s->buf);
            s->n = 0;
        }
    }
}

inline void sha1_final(Sha1* s, uint8_t digest[20]) {
    const uint64_t bits = s->len * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    const size_t pad = s->n < 56 ? 56 - s->n : 120 - s->n;
    sha1_update(s, kPad, pad);
    uint8_t length_be[8];
    for (int i = 0; i < 8; ++i) length_be[i] = uint8_t(bits >> (56 - 8 * i));
    sha1_update(s, length_be, 8);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i + 0] = uint8_t(s->h[i] >> 24);
        digest[4 * i + 1] = uint8_t(s->h[i] >> 16);
        digest[4 * i + 2] = uint8_t(s->h[i] >> 8);
        digest[4 * i + 3] = uint8_t(s->h[i]);
    }
}

// 16 bytes that the platform appends to every symbol name before hashing.
inline constexpr uint8_t kSuffix[16] = {0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1,
                                        0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};

// Writes the 11-character base64 text (with "+" and "-", no "=" fill) of 8
// bytes, most significant first, and a NUL into `out`.
inline void nid_encode(const uint8_t bytes[8], char out[12]) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    uint8_t b[9];
    std::memcpy(b, bytes, 8);
    b[8] = 0;
    int o = 0;
    for (int i = 0; i < 8; i += 3) {
        const uint32_t v = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        if (i + 2 < 8) out[o++] = kAlphabet[v & 63];
    }
    out[11] = 0;
}

// Writes the NID of the `length` bytes at `name`, hashed with the 16 bytes at
// `suffix`, and a NUL into `out`.
inline void nid_with_suffix(const char* name, size_t length, const uint8_t suffix[16], char out[12]) {
    Sha1 s;
    sha1_init(&s);
    sha1_update(&s, name, length);
    sha1_update(&s, suffix, 16);
    uint8_t digest[20];
    sha1_final(&s, digest);
    // The first 8 digest bytes, read little-endian and written big-endian: reversed.
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = digest[7 - i];
    nid_encode(b, out);
}

// Writes the NID of the `length` bytes at `name` and a NUL into `out`.
inline void nid_of(const char* name, size_t length, char out[12]) { nid_with_suffix(name, length, kSuffix, out); }

} // namespace tundra::nid
