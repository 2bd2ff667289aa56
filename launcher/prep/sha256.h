#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tundra {

// FIPS 180-4 SHA-256 of the launcher: game files, prepared data and the runtime
// program are fingerprinted with it. Uses the processor's SHA instructions when
// it has them; the digest is the same either way.
class PortableSha256 {
public:
    PortableSha256();

    // Adds bytes; any number of calls with any lengths (0 included).
    void update(const void* data, std::uint64_t length);
    // Pads and returns H0..H7 big-endian. The object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

    // 64 lowercase hex digits, high nibble first.
    static std::string to_hex(const std::array<std::uint8_t, 32>& digest);

private:
    void compress(const std::uint8_t* block);

    std::uint32_t state[8];
    std::uint8_t block[64];
    std::uint64_t total = 0;
    std::uint64_t buffered = 0;
};

// Hex digest of one buffer.
std::string sha256_hex(const void* data, std::uint64_t length);

// For tests and benchmarks: whether the SHA instructions are there, and a switch
// to the portable compression so both paths can be checked on one machine.
namespace sha256_detail {
bool cpu_extensions();
void use_portable(bool portable);
} // namespace sha256_detail

} // namespace tundra
