/*
 * Makes block dumps comparable between runs by cutting the address prefix from their lines, and
 * loads stored text.
 */
#include "tests/shader_recompiler/support/ir_text.h"

#include <fstream>
#include <sstream>

namespace Shader::IR::Test {

std::string StripAddresses(const std::string& text) {
    std::istringstream in{text};
    std::string out;
    std::string line;
    // "[" + 16 hex digits + "] "
    constexpr size_t PREFIX = 19;
    while (std::getline(in, line)) {
        // The size test comes first, so indexes 17 and 18 are in range; shorter or unprefixed
        // lines pass through whole.
        if (line.size() >= PREFIX && line[0] == '[' && line[17] == ']' && line[18] == ' ') {
            line.erase(0, PREFIX);
        }
        out += line;
        out += '\n';
    }
    return out;
}

std::string Dump(const Block& block) {
    return StripAddresses(DumpBlock(block));
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in{path};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace Shader::IR::Test
