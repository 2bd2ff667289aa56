#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SpvAsmTest {

struct NamedModule {
    std::string name;
    std::vector<std::uint32_t> words;
};

// One complete module per family of instructions the shader backend emits,
// each meant to pass spirv-val for Vulkan 1.3.
std::vector<NamedModule> BuildFamilyModules();

// A compute shader that stores `value` into word `index` of the storage
// buffer at set 0, binding 0 (one invocation is enough).
std::vector<std::uint32_t> BuildStoreConstantShader(std::uint32_t index, std::uint32_t value);

// A compute shader that stores, into words 0, 1 and 2 of the same buffer, the
// sum of 0..count-1 computed by a loop with deferred phis, FindUMsb(count)
// and the result of a called function, 2 * count + 1.
std::vector<std::uint32_t> BuildLoopShader(std::uint32_t count);

// A compute shader of about `instruction_count` arithmetic instructions.
std::vector<std::uint32_t> BuildLargeModule(std::uint32_t instruction_count);

} // namespace SpvAsmTest
