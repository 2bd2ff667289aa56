#pragma once

#include <filesystem>
#include <string>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR::Test {

/// The dump with the "[address] " prefix of every instruction line removed.
std::string StripAddresses(const std::string& text);

/// Dump of a block without addresses, for golden comparisons.
std::string Dump(const Block& block);

/// The whole text of a file (a dump); empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

} // namespace Shader::IR::Test
