/*
 * Rewrites memory accesses that carry vertex data between stages into attribute reads and writes,
 * choosing the rewrite by the program's hardware stage. Export and geometry code is searched for
 * buffer accesses with both coherence bits set, local code for shared memory writes. Byte offsets
 * are split into an attribute and one of its four components, and the 32-bit values pass through
 * bit casts so that their bits stay unchanged. The geometry path first parses the copy shader,
 * because that shader's ring map decides which attribute a store feeds.
 */
#include "shader_recompiler/ir/passes/ring_access_elimination.h"

#include <array>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/runtime_info.h"

// The guest hands stage outputs over through memory rings and the LDS; the
// host passes attributes from stage to stage directly.
namespace Shader::Optimization {

namespace {

using IR::Attribute;
using IR::Opcode;

// Ring accesses carry both coherence bits above the immediate offset.
bool IsRingAccess(const IR::Inst& inst) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    // One bit alone isn't enough: such an access is treated as an ordinary buffer access and left
    // as it is.
    return flags.system_coherent && flags.globally_coherent;
}

// Slot 0 is the position, slot n the parameter n - 1.
Attribute SlotAttribute(u32 slot) {
    // Slot 0 needs its own case because Position0 and the parameters are separate ranges; slot 3,
    // for example, gives Param0 + 2.
    return slot == 0 ? Attribute::Position0 : Attribute::Param0 + static_cast<int>(slot - 1);
}

// Turns `inst` into SetAttribute(attribute, value, component).
void MakeSetAttribute(IR::Inst& inst, Attribute attribute, const IR::F32& value, u32 component) {
    // The instruction is reused in place, so a value derived from its old operands must be built
    // before this call, as ClearArgs drops them. The flags are reset because they still hold
    // buffer access bits that mean nothing to SetAttribute.
    inst.ReplaceOpcode(Opcode::SetAttribute);
    inst.ClearArgs();
    inst.SetFlags(u32{0});
    inst.SetArg(0, IR::Value{attribute});
    inst.SetArg(1, value);
    inst.SetArg(2, IR::Value{component});
}

// Turns ring stores into attribute writes by their immediate offset alone, with 16 bytes per slot
// and 4 per component. A store at offset 20 goes to slot 1, component 1, which is the second
// component of Param0.
void ExportStage(const IR::Program& program, const HwExportRuntimeInfo& es) {
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::StoreBufferU32 || !IsRingAccess(inst)) {
                continue;
            }
            const u32 offset = inst.Flags<IR::BufferInstInfo>().inst_offset;
            // The item size counts dwords and the offset bytes, hence the factor 4: with 8 dwords
            // the offsets 0 to 31 pass.
            ASSERT_MSG(offset < 4 * es.vertex_data_size,
                       "ES ring offset {} beyond the item size of {} dwords", offset,
                       es.vertex_data_size);
            IR::IREmitter ir{inst};
            const IR::F32 value = ir.BitCast<IR::F32>(IR::U32{inst.Arg(2)});
            MakeSetAttribute(inst, SlotAttribute(offset / 16), value, (offset / 4) % 4);
        }
    }
}

// Maps shared memory writes to parameters, 16 bytes each. Address 0 is already Param0 here,
// without the position slot that SlotAttribute reserves.
void LocalStage(const IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            // The iterator moves on before the instruction is changed, so the loop doesn't depend
            // on an instruction that is invalidated below.
            IR::Inst& inst = *it++;
            const Opcode op = inst.GetOpcode();
            if (op != Opcode::WriteSharedU32 && op != Opcode::WriteSharedU64) {
                continue;
            }
            // The attribute and component are fixed while translating, so the address has to be a
            // constant.
            ASSERT_MSG(inst.Arg(0).IsImmediate(), "LS output write to a computed address");
            const u32 address = inst.Arg(0).U32();
            IR::IREmitter ir{inst};
            std::array<IR::U32, 2> dwords;
            u32 count = 1;
            if (op == Opcode::WriteSharedU32) {
                dwords[0] = IR::U32{inst.Arg(1)};
            } else {
                const IR::Value halves = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
                dwords[0] = IR::U32{ir.CompositeExtract(halves, 0)};
                dwords[1] = IR::U32{ir.CompositeExtract(halves, 1)};
                count = 2;
            }
            for (u32 i = 0; i < count; ++i) {
                // The halves of a 64-bit write are placed separately as they may straddle two
                // parameters: address 28 puts the low half in Param0 + 1, component 3, and the
                // high half in Param0 + 2, component 0.
                const u32 at = address + 4 * i;
                ir.SetAttribute(Attribute::Param0 + static_cast<int>(at / 16),
                                ir.BitCast<IR::F32>(dwords[i]), (at / 4) % 4);
            }
            inst.Invalidate();
        }
    }
}

// What a geometry write of Position1-3 becomes, by the copy shader's output map.
void WriteMiscOutput(IR::IREmitter& ir, Output output, Attribute attribute, u32 component,
                     const IR::F32& value) {
    const u32 number = static_cast<u32>(output);
    if (output == Output::None) {
        // Nothing is emitted in this case, and the caller still invalidates the store, so the
        // value is dropped.
        LOG_WARNING(Render_Recompiler, "The {} component of {} isn't mapped, skipping",
                    "xyzw"[component & 3], attribute);
    } else if (output == Output::PointSize) {
        ir.SetAttribute(Attribute::PointSize, value, 0);
    } else if (output == Output::RenderTargetIndex) {
        ir.SetAttribute(Attribute::RenderTargetIndex, value, 0);
    } else if (output == Output::ViewportIndex) {
        ir.SetAttribute(Attribute::ViewportIndex, value, 0);
    } else if (output >= Output::CullDist0 && output <= Output::CullDist7) {
        // The component index comes from the enumerator's numeric value, here and for the clip
        // distances below, so renumbering Output means adapting both constants.
        ir.SetAttribute(Attribute::CullDistance, value, number - 7);
    } else if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
        ir.SetAttribute(Attribute::ClipDistance, value, number - 15);
    } else {
        UNREACHABLE_MSG("Unhandled output {} on attribute {}", number, attribute);
    }
}

// Ring loads become attribute reads of a given input vertex, and ring stores become attribute
// writes looked up in the copy shader's map. The parsed copy shader data stays in the program's
// info.
void GeometryStage(const IR::Program& program, const HwGeometryRuntimeInfo& gs) {
    Info& info = program.info;
    info.copy_shader_data = ParseCopyShader(gs.vs_copy);
    const CopyShaderData& copy = info.copy_shader_data;
    u32 item_size = gs.out_vertex_data_size;
    if (item_size < copy.ring_dword_count) {
        LOG_WARNING(Render_Vulkan,
                    "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    item_size, copy.ring_dword_count);
        // The larger of the two sizes is used, since the size enters the span by which store
        // offsets wrap below.
        item_size = copy.ring_dword_count;
    }
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            IR::Inst& inst = *it++;
            const Opcode op = inst.GetOpcode();
            if ((op != Opcode::LoadBufferU32 && op != Opcode::StoreBufferU32) ||
                !IsRingAccess(inst)) {
                continue;
            }
            const auto flags = inst.Flags<IR::BufferInstInfo>();
            IR::IREmitter ir{inst};
            if (op == Opcode::LoadBufferU32) {
                const IR::Value address = inst.Arg(1);
                ASSERT_MSG(address.IsInst() &&
                               address.Inst()->GetOpcode() == Opcode::CompositeConstructU32x3,
                           "ES-GS ring read address is not an (index, offset, base) vector");
                const IR::Inst& parts = *address.Inst();
                // The vertex offset sits in the first address element when indexing is enabled,
                // otherwise in the second. It counts dwords in bytes, so 8 selects vertex 2.
                const u32 vertex = parts.Arg(flags.index_enable ? 0 : 1).U32() / 4;
                const u32 base = parts.Arg(2).U32();
                // Each component takes 256 bytes of the base and each slot 1024: base 1280 is slot
                // 1, component 1, so the second component of Param0.
                const IR::F32 value =
                    ir.GetAttribute(SlotAttribute(base / 1024), (base / 256) % 4, vertex);
                // Turning the load itself into the bit cast keeps its existing users valid, as
                // they still receive a 32-bit integer.
                inst.ReplaceOpcode(Opcode::BitCastU32F32);
                inst.ClearArgs();
                inst.SetFlags(u32{0});
                inst.SetArg(0, value);
                continue;
            }
            const u64 step = copy.ring_step;
            // The product is formed in 64 bits so that large sizes can't wrap it.
            const u64 span = u64{4} * item_size * gs.output_vertices;
            // Both values act as divisors in the key computation, where zero would be undefined.
            ASSERT_MSG(step != 0 && span != 0,
                       "GS-VS ring layout needs a ring step ({}) and vertex item size times "
                       "output vertices ({}) above 0",
                       step, span / 4);
            const u64 offset = flags.inst_offset;
            // Rounds the offset down to a multiple of 4 * step bytes, wraps it at the span and
            // scales it to the map's keys. With step 4, item size 8 and 4 output vertices the span
            // is 128, so offset 164 becomes 160, then 32, then key 512.
            const u64 key = ((offset - offset % (4 * step)) % span) * 16;
            const auto found = copy.ring_attributes.find(static_cast<u32>(key));
            ASSERT_MSG(found != copy.ring_attributes.end(),
                       "GS-VS ring offset {} (key {}) is not exported by the copy shader", offset,
                       key);
            const auto [attribute, component] = found->second;
            const IR::F32 value = ir.BitCast<IR::F32>(IR::U32{inst.Arg(2)});
            // These three vectors have no fixed meaning; gs.outputs tells per component what they
            // carry. Other attributes are written directly.
            if (attribute >= Attribute::Position1 && attribute <= Attribute::Position3) {
                const u32 vector =
                    static_cast<u32>(attribute) - static_cast<u32>(Attribute::Position1);
                WriteMiscOutput(ir, gs.outputs[vector][component & 3], attribute, component,
                                value);
            } else {
                ir.SetAttribute(attribute, value, component);
            }
            inst.Invalidate();
        }
    }
}

} // namespace

// Other stages pass through unchanged, and each case reads only the runtime info of its own stage.
void RingAccessElimination(const IR::Program& program, const RuntimeInfo& runtime_info) {
    switch (program.info.stage) {
    case HwStage::Export:
        ExportStage(program, runtime_info.hw.es_info);
        break;
    case HwStage::Local:
        LocalStage(program);
        break;
    case HwStage::Geometry:
        GeometryStage(program, runtime_info.hw.gs_info);
        break;
    default:
        break;
    }
}

} // namespace Shader::Optimization
