#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/host_hooks.h"
#include "common/types.h"

namespace AmdGpuTest {

// The message of a captured GPU log line, without its
// "gpu[class/level] file:line function: " prefix.
inline std::string Message(const std::string& line) {
    const size_t bracket = line.find("] ");
    const size_t colon = line.find(": ", bracket);
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

inline std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(Message(line));
    }
    return out;
}

// Polls `done` for up to ten seconds.
template <typename Pred>
bool WaitFor(Pred&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::vector<u32> ReadDwords(const std::filesystem::path& path) {
    std::ifstream file{path, std::ios::binary};
    std::vector<u32> words;
    u32 word;
    while (file.read(reinterpret_cast<char*>(&word), sizeof(word))) {
        words.push_back(word);
    }
    return words;
}

// A fresh folder under the test's working folder, handed to the GPU side as
// its data folder.
class DataDir {
public:
    explicit DataDir(const std::string& name) : path{std::filesystem::absolute(name)} {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        text = path.generic_string();
        current = text.c_str();
        Common::Host::data_dir_callback = [] { return current; };
    }
    ~DataDir() {
        Common::Host::data_dir_callback = nullptr;
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    std::filesystem::path path;

private:
    std::string text;
    static inline const char* current = nullptr;
};

// PM4 words: a type-3 header with `body` dwords, and the one-dword filler.
constexpr u32 Type3(u32 opcode, u32 body) {
    return 0xC0000000u | ((body - 1) << 16) | (opcode << 8);
}
constexpr u32 Filler = 0x80000000u;
constexpr u32 Nop(u32 body) {
    return Type3(0x10, body);
}

} // namespace AmdGpuTest
