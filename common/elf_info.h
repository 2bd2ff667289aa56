#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/types.h"

namespace Common {

// Names and paths of the running guest program. Nothing fills it in this
// system, so it stays uninitialised; it exists for the readers that ask.
class ElfInfo {
public:
    // The attributes word of the game's parameter file; only valid once the
    // record has been filled.
    [[nodiscard]] u32 GetPSFAttributes() const {
        ASSERT(initialized);
        return psf_attributes;
    }

    [[nodiscard]] bool IsInitialized() const noexcept {
        return initialized;
    }

    std::string game_serial;
    std::string title;
    std::string app_ver;
    std::string game_folder;
    std::vector<std::string> module_names;
    std::map<std::string, std::string> attributes;
    u32 psf_attributes{};
    bool initialized{};
};

} // namespace Common
