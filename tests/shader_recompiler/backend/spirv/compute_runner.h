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

    // One workgroup of a compute module, with a zeroed push block or `push_data`.
    std::vector<u32> Run(const std::vector<u32>& code, const std::vector<u32>& buffer);
    std::vector<std::vector<u32>> Run(const std::vector<u32>& code,
                                      const std::vector<std::vector<u32>>& buffers,
                                      const PushData& push_data = {});

    // A 2D storage image of `format` with `levels` mips, cleared to 0 and
    // bound after the buffers as an array of one view per mip.
    struct MipImage {
        vk::Format format;
        u32 width;
        u32 height;
        u32 levels;
    };
    struct ImageRun {
        std::vector<std::vector<u32>> buffers;
        std::vector<std::vector<u32>> mips; // texels of each mip, row by row
    };
    ImageRun RunWithImage(const std::vector<u32>& code, const std::vector<std::vector<u32>>& buffers,
                          const MipImage& image);

    // `vertices` points drawn with a vertex module alone (rasterization
    // discarded, no attachments): what the vertex shader stores is the result.
    std::vector<u32> RunVertices(const std::vector<u32>& code, const std::vector<u32>& buffer,
                                 u32 vertices, const PushData& push_data);

private:
    const Vulkan::Instance& instance;
};

} // namespace Shader::Backend::SPIRV::Test
