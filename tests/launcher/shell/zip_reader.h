#pragma once

// A ZIP reader written from the format's tables, independent of the writer,
// and the folder whose archives the host's unzip -t checks after the tests.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launcher_test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(b.at(at + std::size_t(i)));
    return v;
}

// Bit by bit, independent of the writer's table.
inline std::uint32_t bitwise_crc32(const std::string& data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : data) {
        c ^= std::uint8_t(byte);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

struct ReadEntry {
    std::string name, data;
};

// Walks the central directory from the end record and checks each local header
// against it, field by field.
inline std::vector<ReadEntry> read_zip(const std::string& z) {
    const std::size_t end = z.size() - 22;
    EXPECT_EQ(le(z, end, 4), 0x06054B50u);
    EXPECT_EQ(le(z, end + 4, 2), 0u);
    EXPECT_EQ(le(z, end + 6, 2), 0u);
    const std::uint32_t count = le(z, end + 8, 2);
    EXPECT_EQ(le(z, end + 10, 2), count);
    const std::uint32_t dir_size = le(z, end + 12, 4);
    std::size_t at = le(z, end + 16, 4);
    EXPECT_EQ(at + dir_size, end);
    EXPECT_EQ(le(z, end + 20, 2), 0u);
    std::vector<ReadEntry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(le(z, at, 4), 0x02014B50u);
        EXPECT_EQ(le(z, at + 4, 2), 20u);
        EXPECT_EQ(le(z, at + 6, 2), 20u);
        EXPECT_EQ(le(z, at + 8, 2), 0x0800u);
        EXPECT_EQ(le(z, at + 10, 2), 0u);
        EXPECT_EQ(le(z, at + 12, 2), 0u);
        EXPECT_EQ(le(z, at + 14, 2), 0x0021u);
        const std::uint32_t crc = le(z, at + 16, 4);
        const std::uint32_t size = le(z, at + 20, 4);
        EXPECT_EQ(le(z, at + 24, 4), size);
        const std::uint32_t name_len = le(z, at + 28, 2);
        for (std::size_t f = 30; f < 42; f += 2) EXPECT_EQ(le(z, at + f, 2), 0u) << f;
        const std::uint32_t local = le(z, at + 42, 4);
        const std::string name = z.substr(at + 46, name_len);
        // The local header repeats the shared fields.
        EXPECT_EQ(le(z, local, 4), 0x04034B50u);
        EXPECT_EQ(z.substr(local + 4, 26), z.substr(at + 6, 26));
        EXPECT_EQ(z.substr(local + 30, name_len), name);
        const std::string data = z.substr(local + 30 + name_len, size);
        EXPECT_EQ(bitwise_crc32(data), crc) << name;
        out.push_back({name, data});
        at += 46 + name_len;
    }
    return out;
}

// Where the host-side unzip -t test finds the archives (empty outside ctest).
inline std::filesystem::path unzip_folder() {
    const char* dir = std::getenv("ZIP_TEST_OUT");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

} // namespace launcher_test
