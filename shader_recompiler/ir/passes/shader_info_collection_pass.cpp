/*
 * Walks every instruction in the program's post-order block list and condenses it into feature
 * flags, attribute masks, width masks and buffer entries in the program's Info. Visit handles one
 * instruction at a time through a switch on its opcode, with MarkComponent and MarkPatch
 * translating operands into mask bits. Visit only sets or ORs bits and adds the flat buffer at
 * most once, so the order of instructions does not affect the flags. The direct memory decision
 * waits until the walk is over, because any single read can request it. Buffers are only appended,
 * so indices already held by instructions stay valid.
 */
#include "shader_recompiler/ir/passes/shader_info_collection_pass.h"

#include "common/log.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/records/info.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// The two kinds of constant reads that go through guest addresses directly.
constexpr IR::Type DmaReadKinds = IR::Type(3);

// The first generic patch value; 0-5 are the tessellation levels.
constexpr u32 FirstGenericPatch = 6;

u32 ComponentOf(const IR::Value& value) {
    return value.IsImmediate() ? value.U32() : 0;
}

// Each attribute has one byte with a bit per component, so component 2 sets 0x04. The checks keep
// both the array index and the shift in range: an attribute past the table or a component above 7
// is ignored rather than recorded.
void MarkComponent(std::array<u8, IR::NUM_ATTRIBUTES>& masks, const IR::Inst& inst,
                   size_t component_arg) {
    const auto attribute = static_cast<size_t>(inst.Arg(0).Attribute());
    const u32 component = ComponentOf(inst.Arg(component_arg));
    if (attribute < masks.size() && component < 8) {
        masks[attribute] |= static_cast<u8>(1u << component);
    }
}

void MarkPatch(Info& info, const IR::Inst& inst) {
    const auto patch = static_cast<u32>(inst.Arg(0).Patch());
    // Tessellation levels take no bit in uses_patches; SetPatch reports them through its own two
    // flags.
    if (patch >= FirstGenericPatch) {
        // Four components per generic patch attribute.
        const u32 bit = (patch - FirstGenericPatch) / 4;
        // Patch value 11 gives (11 - 6) / 4 = 1 and sets mask 0x2. The check keeps the shift below
        // the mask's 32 bits, so the last value that is recorded is 6 + 127 = 133.
        if (bit < 32) {
            info.uses_patches |= 1u << bit;
        }
    }
}

void Visit(Info& info, const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::GetUserData:
        // Masking with 31 keeps the shift defined for a 32-bit mask; register 3 sets 0x8.
        info.ud_mask |= 1u << (static_cast<u32>(inst.Arg(0).ScalarReg()) & 31);
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32:
        MarkComponent(info.loads, inst, 1);
        break;
    case Opcode::SetAttribute:
        // The component index is operand 2 for a write but operand 1 for the reads above.
        MarkComponent(info.stores, inst, 2);
        break;
    case Opcode::GetPatch:
        MarkPatch(info, inst);
        break;
    case Opcode::SetPatch: {
        const auto patch = static_cast<u32>(inst.Arg(0).Patch());
        // Values 0-3 count as outer levels and 4-5 as inner ones. Generic patches set neither
        // flag.
        if (patch <= 3) {
            info.stores_tess_level_outer = true;
        } else if (patch <= 5) {
            info.stores_tess_level_inner = true;
        }
        // Called for levels too, since MarkPatch drops values below FirstGenericPatch by itself.
        MarkPatch(info, inst);
        break;
    }
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        // Widths are ORed together, so a program mixing 16-bit and 32-bit accesses ends up with
        // both bits set.
        info.shared_types |= IR::Type::U16;
        break;
    case Opcode::LoadSharedU32:
    case Opcode::WriteSharedU32:
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicInc32:
    case Opcode::SharedAtomicDec32:
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicCmpSwap32:
        info.shared_types |= IR::Type::U32;
        break;
    case Opcode::SharedAtomicIAdd64:
    case Opcode::SharedAtomicISub64:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin64:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax64:
    case Opcode::SharedAtomicInc64:
    case Opcode::SharedAtomicDec64:
    case Opcode::SharedAtomicAnd64:
    case Opcode::SharedAtomicOr64:
    case Opcode::SharedAtomicXor64:
    case Opcode::SharedAtomicCmpSwap64:
        // A 64-bit atomic needs both the atomics flag and the 64-bit width, hence the fallthrough.
        // Plain 64-bit loads and writes enter below and record the width alone.
        info.uses_shared_int64_atomics = true;
        [[fallthrough]];
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        info.shared_types |= IR::Type::U64;
        break;
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        // Shared 64-bit atomics that SharedMemoryToStoragePass has already turned into buffer
        // atomics are counted here, not among the shared ones. This pass therefore has to see the
        // IR after that rewrite for the flags to match what is emitted.
        info.uses_buffer_int64_atomics = true;
        break;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        info.uses_buffer_atomic_float_min_max = true;
        break;
    case Opcode::ImageAtomicFMin32:
    case Opcode::ImageAtomicFMax32:
        info.uses_image_atomic_float_min_max = true;
        break;
    case Opcode::Discard:
    case Opcode::DiscardCond:
        info.has_discard = true;
        break;
    case Opcode::ImageWrite:
        info.has_storage_images = true;
        break;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        info.has_image_gather = true;
        break;
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
        info.has_image_query = true;
        break;
    case Opcode::LaneId:
        info.uses_lane_id = true;
        break;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        info.uses_lane_id = true;
        info.uses_group_ballot = true;
        break;
    case Opcode::WriteLane:
        // A lane not known at compile time is compared with the lane index.
        info.uses_lane_id = true;
        info.uses_group_ballot = true;
        break;
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
        info.uses_group_ballot = true;
        break;
    case Opcode::QuadBroadcast:
        info.uses_group_quad = true;
        break;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        info.uses_group_shuffle = true;
        break;
    case Opcode::Memtime:
        info.uses_shader_clock = true;
        break;
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
        info.uses_fp16 = true;
        break;
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
        info.uses_fp64 = true;
        break;
    case Opcode::PackUfloat10_11_11:
        info.uses_pack_10_11_11 = true;
        break;
    case Opcode::UnpackUfloat10_11_11:
        info.uses_unpack_10_11_11 = true;
        break;
    case Opcode::BitwiseXor32:
        info.has_bitwise_xor = true;
        break;
    case Opcode::ReadConst:
        // has_readconst doubles as the guard against duplicates: the first ReadConst adds the flat
        // buffer, and later ones find the flag set and share that entry.
        if (!info.has_readconst) {
            info.buffers.push_back({
                .used_types = IR::Type::U32,
                .buffer_type = BufferType::Flatbuf,
            });
            info.has_readconst = true;
        }
        // Without a flat slot the read goes to guest memory at run time.
        if (inst.Flags() == 0) {
            // Only a request at this point. CollectShaderInfoPass withdraws it when direct memory
            // access is disabled.
            info.uses_dma = true;
            info.dma_types |= DmaReadKinds;
        }
        break;
    default:
        break;
    }
}

} // namespace

// Info is added to and not reset first, so flags set by earlier passes survive. With direct memory
// access in use, each call appends another pair of DMA buffers, so call it once per Info.
void CollectShaderInfoPass(IR::Program& program, const Profile&, bool direct_memory_access) {
    Info& info = program.info;
    for (const IR::Block* block : program.post_order_blocks) {
        for (const IR::Inst& inst : *block) {
            Visit(info, inst);
        }
    }
    // With the setting off, both DMA fields are cleared again, whatever Visit recorded, and the
    // two buffers below are not added. The flat buffer entry stays, as reads with a flat slot
    // still use it.
    if (!direct_memory_access) {
        info.uses_dma = false;
        info.dma_types = IR::Type::Void;
        return;
    }
    if (info.uses_dma) {
        // These two entries come after any flat buffer and after the buffers of earlier passes.
        // Inserting them further forward would shift the indices that instructions use as handles.
        info.buffers.push_back({
            .used_types = IR::Type::U64,
            .buffer_type = BufferType::BdaPagetable,
            .is_written = true,
        });
        info.buffers.push_back({
            .used_types = IR::Type::U32,
            .buffer_type = BufferType::FaultBuffer,
            .is_written = true,
        });
        LOG_ERROR(Render, "Enabling DMA for shader {:#x}", info.pgm_hash);
    }
}

} // namespace Shader::Optimization
