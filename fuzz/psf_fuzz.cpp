// The launcher's PARAM.SFO reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "launcher/prep/game_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const tundra::setup::PsfFile psf = tundra::setup::parse_psf(std::span(data, size));
        (void)psf.find("TITLE_ID");
    } catch (const std::runtime_error&) {
        // A refusal with its message is the expected answer to bad input.
    }
    return 0;
}
