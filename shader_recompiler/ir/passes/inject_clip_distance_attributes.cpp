/*
 * Makes a fragment program discard its fragment when one of the four components of an extra input
 * is negative. It acts only when clip distance emulation is on, and leaves that input counted in
 * the caller's RuntimeInfo.
 */
#include <algorithm>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/clip_distance_passes.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader {

void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info) {
    HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
    if (fs.clip_distance_emulation == 0 || program.info.l_stage != SwStage::Fragment) {
        return;
    }
    IR::Block* const entry = program.blocks.front();
    auto it = std::find_if(entry->begin(), entry->end(), [](const IR::Inst& inst) {
        return inst.GetOpcode() == IR::Opcode::Prologue;
    });
    ASSERT_MSG(it != entry->end(), "Fragment program without a prologue");
    ++it;
    ASSERT_MSG(it != entry->end(), "Fragment program ends at its prologue");
    // The distances are the input after the ones in use.
    const IR::Attribute attribute =
        IR::Attribute::Param0 + static_cast<int>(std::min(fs.num_inputs, 32u));
    IR::IREmitter ir{*entry, ++it};
    for (u32 comp = 0; comp < 4; ++comp) {
        const IR::F32 distance = ir.GetAttribute(attribute, comp, 0);
        // The comparison is strict, so a distance of exactly 0.0 keeps the fragment.
        ir.Discard(ir.FPLessThan(distance, ir.Imm32(0.0f), true));
    }
    // With 3 inputs in use, the distances come from Param0 + 3 and the count becomes 4.
    ++fs.num_inputs;
}

} // namespace Shader
