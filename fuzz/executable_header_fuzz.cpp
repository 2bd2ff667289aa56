// The launcher's inspection of an executable's first 16 KiB over any bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "launcher/prep/game_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The validation hands it at most the head; more must be ignored, not read.
    (void)tundra::setup::inspect_executable_header(std::span(data, size));
    return 0;
}
