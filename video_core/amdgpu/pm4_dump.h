#pragma once

#include <span>
#include <string_view>

#include "common/types.h"

namespace AmdGpu {

// Writes `words` to the file at the UTF-8 `path` (created or truncated). False
// when the file cannot be opened or written; nothing is logged.
bool WriteDwords(std::string_view path, std::span<const u32> words);

} // namespace AmdGpu
