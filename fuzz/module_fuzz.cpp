// The preparation's SELF and ELF module reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "launcher/prep/prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        (void)tundra::prep::parse_module(bytes);
    } catch (const std::runtime_error&) {
        // A refusal with its message is the expected answer to bad input.
    }
    return 0;
}
