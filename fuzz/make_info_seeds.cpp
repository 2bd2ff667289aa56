// Writes Shader::Info records as the pipeline cache stores them, for the
// shader_info target's inputs: make_info_seeds SEED_FILE EMPTY_BUFFER_FILE.
#include <array>
#include <cstdio>
#include <vector>

#include "shader_recompiler/records/info.h"

namespace {

bool write(const char* path, const std::vector<u8>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SEED_FILE EMPTY_BUFFER_FILE\n", argv[0]);
        return 2;
    }
    std::array<u32, 16> user_data{};
    for (u32 i = 0; i < user_data.size(); ++i) user_data[i] = i * 3 + 1;
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, 0x1234, user_data, 0x1000};
    info.flattened_ud_buf.assign(user_data.begin(), user_data.end());
    std::vector<u8> seed;
    info.Serialize(seed);
    // A record without flat-buffer words: loading it once copied from a null pointer.
    std::vector<u8> empty;
    Shader::Info{}.Serialize(empty);
    return write(argv[1], seed) && write(argv[2], empty) ? 0 : 1;
}
