/*
 * Loads a file whole and decodes it as PNG, so that tests can compare saved pictures byte for
 * byte.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb_image.h>

#include "common/types.h"

namespace PresenterTest {

inline std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, which then fails to decode.
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// The PNG decoded as RGBA8 with its size; empty when it does not decode.
inline std::vector<u8> DecodePng(const std::filesystem::path& path, int& width, int& height) {
    const std::string bytes = ReadFile(path);
    int channels = 0;
    // The final 4 forces four channels whatever the file holds, which the size computed below
    // relies on.
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) {
        return {};
    }
    std::vector<u8> out(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return out;
}

} // namespace PresenterTest
