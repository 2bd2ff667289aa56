#pragma once

#include <cstddef>

#include "common/types.h"

namespace Shader {

// The check of walker bytes stored by the shader cache (RegisterWalkerCode):
// true when they are a walker the generator could have made for a flat
// buffer of `flat_size_dw` dwords, and that the walker fault handler can run.
// Pure: it reads only the bytes, so the fuzz build runs it natively.
[[nodiscard]] bool IsSrtWalkerCode(const unsigned char* code, std::size_t size, u32 flat_size_dw);

} // namespace Shader
