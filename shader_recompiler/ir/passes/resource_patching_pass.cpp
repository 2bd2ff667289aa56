#include "shader_recompiler/ir/passes/resource_patching_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/operand_helper.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "shader_recompiler/records/profile.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using IR::Opcode;

// The instruction behind a value that must be computed.
IR::Inst* Producer(const IR::Value& value) {
    IR::Inst* inst = value.TryInstRecursive();
    ASSERT(inst != nullptr);
    return inst;
}

bool InRange(Opcode op, Opcode first, Opcode last) {
    return static_cast<u32>(op) >= static_cast<u32>(first) &&
           static_cast<u32>(op) <= static_cast<u32>(last);
}

bool IsImageAtomic(Opcode op) {
    return InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

// The dword, slot and mask fields shared by the three entry kinds.
template <size_t N>
struct SharpFields {
    std::array<u32, N> inline_sharp{};
    std::array<u16, N> sharp_idx{};
    u8 sharp_flags{};
};

template <size_t N>
SharpFields<N> BuildSharp(const SharpReference& sharp) {
    SharpFields<N> fields;
    const u32 count = std::min<u32>(sharp.num_dwords, N);
    for (u32 i = 0; i < count; ++i) {
        const IR::Value& dword = sharp.dwords[i];
        if (dword.IsImmediate()) {
            fields.inline_sharp[i] = static_cast<u32>(dword.U32());
        } else {
            fields.sharp_idx[i] = SharpLocationFromSource(Producer(dword));
            fields.sharp_flags |= static_cast<u8>(1u << i);
        }
    }
    return fields;
}

template <typename Entry, size_t N>
void AssignSharp(Entry& entry, const SharpFields<N>& fields) {
    entry.inline_sharp = fields.inline_sharp;
    entry.sharp_idx = fields.sharp_idx;
    entry.sharp_flags = fields.sharp_flags;
}

bool SameBuffer(const BufferResource& a, const BufferResource& b) {
    return a.inline_sharp == b.inline_sharp && a.sharp_idx == b.sharp_idx &&
           a.sharp_flags == b.sharp_flags && a.inline_addr_mode == b.inline_addr_mode &&
           a.inline_addr_hi == b.inline_addr_hi && a.buffer_type == b.buffer_type;
}

// The index of the entry equal to `entry`, appended when there is none.
u32 FindOrAddBuffer(Descriptors& descriptors, const BufferResource& entry) {
    auto& list = descriptors.buffers;
    for (u32 i = 0; i < list.size(); ++i) {
        if (SameBuffer(list[i], entry)) {
            list[i].used_types |= entry.used_types;
            list[i].is_written |= entry.is_written;
            list[i].is_formatted |= entry.is_formatted;
            return i;
        }
    }
    list.push_back(entry);
    return static_cast<u32>(list.size() - 1);
}

struct BufferUse {
    IR::Type types;
    bool written;
    bool formatted;
};

BufferUse BufferUseOf(Opcode op, const Profile& profile) {
    using IR::Type;
    switch (op) {
    case Opcode::ReadConstBuffer:
    case Opcode::LoadBufferU32:
    case Opcode::LoadBufferU32x2:
    case Opcode::LoadBufferU32x3:
    case Opcode::LoadBufferU32x4:
    case Opcode::LoadBufferF32:
    case Opcode::LoadBufferF32x2:
    case Opcode::LoadBufferF32x3:
    case Opcode::LoadBufferF32x4:
        return {Type::U32, false, false};
    case Opcode::LoadBufferU8:
        return {Type::U8, false, false};
    case Opcode::StoreBufferU8:
        return {Type::U8, true, false};
    case Opcode::LoadBufferU16:
        return {Type::U16, false, false};
    case Opcode::StoreBufferU16:
        return {Type::U16, true, false};
    case Opcode::LoadBufferU64:
        return {Type::U64, false, false};
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return {Type::U64, true, false};
    case Opcode::LoadBufferFormatF32:
        return {Type::F32 | Type::U32 | Type::U16 | Type::U8, false, true};
    case Opcode::StoreBufferFormatF32:
        return {Type::F32 | Type::U32 | Type::U16 | Type::U8, true, true};
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        return {profile.supports_buffer_fp32_atomic_min_max ? Type::F32 : Type::U32, true, false};
    default:
        return {Type::U32, true, false};
    }
}

void PatchBufferSharp(const ResourceDiscovery& discovery, Descriptors& descriptors,
                      const Profile& profile) {
    IR::Inst& inst = *discovery.inst;
    BufferResource entry{};
    AssignSharp(entry, BuildSharp<4>(discovery.sharp));
    entry.buffer_type = BufferType::Guest;
    entry.inline_addr_mode = static_cast<u8>(discovery.sharp.pattern);
    entry.inline_addr_hi = discovery.sharp.pattern_bits;
    const BufferUse use = BufferUseOf(inst.GetOpcode(), profile);
    entry.used_types = use.types;
    entry.is_written = use.written;
    entry.is_formatted = use.formatted;
    inst.SetArg(0, IR::Value{FindOrAddBuffer(descriptors, entry)});
}

// The type an image is accessed as.
ImageType BoundType(ImageType type, bool is_array) {
    switch (type) {
    case ImageType::Cube:
        return ImageType::Color2DArray;
    case ImageType::Color1DArray:
        return is_array ? type : ImageType::Color1D;
    case ImageType::Color2DArray:
        return is_array ? type : ImageType::Color2D;
    case ImageType::Color2DMsaaArray:
        return is_array ? type : ImageType::Color2DMsaa;
    default:
        return type;
    }
}

// The index of the mip level among an image write's address values.
u32 MipValueIndex(ImageType bound) {
    switch (bound) {
    case ImageType::Color1D:
        return 1;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
        return 2;
    case ImageType::Color3D:
    case ImageType::Color2DArray:
        return 3;
    default:
        UNREACHABLE_MSG("Invalid image type {}", bound);
    }
}

bool IsFmaskFormat(DataFormat format) {
    const u32 value = static_cast<u32>(format);
    return value >= 44 && value <= 56;
}

// Stands for the instruction on an fmask descriptor: the identity fmask (every
// sample in its own fragment) and its size.
void ReplaceFmaskInstruction(IR::Inst& inst, const ResourceDiscovery& discovery,
                             const AmdGpu::Image& image, Descriptors& descriptors,
                             bool is_written) {
    ASSERT_MSG(!is_written, "FMask storage instructions are not supported");
    IR::IREmitter ir{inst};
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageRead:
        inst.ReplaceUsesWith(ir.CompositeConstruct(ir.Imm32(std::bit_cast<f32>(0x76543210u)),
                                                   ir.Imm32(std::bit_cast<f32>(0xFEDCBA98u))));
        return;
    case Opcode::ImageQueryDimensions: {
        const u32 width = AmdGpu::Detail::Bits(image.dwords[2], 0, 14);
        const u32 height = AmdGpu::Detail::Bits(image.dwords[2], 14, 14);
        inst.ReplaceUsesWith(
            ir.CompositeConstruct(ir.Imm32(width), ir.Imm32(height), ir.Imm32(1u), ir.Imm32(1u)));
        const u16 location = SharpLocationFromSource(Producer(discovery.sharp.dwords[0]));
        auto& fmasks = descriptors.fmasks;
        const bool present = std::ranges::any_of(
            fmasks, [&](const FMaskResource& fmask) { return fmask.sharp_idx == location; });
        if (!present) {
            fmasks.push_back(FMaskResource{location});
        }
        return;
    }
    case Opcode::ImageQueryLod:
        inst.ReplaceUsesWith(ir.Imm32(1u));
        return;
    default:
        UNREACHABLE_MSG("Can't patch fmask instruction {}", inst.GetOpcode());
    }
}

bool SameImage(const ImageResource& a, const ImageResource& b) {
    return a.inline_sharp == b.inline_sharp && a.sharp_idx == b.sharp_idx &&
           a.sharp_flags == b.sharp_flags && a.is_array == b.is_array &&
           a.static_mip == b.static_mip && a.mip_storage == b.mip_storage &&
           a.patch_kind == b.patch_kind;
}

bool SameSampler(const SamplerResource& a, const SamplerResource& b) {
    return a.inline_sharp == b.inline_sharp && a.sharp_idx == b.sharp_idx &&
           a.sharp_flags == b.sharp_flags && a.patch_kind == b.patch_kind &&
           a.patch_idx == b.patch_idx && a.is_depth == b.is_depth;
}

// An F32 vector of one to four components (one stays a scalar).
IR::Value Vector(IR::IREmitter& ir, std::span<const IR::Value> values) {
    switch (values.size()) {
    case 1:
        return values[0];
    case 2:
        return ir.CompositeConstruct(values[0], values[1]);
    case 3:
        return ir.CompositeConstruct(values[0], values[1], values[2]);
    case 4:
        return ir.CompositeConstruct(values[0], values[1], values[2], values[3]);
    default:
        UNREACHABLE();
    }
}

// The number of components of a coordinate offset or derivative.
u32 DimensionsOf(ImageType bound) {
    switch (bound) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return 1;
    case ImageType::Color3D:
        return 3;
    default:
        return 2;
    }
}

// Each component of the F32x4 `texel` through `convert`, for components 0 to count - 1.
template <typename Convert>
IR::Value MapComponents(IR::IREmitter& ir, const IR::Value& texel, u32 count, Convert&& convert) {
    std::array<IR::Value, 4> components;
    for (u32 i = 0; i < 4; ++i) {
        const IR::F32 component{ir.CompositeExtract(texel, i)};
        components[i] = i < count ? IR::Value{convert(component)} : IR::Value{component};
    }
    return Vector(ir, components);
}

IR::Value ApplyReadConversion(IR::IREmitter& ir, const IR::Value& texel,
                              AmdGpu::NumberConversion conversion) {
    if (conversion == AmdGpu::NumberConversion::None) {
        return texel;
    }
    return MapComponents(ir, texel, 4, [&](const IR::F32& c) {
        return IR::ApplyReadNumberConversion(ir, c, conversion);
    });
}

// The destination selectors of a storage image as its data format stores them.
AmdGpu::CompMapping StorageSwizzle(const AmdGpu::Image& image) {
    AmdGpu::CompMapping swizzle = image.DstSelect();
    switch (image.GetDataFmt()) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        for (AmdGpu::CompSwizzle* selector : {&swizzle.r, &swizzle.g, &swizzle.b, &swizzle.a}) {
            if (*selector == AmdGpu::CompSwizzle::Alpha) {
                *selector = AmdGpu::CompSwizzle::Red;
            }
        }
        break;
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        std::swap(swizzle.r, swizzle.b);
        break;
    case DataFormat::Format10_10_10_2:
        swizzle = {swizzle.a, swizzle.b, swizzle.g, swizzle.r};
        break;
    case DataFormat::Format4_4_4_4:
        swizzle = {swizzle.g, swizzle.b, swizzle.a, swizzle.r};
        break;
    default:
        break;
    }
    return swizzle;
}

// A lane-offset term: MaskedBitCount32 of one half of a ballot; its addend.
IR::Value IsMbcntWithExec(const IR::Value& v, bool hi, const IR::U1& exec) {
    const IR::Inst* count = v.TryInstRecursive();
    if (!count || count->GetOpcode() != Opcode::MaskedBitCount32 || !count->Arg(0).IsInst()) {
        return {};
    }
    const IR::Value half_flag = count->Arg(2);
    if (!half_flag.IsImmediate() || half_flag.U1() != hi) {
        return {};
    }
    const IR::Inst* extract = Producer(count->Arg(0));
    if (extract->GetOpcode() != Opcode::CompositeExtractU32x2 ||
        !extract->Arg(1).IsImmediate() || extract->Arg(1).U32() != (hi ? 1u : 0u)) {
        return {};
    }
    const IR::Inst* unpack = extract->Arg(0).TryInstRecursive();
    if (!unpack || unpack->GetOpcode() != Opcode::UnpackUint2x32) {
        return {};
    }
    const IR::Inst* ballot = unpack->Arg(0).TryInstRecursive();
    if (!ballot || ballot->GetOpcode() != Opcode::Ballot) {
        return {};
    }
    if (!hi && ballot->Arg(0) != exec) {
        return {};
    }
    return count->Arg(1);
}

// The one user of `inst`; it must have one of `opcodes`.
IR::Inst* FindUniqueUser(const IR::Inst& inst, std::initializer_list<Opcode> opcodes) {
    ASSERT(inst.UseCount() == 1);
    IR::Inst* const user = (*inst.Uses().begin()).user;
    ASSERT(std::ranges::find(opcodes, user->GetOpcode()) != opcodes.end());
    return user;
}

// Removes the lane offset (the standard two-term count of lower active lanes)
// from the term `lane_offset`: each invocation's atomic already has its own value.
void RemoveLaneOffset(IR::Inst& lane_offset, const IR::U1& exec) {
    const IR::Value high = IsMbcntWithExec(IR::Value{&lane_offset}, false, exec);
    ASSERT(!high.IsEmpty());
    const IR::Value addend = IsMbcntWithExec(high, true, exec);
    ASSERT(addend.IsImmediate() && addend.U32() == 0);
    lane_offset.ReplaceUsesWith(IR::Value{0u});
}

bool IsAddOrSub(Opcode op) {
    return op == Opcode::IAdd32 || op == Opcode::ISub32;
}

void RemoveAppendBufferLaneOffset(IR::Inst& inst, const IR::Use& use, const IR::U1& exec) {
    IR::Inst* user = use.user;
    const bool is_consume = inst.GetOpcode() == Opcode::DataConsume;
    if (IsAddOrSub(user->GetOpcode())) {
        const IR::Value other = user->Arg(1 - use.operand);
        if (other.IsImmediate()) {
            const u32 constant = other.U32();
            ASSERT_MSG(constant == 1 || (is_consume && constant == 0xFFFFFFFFu),
                       "Unexpected constant offset {} to DataConsume result", constant);
            IR::Inst* outer = FindUniqueUser(*user, {Opcode::IAdd32, Opcode::ISub32});
            const u32 user_operand = outer->Arg(0).TryInstRecursive() == user ? 0 : 1;
            IR::Inst* lane_offset = outer->Arg(1 - user_operand).TryInstRecursive();
            ASSERT(lane_offset != nullptr);
            RemoveLaneOffset(*lane_offset, exec);
        } else if (IR::Inst* lane_offset = other.TryInstRecursive()) {
            RemoveLaneOffset(*lane_offset, exec);
        }
        return;
    }
    if (user->GetOpcode() == Opcode::MaskedBitCount32) {
        ASSERT(!is_consume);
        // The count's high half adds the result; its low half is the whole offset.
        const IR::Value high_addend = IsMbcntWithExec(IR::Value{user}, true, exec);
        ASSERT(high_addend.TryInstRecursive() == &inst);
        IR::Inst* low = FindUniqueUser(*user, {Opcode::MaskedBitCount32});
        const IR::Value low_addend = IsMbcntWithExec(IR::Value{low}, false, exec);
        ASSERT(low_addend.TryInstRecursive() == user);
        low->ReplaceUsesWith(IR::Value{&inst});
    }
}

} // namespace

u16 SharpLocationFromSource(const IR::Inst* source) {
    ASSERT(source != nullptr);
    if (source->GetOpcode() == Opcode::GetUserData) {
        return static_cast<u16>(source->Arg(0).ScalarReg());
    }
    const u16 location = source->GetOpcode() == Opcode::ReadConstBuffer
                             ? static_cast<u16>(source->Flags() >> IR::ReadConstBufferSlotShift)
                             : static_cast<u16>(source->Flags());
    if (location == 0) {
        LOG_WARNING(Render_Recompiler, "Sharp source was not flatenned");
        return UnresolvedSlot;
    }
    return location;
}

void PatchImageSharp(const ResourceDiscovery& discovery, Info& info, Descriptors& descriptors,
                     const Profile& profile) {
    IR::Inst& inst = *discovery.inst;
    const Opcode op = inst.GetOpcode();
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    ImageResource entry{};
    entry.is_atomic = IsImageAtomic(op);
    entry.is_written = op == Opcode::ImageWrite || entry.is_atomic;
    entry.is_depth = flags.is_depth != 0;
    entry.is_array = flags.is_array != 0;
    entry.is_r128 = flags.is_r128 != 0;
    AssignSharp(entry, BuildSharp<8>(discovery.sharp));
    entry.patch_kind = static_cast<u8>(discovery.sharp.pattern);
    const AmdGpu::Image image = entry.GetSharp(info);

    if (entry.is_written && flags.has_lod && !profile.supports_image_load_store_lod) {
        const ImageType bound = BoundType(image.GetType(), entry.is_array);
        const IR::Inst* address = Producer(inst.Arg(1));
        const IR::Value mip = address->Arg(MipValueIndex(bound));
        if (mip.IsImmediate()) {
            entry.mip_storage = static_cast<u16>(MipStorage::Static);
            entry.static_mip = static_cast<u8>(mip.U32());
        } else {
            entry.mip_storage = static_cast<u16>(MipStorage::Dynamic);
        }
    }

    if (IsFmaskFormat(image.GetDataFmt())) {
        ReplaceFmaskInstruction(inst, discovery, image, descriptors, entry.is_written);
        return;
    }

    u32 image_index = 0;
    auto& images = descriptors.images;
    const auto found =
        std::ranges::find_if(images, [&](const ImageResource& other) { return SameImage(other, entry); });
    if (found != images.end()) {
        found->is_written |= entry.is_written;
        found->is_atomic |= entry.is_atomic;
        image_index = static_cast<u32>(found - images.begin());
    } else {
        images.push_back(entry);
        image_index = static_cast<u32>(images.size() - 1);
    }

    u32 handle = image_index;
    if (op == Opcode::ImageSampleRaw) {
        SamplerResource sampler{};
        AssignSharp(sampler, BuildSharp<4>(discovery.sampler));
        sampler.patch_kind = static_cast<u8>(discovery.sampler.pattern);
        sampler.patch_idx = discovery.sampler.pattern_value.IsEmpty()
                                ? UnresolvedSlot
                                : SharpLocationFromSource(
                                      Producer(discovery.sampler.pattern_value));
        sampler.is_depth = entry.is_depth;
        auto& samplers = descriptors.samplers;
        const auto same = std::ranges::find_if(
            samplers, [&](const SamplerResource& other) { return SameSampler(other, sampler); });
        u32 sampler_index = static_cast<u32>(same - samplers.begin());
        if (same == samplers.end()) {
            samplers.push_back(sampler);
        }
        handle |= sampler_index << 16;
    }
    inst.SetArg(0, IR::Value{handle});
}

void ResourcePatchingPass(Info& info, const ResourceDiscoveries& discoveries,
                          const Profile& profile) {
    Descriptors descriptors{info};
    for (const ResourceDiscovery& discovery : discoveries) {
        IR::Inst& inst = *discovery.inst;
        const Opcode op = inst.GetOpcode();
        if (IsGdsAccess(inst)) {
            continue;
        }
        if (IsBufferOpcode(op)) {
            PatchBufferSharp(discovery, descriptors, profile);
        } else if (IsImageOpcode(op)) {
            PatchImageSharp(discovery, info, descriptors, profile);
        }
    }
    for (const ResourceDiscovery& discovery : discoveries) {
        IR::Inst& inst = *discovery.inst;
        const Opcode op = inst.GetOpcode();
        if (IsGdsAccess(inst)) {
            PatchGlobalDataShareAccess(inst, info, descriptors, profile);
        } else if (IsBufferOpcode(op)) {
            PatchBufferArgs(inst, info);
        } else if (IsImageOpcode(op)) {
            // An instruction on an fmask was replaced at binding: it is Void now.
            PatchImageArgs(inst, info);
        }
    }
}

void PatchBufferArgs(IR::Inst& inst, Info& info) {
    const u32 index = inst.Arg(0).U32();
    const AmdGpu::Buffer buffer = info.buffers[index].GetSharp(info);
    if (inst.GetOpcode() == Opcode::ReadConstBuffer) {
        return;
    }
    IR::IREmitter ir{inst};
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, buffer, buffer.Stride()));
}

IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride) {
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    u32 shift = 2;
    switch (inst.GetOpcode()) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        shift = 0;
        break;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        shift = 1;
        break;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        shift = 3;
        break;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32: {
        const DataFormat format = flags.inst_data_fmt != 0 ? DataFormat(flags.inst_data_fmt)
                                                           : buffer.GetDataFmt();
        switch (static_cast<u32>(format)) {
        case 0:  // FormatInvalid
        case 1:  // Format8
        case 15: // reserved
            shift = 0;
            break;
        case 2: // Format16
        case 3: // Format8_8
            shift = 1;
            break;
        default:
            shift = 2;
            break;
        }
        break;
    }
    default:
        break;
    }
    const u32 mask = (1u << shift) - 1;
    const IR::U32 soffset = IR::GetBufferAddressComponent(&inst, 2);
    const u32 inst_offset = flags.inst_offset;
    if (flags.index_enable && !flags.offset_enable && soffset.IsImmediate() &&
        !buffer.SwizzleEnable() && !buffer.AddTidEnable() && (stride & mask) == 0 &&
        ((inst_offset + soffset.U32()) & mask) == 0) {
        const IR::U32 index = IR::GetBufferAddressComponent(&inst, 0);
        const IR::U32 scaled = IR::U32{ir.IMul(index, ir.Imm32(stride >> shift))};
        return IR::U32{ir.IAdd(scaled, ir.Imm32((inst_offset + soffset.U32()) >> shift))};
    }
    IR::U32 index = ir.Imm32(0u);
    if (flags.index_enable) {
        index = IR::U32{ir.IAdd(ir.Imm32(0u), IR::GetBufferAddressComponent(&inst, 0))};
    }
    if (buffer.AddTidEnable()) {
        ASSERT_MSG(info.l_stage == SwStage::Compute,
                   "Thread ID buffer addressing is not supported outside of compute.");
        index = IR::U32{ir.IAdd(index, ir.LaneId())};
    }
    IR::U32 offset = IR::U32{ir.IAdd(ir.Imm32(inst_offset), soffset)};
    if (flags.offset_enable) {
        offset = IR::U32{ir.IAdd(offset, IR::GetBufferAddressComponent(&inst, 1))};
    }
    IR::U32 address;
    if (!buffer.SwizzleEnable()) {
        address = IR::U32{ir.IAdd(IR::U32{ir.IMul(index, ir.Imm32(stride))}, offset)};
    } else {
        const IR::U32 index_stride = ir.Imm32(buffer.IndexStride());
        const IR::U32 element_size = ir.Imm32(buffer.ElementSize());
        const IR::U32 index_msb = ir.IDiv(index, index_stride);
        const IR::U32 index_lsb = ir.IMod(index, index_stride);
        const IR::U32 offset_msb = ir.IDiv(offset, element_size);
        const IR::U32 offset_lsb = ir.IMod(offset, element_size);
        const IR::U32 group = IR::U32{ir.IAdd(IR::U32{ir.IMul(index_msb, ir.Imm32(stride))},
                                              IR::U32{ir.IMul(offset_msb, element_size)})};
        const IR::U32 in_group = IR::U32{ir.IAdd(IR::U32{ir.IMul(group, index_stride)},
                                                 IR::U32{ir.IMul(index_lsb, element_size)})};
        address = IR::U32{ir.IAdd(in_group, offset_lsb)};
    }
    if (shift > 0) {
        address = IR::U32{ir.ShiftRightLogical(address, ir.Imm32(shift))};
    }
    return address;
}

IR::Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& image, const IR::Value& x,
                        const IR::Value& y, const IR::Value& face) {
    if (image.GetType() != ImageType::Cube) {
        return ir.CompositeConstruct(x, y, face);
    }
    const IR::F32 u = IR::F32{ir.FPSub(IR::F32{x}, ir.Imm32(1.0f))};
    const IR::F32 v = IR::F32{ir.FPSub(IR::F32{y}, ir.Imm32(1.0f))};
    const IR::F32 slice = IR::F32{ir.FPFloor(IR::F32{ir.FPDiv(IR::F32{face}, ir.Imm32(8.0f))})};
    const IR::F32 layer = IR::F32{ir.FPFma(slice, ir.Imm32(-2.0f), IR::F32{face})};
    return ir.CompositeConstruct(u, v, layer);
}

void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& resource,
                          const AmdGpu::Image& image) {
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    const u32 handle_bits = inst.Arg(0).U32();
    const SamplerResource& sampler_entry = info.samplers[handle_bits >> 16];
    const AmdGpu::Sampler sampler = sampler_entry.GetSharp(info);
    const ImageType bound = BoundType(image.GetType(), resource.is_array);
    ASSERT_MSG(static_cast<u32>(bound) >= 8 && static_cast<u32>(bound) <= 14,
               "Invalid sampled image type {}", bound);

    IR::IREmitter ir{inst};
    const IR::Value handle = inst.Arg(0);
    u32 word_index = 0;
    const auto next_word = [&]() -> IR::F32 {
        const u32 i = word_index++;
        if (i < 12) {
            const IR::Inst* words = Producer(inst.Arg(2 + i / 4));
            return IR::F32{words->Arg(i % 4)};
        }
        if (i == 12) {
            return IR::F32{inst.Arg(5)};
        }
        UNREACHABLE_MSG("Address word {} out of range", i);
    };
    const u32 dims = DimensionsOf(bound);

    IR::Value offset;
    if (flags.has_offset) {
        const IR::Value word = next_word();
        std::array<IR::Value, 3> components;
        if (word.IsImmediate()) {
            const u32 bits = std::bit_cast<u32>(word.F32());
            for (u32 i = 0; i < dims; ++i) {
                const s32 field = static_cast<s32>(bits >> (8 * i) << 26) >> 26;
                components[i] = ir.Imm32(field);
            }
        } else {
            const IR::Inst* cast = Producer(word);
            ASSERT(cast->GetOpcode() == Opcode::BitCastF32U32);
            const IR::U32 bits{cast->Arg(0)};
            for (u32 i = 0; i < dims; ++i) {
                components[i] = ir.BitFieldExtract(bits, ir.Imm32(8 * i), ir.Imm32(6u), true);
            }
        }
        offset = Vector(ir, std::span{components.data(), dims});
    }
    IR::F32 bias;
    if (flags.has_bias) {
        bias = next_word();
    }
    IR::F32 dref;
    if (flags.is_depth) {
        dref = next_word();
    }
    IR::Value dx;
    IR::Value dy;
    if (flags.has_derivatives) {
        std::array<IR::Value, 3> parts;
        for (u32 i = 0; i < dims; ++i) {
            parts[i] = next_word();
        }
        dx = Vector(ir, std::span{parts.data(), dims});
        for (u32 i = 0; i < dims; ++i) {
            parts[i] = next_word();
        }
        dy = Vector(ir, std::span{parts.data(), dims});
    }

    const bool msaa = bound == ImageType::Color2DMsaa || bound == ImageType::Color2DMsaaArray;
    const bool unnorm = sampler.ForceUnnormalized() || flags.is_unnormalized;
    IR::Value dimensions;
    if (msaa != unnorm) {
        dimensions = ir.ImageQueryDimension(handle, ir.Imm32(0u), ir.Imm1(false), flags);
    }
    const auto convert = [&](const IR::F32& c, u32 component) -> IR::Value {
        if (msaa == unnorm && !msaa) {
            return c;
        }
        const auto size = [&] {
            return IR::F32{ir.ConvertUToF(32, 32, ir.CompositeExtract(dimensions, component))};
        };
        if (msaa) {
            return ir.ConvertFToU(32, unnorm ? c : IR::F32{ir.FPMul(c, size())});
        }
        return ir.FPDiv(c, size());
    };
    IR::Value coords;
    switch (bound) {
    case ImageType::Color1D:
        coords = convert(next_word(), 0);
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa: {
        const IR::Value x = convert(next_word(), 0);
        const IR::Value y = convert(next_word(), 1);
        coords = ir.CompositeConstruct(x, y);
        break;
    }
    case ImageType::Color3D: {
        const IR::Value x = convert(next_word(), 0);
        const IR::Value y = convert(next_word(), 1);
        const IR::Value z = convert(next_word(), 2);
        coords = ir.CompositeConstruct(x, y, z);
        break;
    }
    case ImageType::Color2DArray: {
        const IR::Value x = convert(next_word(), 0);
        const IR::Value y = convert(next_word(), 1);
        const IR::Value layer = next_word();
        coords = FixCubeCoords(ir, image, x, y, layer);
        break;
    }
    default:
        UNREACHABLE();
    }

    IR::F32 lod;
    IR::F32 clamp;
    if (flags.has_lod) {
        ASSERT(!flags.has_lod_clamp);
        lod = next_word();
    } else if (flags.force_level0) {
        lod = ir.Imm32(0.0f);
    }
    if (flags.has_lod_clamp) {
        clamp = next_word();
    }

    IR::Value texel;
    if (msaa) {
        texel = ir.ImageRead(handle, coords, {}, ir.Imm32(0u), flags);
    } else if (flags.is_gather) {
        texel = flags.is_depth ? ir.ImageGatherDref(handle, coords, offset, dref, flags)
                               : ir.ImageGather(handle, coords, offset, flags);
    } else if (flags.has_derivatives) {
        texel = ir.ImageGradient(handle, coords, dx, dy, offset, clamp, flags);
    } else if (flags.is_depth) {
        texel = !lod.IsEmpty()
                    ? ir.ImageSampleDrefExplicitLod(handle, coords, dref, lod, offset, flags)
                    : ir.ImageSampleDrefImplicitLod(handle, coords, dref, bias, offset, flags);
    } else {
        texel = !lod.IsEmpty() ? ir.ImageSampleExplicitLod(handle, coords, lod, offset, flags)
                               : ir.ImageSampleImplicitLod(handle, coords, bias, offset, flags);
    }

    const NumberFormat number_format = image.GetNumberFmt();
    const DataFormat data_format = image.GetDataFmt();
    texel = ApplyReadConversion(ir, texel, AmdGpu::MapNumberConversion(number_format, data_format));
    const bool block_srgb = data_format == DataFormat::FormatBc4 ||
                            data_format == DataFormat::FormatBc5 ||
                            data_format == DataFormat::FormatBc6;
    if (sampler.ForceDegamma() && (number_format != NumberFormat::Srgb || block_srgb)) {
        texel = MapComponents(ir, texel, 3,
                              [&](const IR::F32& c) { return IR::ApplyGammaToLinear(ir, c); });
    }
    inst.ReplaceUsesWith(texel);
}

void PatchImageArgs(IR::Inst& inst, Info& info) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::Void || op == Opcode::ImageQueryDimensions) {
        return;
    }
    const u32 handle_bits = inst.Arg(0).U32();
    const ImageResource& resource = info.images[handle_bits & 0xFFFF];
    const AmdGpu::Image image = resource.GetSharp(info);
    if (op == Opcode::ImageSampleRaw) {
        PatchImageSampleArgs(inst, info, resource, image);
        return;
    }
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const ImageType bound = BoundType(image.GetType(), resource.is_array);
    IR::IREmitter ir{inst};
    const IR::Inst* address = Producer(inst.Arg(1));
    const auto c = [&](u32 i) { return address->Arg(i); };

    IR::Value coords;
    u32 next = 0;
    switch (bound) {
    case ImageType::Color1D:
        coords = c(0);
        next = 1;
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa:
        coords = ir.CompositeConstruct(c(0), c(1));
        next = 2;
        break;
    case ImageType::Color3D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        coords = ir.CompositeConstruct(c(0), c(1), c(2));
        next = 3;
        break;
    default:
        UNREACHABLE_MSG("Unknown image type {}", bound);
    }

    if (op == Opcode::ImageQueryLod || IsImageAtomic(op)) {
        inst.SetArg(1, coords);
        return;
    }

    IR::U32 lod;
    IR::U32 sample;
    if (bound == ImageType::Color2DMsaa) {
        if (flags.has_lod) {
            const IR::U32 mip{c(next)};
            if (!mip.IsImmediate() || mip.U32() != 0) {
                UNREACHABLE_MSG("Encountered a _mip instruction with MSAA image, and mipid is "
                                "non-zero");
            }
            LOG_WARNING(Render_Recompiler, "Encountered a _mip instruction with MSAA image, and "
                                           "mipid is 0, skipping LoD");
            flags.has_lod = 0;
            ++next;
        }
        sample = IR::U32{c(next)};
    } else if (bound == ImageType::Color2DMsaaArray) {
        ASSERT(!flags.has_lod);
        sample = IR::U32{c(next)};
    } else if (flags.has_lod &&
               resource.mip_storage != static_cast<u16>(MipStorage::Static)) {
        lod = IR::U32{c(next)};
    }

    const AmdGpu::NumberConversion conversion =
        AmdGpu::MapNumberConversion(image.GetNumberFmt(), image.GetDataFmt());
    if (op == Opcode::ImageRead) {
        IR::Value texel = ir.ImageRead(inst.Arg(0), coords, lod, sample, flags);
        if (resource.is_written) {
            texel = IR::ApplySwizzle(ir, texel, StorageSwizzle(image));
        }
        inst.ReplaceUsesWith(ApplyReadConversion(ir, texel, conversion));
        return;
    }
    ASSERT(op == Opcode::ImageWrite);
    IR::Value value = inst.Arg(4);
    if (resource.is_written) {
        value = IR::ApplyInverseSwizzle(ir, value, StorageSwizzle(image));
    }
    if (conversion != AmdGpu::NumberConversion::None) {
        value = MapComponents(ir, value, 4, [&](const IR::F32& component) {
            return IR::ApplyWriteNumberConversion(ir, component, conversion);
        });
    }
    inst.SetFlags(flags);
    inst.SetArg(1, coords);
    inst.SetArg(2, lod);
    inst.SetArg(3, sample);
    inst.SetArg(4, value);
}

void PatchGlobalDataShareAccess(IR::Inst& inst, Info&, Descriptors& descriptors,
                                const Profile&) {
    BufferResource gds{};
    gds.buffer_type = BufferType::GdsBuffer;
    gds.used_types = IR::Type::U32;
    gds.is_written = true;
    const u32 index = FindOrAddBuffer(descriptors, gds);
    BufferResource& entry = descriptors.buffers[index];
    const IR::Value handle{index};
    const IR::BufferInstInfo none{};
    IR::IREmitter ir{inst};
    const Opcode op = inst.GetOpcode();

    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        const IR::U1 exec{inst.Arg(1)};
        const std::vector<IR::Use> uses(inst.Uses().begin(), inst.Uses().end());
        for (const IR::Use& use : uses) {
            RemoveAppendBufferLaneOffset(inst, use, exec);
        }
        const IR::Value address = inst.Arg(0);
        const IR::Value result =
            op == Opcode::DataAppend ? ir.BufferAtomicIAdd(handle, address, ir.Imm32(1u), none)
                                     : ir.BufferAtomicISub(handle, address, ir.Imm32(1u), none);
        inst.ReplaceUsesWith(result);
        return;
    }

    const IR::U32 address{inst.Arg(0)};
    const auto element = [&](u32 shift) { return ir.ShiftRightLogical(address, ir.Imm32(shift)); };
    const auto data = [&] { return inst.Arg(1); };
    IR::Value result;
    switch (op) {
    case Opcode::LoadSharedU16:
        entry.used_types |= IR::Type::U16;
        result = ir.LoadBufferU16(handle, element(1), none);
        break;
    case Opcode::LoadSharedU32:
        result = ir.LoadBufferU32(1, handle, element(2), none);
        break;
    case Opcode::LoadSharedU64:
        entry.used_types |= IR::Type::U64;
        result = ir.LoadBufferU64(handle, element(3), none);
        break;
    case Opcode::WriteSharedU16:
        entry.used_types |= IR::Type::U16;
        ir.StoreBufferU16(handle, element(1), IR::U16{data()}, none);
        inst.Invalidate();
        return;
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, element(2), data(), none);
        inst.Invalidate();
        return;
    case Opcode::WriteSharedU64:
        entry.used_types |= IR::Type::U64;
        ir.StoreBufferU64(handle, element(3), IR::U64{data()}, none);
        inst.Invalidate();
        return;
    case Opcode::SharedAtomicIAdd32:
        result = ir.BufferAtomicIAdd(handle, element(2), data(), none);
        break;
    case Opcode::SharedAtomicIAdd64:
        entry.used_types |= IR::Type::U64;
        result = ir.BufferAtomicIAdd(handle, element(3), IR::U64{data()}, none);
        break;
    case Opcode::SharedAtomicISub32:
        result = ir.BufferAtomicISub(handle, element(2), data(), none);
        break;
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
        result = ir.BufferAtomicIMin(handle, element(2), data(),
                                     op == Opcode::SharedAtomicSMin32, none);
        break;
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
        result = ir.BufferAtomicIMax(handle, element(2), data(),
                                     op == Opcode::SharedAtomicSMax32, none);
        break;
    case Opcode::SharedAtomicInc32:
        result = ir.BufferAtomicInc(handle, element(2), none);
        break;
    case Opcode::SharedAtomicDec32:
        result = ir.BufferAtomicDec(handle, element(2), none);
        break;
    case Opcode::SharedAtomicAnd32:
        result = ir.BufferAtomicAnd(handle, element(2), data(), none);
        break;
    case Opcode::SharedAtomicOr32:
        result = ir.BufferAtomicOr(handle, element(2), data(), none);
        break;
    case Opcode::SharedAtomicXor32:
        result = ir.BufferAtomicXor(handle, element(2), data(), none);
        break;
    case Opcode::SharedAtomicCmpSwap32:
        result = ir.BufferAtomicCmpSwap(handle, element(2), inst.Arg(1), inst.Arg(2), none);
        break;
    default:
        UNREACHABLE_MSG("Unexpected opcode {}", op);
    }
    inst.ReplaceUsesWith(result);
}

} // namespace Shader::Optimization
