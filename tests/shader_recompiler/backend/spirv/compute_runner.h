#pragma once

#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace Shader::Backend::SPIRV::Test {

// Runs one workgroup of a compute module on the test device with
// host-visible storage buffers at bindings 0, 1, ... of set 0 and a zeroed
// 120-byte push block, and returns the buffers' words afterwards.
class ComputeRunner {
public:
    explicit ComputeRunner(const Vulkan::Instance& instance);

    std::vector<u32> Run(const std::vector<u32>& code, const std::vector<u32>& buffer);
    std::vector<std::vector<u32>> Run(const std::vector<u32>& code,
                                      const std::vector<std::vector<u32>>& buffers);

private:
    const Vulkan::Instance& instance;
};

} // namespace Shader::Backend::SPIRV::Test
