/*
 * Gives a vertex program clip distances computed from its position, one per enabled user plane.
 * The plane buffer is declared first, then the clip state decides whether any code is emitted. A
 * scan over the blocks finds the final position values and the point behind them, where the dot
 * products with the plane equations are inserted.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include "common/log.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/clip_distance_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader::Optimization {

namespace {

constexpr u32 NUM_USER_PLANES = 6;

bool ExportsOwnClipDistances(const HwVertexRuntimeInfo& vs) {
    // The clamp keeps the loop inside the array even if the reported output count is larger.
    const u32 count = std::min<u32>(vs.num_outputs, static_cast<u32>(vs.outputs.size()));
    for (u32 i = 0; i < count; ++i) {
        for (const Output output : vs.outputs[i]) {
            if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    if (info.stage != HwStage::Vertex) {
        return;
    }
    // Declared for every vertex program, so that its bindings do not depend
    // on the clip state.
    const u32 handle = static_cast<u32>(info.buffers.size());
    // The handle was read before the push, so it is the index of this new entry.
    BufferResource planes{};
    planes.buffer_type = BufferType::ClipPlanes;
    planes.used_types = IR::Type::F32;
    info.buffers.push_back(planes);

    const HwVertexRuntimeInfo& vs = runtime_info.hw.vs_info;
    const u32 mask = vs.num_clip_planes_mask;
    if (mask == 0) {
        return;
    }
    if (ExportsOwnClipDistances(vs)) {
        LOG_WARNING(Render_Vulkan,
                    "Skipping user clip plane lowering: shader {:#x} exports its own clip "
                    "distances",
                    info.pgm_hash);
        return;
    }
    // The last write of each position component, and the point after the last.
    std::array<std::optional<IR::F32>, 4> position;
    IR::Block* after_block{};
    IR::Block::iterator after;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            if (it->GetOpcode() != IR::Opcode::SetAttribute ||
                it->Arg(0).Attribute() != IR::Attribute::Position0) {
                continue;
            }
            // Later writes in block order replace earlier ones; the mask keeps the component index
            // within the four entries.
            position[it->Arg(2).U32() & 3] = IR::F32{it->Arg(1)};
            after_block = block;
            after = std::next(it);
        }
    }
    // A distance needs all four components, so one that is never written leaves the program
    // without clip code.
    for (const auto& component : position) {
        if (!component) {
            return;
        }
    }
    IR::IREmitter ir{*after_block, after};
    for (u32 plane = 0; plane < NUM_USER_PLANES; ++plane) {
        // Planes keep their own index: mask 0b101 writes distances 0 and 2, with plane 2 loaded
        // from element 8.
        if ((mask & (1u << plane)) == 0) {
            continue;
        }
        const IR::Value equation =
            ir.LoadBufferF32(4, ir.Imm32(handle), ir.Imm32(4 * plane), IR::BufferInstInfo{});
        const auto coefficient = [&](u32 i) { return IR::F32{ir.CompositeExtract(equation, i)}; };
        // Builds x*a + y*b + z*c + w*d, one component at a time.
        IR::F32 distance{ir.FPMul(*position[0], coefficient(0))};
        for (u32 i = 1; i < 4; ++i) {
            distance = IR::F32{ir.FPFma(*position[i], coefficient(i), distance)};
        }
        ir.SetAttribute(IR::Attribute::ClipDistance, distance, plane);
    }
}

} // namespace Shader::Optimization
