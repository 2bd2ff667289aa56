#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace Shader::Backend::SPIRV::Test {

// Runs a module on the test device with host-visible storage buffers at
// bindings 0, 1, ... of set 0 and a 120-byte push block, and returns the
// buffers' words afterwards.
class ComputeRunner {
public:
    using PushData = std::array<u32, 30>;

    explicit ComputeRunner(const Vulkan::Instance& instance);

    // One workgroup of a compute module, with a zeroed push block.
    std::vector<u32> Run(const std::vector<u32>& code, const std::vector<u32>& buffer);
    std::vector<std::vector<u32>> Run(const std::vector<u32>& code,
                                      const std::vector<std::vector<u32>>& buffers);

    // `vertices` points drawn with a vertex module alone (rasterization
    // discarded, no attachments): what the vertex shader stores is the result.
    std::vector<u32> RunVertices(const std::vector<u32>& code, const std::vector<u32>& buffer,
                                 u32 vertices, const PushData& push_data);

private:
    const Vulkan::Instance& instance;
};

} // namespace Shader::Backend::SPIRV::Test
