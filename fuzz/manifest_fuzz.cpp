// The supported-version manifest reader over any text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "launcher/prep/game_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only std::runtime_error counts as a refusal; an exception of any other type leaves the
    // target uncaught and ends the run.
    try {
        (void)tundra::setup::parse_supported_versions(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
