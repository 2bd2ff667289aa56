/*
 * Captures what one use of a guest shader adds to its generated code, so that the pipeline cache
 * can tell whether a compiled module fits another use. The constructor reads the fetch shader and
 * the resource descriptors into flat lists, can note its raw inputs in a SpecializationInputs, and
 * marks live buffers and images in one shared bit set. Unchanged then lets a lookup skip the
 * rebuild while those inputs still hold. Where a rebuild is needed, operator== compares the two
 * records, leaving out state that does not count as a difference. Serialize and Deserialize move
 * the same record through an archive and must keep one field order.
 */
#include "shader_recompiler/specialization.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/same_bytes.h"
#include "common/serdes.h"

namespace Shader {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

// Matches only the exact dwords of Null(). A descriptor with a zero base address but other fields
// set may not match, so the constructor tests the address as well.
bool IsNullBuffer(const AmdGpu::Buffer& sharp) {
    return sharp.dwords == AmdGpu::Buffer::Null().dwords;
}

// The fetch attribute's step: per vertex, or per instance through one of the
// two step-rate divisors (index registers v1 and v2) or undivided.
u32 StepRate(const Gcn::VertexAttribute& attribute, const RuntimeInfo& runtime_info) {
    switch (attribute.instance_data) {
    case 0:
        return 0;
    case 1:
        return runtime_info.logical.vertex.step_rate_0;
    case 2:
        return runtime_info.logical.vertex.step_rate_1;
    default:
        return 1;
    }
}

// The size check comes first because the loop indexes both lists by a's length. Only the first six
// bytes of each attribute count; the formats and step rates its descriptor leads to are compared
// through vs_attribs.
bool SameFetchAttributes(const Gcn::FetchShaderData& a, const Gcn::FetchShaderData& b) {
    if (a.attributes.size() != b.attributes.size() ||
        a.vertex_offset_sgpr != b.vertex_offset_sgpr ||
        a.instance_offset_sgpr != b.instance_offset_sgpr) {
        return false;
    }
    for (std::size_t i = 0; i < a.attributes.size(); ++i) {
        // Semantic, register, element count and where the descriptor is read.
        if (std::memcmp(&a.attributes[i], &b.attributes[i], 6) != 0) {
            return false;
        }
    }
    return true;
}

bool SameColorExports(const HwFragmentRuntimeInfo& a, const HwFragmentRuntimeInfo& b) {
    for (std::size_t i = 0; i < a.color_buffers.size(); ++i) {
        const ColorBufferExport& x = a.color_buffers[i];
        const ColorBufferExport& y = b.color_buffers[i];
        if (x.data_format != y.data_format || x.num_format != y.num_format ||
            x.num_conversion != y.num_conversion || x.export_format != y.export_format ||
            x.swizzle != y.swizzle) {
            return false;
        }
        // Bit 17 of the record: blending needs scaled min/max.
        u32 xw;
        u32 yw;
        // The named fields take 6 + 4 + 3 + 4 = 17 bits, so bit 17 is bit 0 of export_flags. The
        // copy into a u32 gives the whole packed word without an aliasing cast.
        std::memcpy(&xw, &x, 4);
        std::memcpy(&yw, &y, 4);
        if (((xw ^ yw) >> 17) & 1) {
            return false;
        }
    }
    return true;
}

// Only the low 16 bits of the two input registers take part, so a difference above them does not
// force another module.
bool SameFragment(const HwFragmentRuntimeInfo& a, const HwFragmentRuntimeInfo& b) {
    if (!SameColorExports(a, b) || (a.en_flags & 0xFFFF) != (b.en_flags & 0xFFFF) ||
        (a.addr_flags & 0xFFFF) != (b.addr_flags & 0xFFFF) || a.num_inputs != b.num_inputs ||
        a.z_export_format != b.z_export_format || a.num_samples != b.num_samples ||
        a.export_flags != b.export_flags || a.front_face_all_bits != b.front_face_all_bits ||
        a.dual_source_blending != b.dual_source_blending ||
        a.clip_distance_emulation != b.clip_distance_emulation) {
        return false;
    }
    // num_inputs is a six-bit register field and can exceed the 32 entries held, so a count of 40
    // compares 32. Both counts are known to be equal here. Entries past the count are ignored, so
    // leftovers in them do not split otherwise equal uses.
    const u32 used = std::min<u32>(a.num_inputs, static_cast<u32>(a.inputs.size()));
    return std::memcmp(a.inputs.data(), b.inputs.data(), used * sizeof(PsInputEntry)) == 0;
}

// Reads the union member that a.stage selects from both records, so the caller must already have
// checked that the stages are equal.
bool SameHardwareStage(const RuntimeInfo& a, const RuntimeInfo& b) {
    switch (a.stage) {
    case HwStage::Fragment:
        return SameFragment(a.hw.fs_info, b.hw.fs_info);
    case HwStage::Vertex: {
        const HwVertexRuntimeInfo& x = a.hw.vs_info;
        const HwVertexRuntimeInfo& y = b.hw.vs_info;
        return x.outputs == y.outputs &&
               x.emulate_depth_negative_one_to_one == y.emulate_depth_negative_one_to_one &&
               x.clip_disable == y.clip_disable && x.num_clip_planes_mask == y.num_clip_planes_mask;
    }
    case HwStage::Geometry: {
        const HwGeometryRuntimeInfo& x = a.hw.gs_info;
        const HwGeometryRuntimeInfo& y = b.hw.gs_info;
        // The copy shader is compared by its hash, not through the vs_copy span, since the same
        // code can sit at another address. An invocation count of 0 matches nothing, not even an
        // identical record.
        return x.outputs == y.outputs && x.num_invocations != 0 && y.num_invocations != 0 &&
               x.num_invocations == y.num_invocations && x.output_vertices == y.output_vertices &&
               x.in_primitive == y.in_primitive && x.out_primitive == y.out_primitive &&
               x.vs_copy_hash == y.vs_copy_hash;
    }
    case HwStage::Export:
        return a.hw.es_info.vertex_data_size == b.hw.es_info.vertex_data_size;
    case HwStage::Local:
        return a.hw.ls_info.ls_stride == b.hw.ls_info.ls_stride;
    case HwStage::Compute: {
        const HwComputeRuntimeInfo& x = a.hw.cs_info;
        const HwComputeRuntimeInfo& y = b.hw.cs_info;
        return x.num_thread_x == y.num_thread_x && x.num_thread_y == y.num_thread_y &&
               x.num_thread_z == y.num_thread_z && x.tgid_enable == y.tgid_enable;
    }
    // No hardware part exists for the hull stage; its state is in logical.tcs, which
    // SameRuntimeInfo has compared by now.
    case HwStage::Hull:
        return true;
    }
    return true;
}

// Checks the common registers first, then the logical part, then the hardware part. The stage
// checks at the top make it valid to read the same union members from both records below.
bool SameRuntimeInfo(const RuntimeInfo& a, const RuntimeInfo& b) {
    if (a.l_stage != b.l_stage || a.stage != b.stage ||
        a.fp_denorm_mode32 != b.fp_denorm_mode32 || a.fp_denorm_mode64 != b.fp_denorm_mode64 ||
        a.fp_round_mode32 != b.fp_round_mode32 || a.fp_round_mode64 != b.fp_round_mode64 ||
        a.num_user_data != b.num_user_data || a.num_input_vgprs != b.num_input_vgprs ||
        a.num_allocated_vgprs != b.num_allocated_vgprs) {
        return false;
    }
    switch (a.l_stage) {
    case SwStage::TessellationEval:
        // The four words from the record's offset 36 on.
        return std::memcmp(&a.logical.tes, &b.logical.tes, 16) == 0 &&
               SameHardwareStage(a, b);
    // Compared field by field, so the unnamed bytes after emulate_rect_list cannot cause a
    // mismatch.
    case SwStage::Vertex: {
        const VertexRuntimeInfo& x = a.logical.vertex;
        const VertexRuntimeInfo& y = b.logical.vertex;
        if (x.step_rate_0 != y.step_rate_0 || x.step_rate_1 != y.step_rate_1 ||
            x.base_vertex_reg_offset != y.base_vertex_reg_offset ||
            x.base_instance_reg_offset != y.base_instance_reg_offset ||
            x.emulate_rect_list != y.emulate_rect_list) {
            return false;
        }
        break;
    }
    case SwStage::TessellationControl:
        // Covers the whole 28-byte part, pad0 included, so it relies on the record being zeroed
        // before it is filled.
        if (std::memcmp(&a.logical.tcs, &b.logical.tcs, sizeof(TessCtrlRuntimeInfo)) != 0) {
            return false;
        }
        break;
    // Fragment, geometry and compute programs have no logical part; the hardware part alone
    // decides for them.
    default:
        break;
    }
    return SameHardwareStage(a, b);
}

} // namespace

// Anything but the two pure integer formats counts as Float, normalized formats included, because
// the shader sees those as floating-point values.
NumberClass GetNumberClass(NumberFormat format) {
    switch (format) {
    case NumberFormat::Sint:
        return NumberClass::Sint;
    case NumberFormat::Uint:
        return NumberClass::Uint;
    default:
        return NumberClass::Float;
    }
}

// Runs the comparisons on host data first and turns to guest memory only when they all hold. With
// nothing recorded, info is null and the first test already fails.
bool SpecializationInputs::Unchanged(const Info& info_, const RuntimeInfo& runtime_info_,
                                     const Backend::Bindings& start_) const {
    if (info != &info_ || pgm_base != info_.pgm_base ||
        start.unified_binding != start_.unified_binding ||
        start.buffer_binding != start_.buffer_binding ||
        start.user_data_offset != start_.user_data_offset ||
        !Common::SameBytes(runtime_info, runtime_info_) ||
        !Common::SameWords(user_data, info_.user_data) ||
        !Common::SameWords(flat_buffer, info_.flattened_ud_buf) ||
        has_fetch_shader != info_.has_fetch_shader) {
        return false;
    }
    if (!has_fetch_shader) {
        return true;
    }
    // User data can stay the same while the guest rewrites the fetch shader in place, so the
    // recorded words are checked against memory. This must pass before the loop below, which
    // reuses the attributes decoded from those words.
    const u32* code = Gcn::GetFetchShaderCode(info_, info_.fetch_shader_sgpr_base);
    if (!Common::Host::GuestMemoryHolds(reinterpret_cast<u64>(code), fetch_words)) {
        return false;
    }
    // The vertex-buffer descriptors also live in guest memory and can change behind an unchanged
    // pointer, so each is read again. The list is empty if the recorded build was not for a vertex
    // program.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (Gcn::ReadAttributeSharp(info_, attributes[i]).dwords != attribute_sharps[i].dwords) {
            return false;
        }
    }
    return true;
}

StageSpecialization::StageSpecialization(const Info& info_, RuntimeInfo runtime_info_,
                                         const Profile& profile, Backend::Bindings start_,
                                         SpecializationInputs* inputs)
    : info{&info_}, runtime_info{runtime_info_}, start{start_} {
    (void)profile;
    // Copies are taken because the Info is refreshed for later uses; Unchanged needs the values as
    // they were at this build. The attribute lists are cleared since the same object is filled
    // again on later builds.
    if (inputs != nullptr) {
        inputs->info = &info_;
        inputs->pgm_base = info_.pgm_base;
        inputs->runtime_info = runtime_info_;
        inputs->start = start_;
        inputs->user_data.assign(info_.user_data.begin(), info_.user_data.end());
        inputs->flat_buffer = info_.flattened_ud_buf;
        inputs->has_fetch_shader = info_.has_fetch_shader;
        inputs->attributes.clear();
        inputs->attribute_sharps.clear();
    }
    fetch_shader_data =
        Gcn::ParseFetchShader(info_, inputs != nullptr ? &inputs->fetch_words : nullptr);
    if (info_.l_stage == SwStage::Vertex && fetch_shader_data) {
        for (const Gcn::VertexAttribute& attribute : fetch_shader_data->attributes) {
            // The entry is added before the address is tested, so vs_attribs[i] belongs to
            // attribute i even when its buffer is missing and the entry keeps its defaults.
            VsAttribSpecialization& spec = vs_attribs.emplace_back();
            const AmdGpu::Buffer sharp = Gcn::ReadAttributeSharp(info_, attribute);
            // Recorded before the null check too, so that a descriptor that later gains an address
            // is noticed by Unchanged.
            if (inputs != nullptr) {
                inputs->attributes.push_back(attribute);
                inputs->attribute_sharps.push_back(sharp);
            }
            if (sharp.BaseAddress() == 0) {
                continue;
            }
            const DataFormat format = sharp.GetDataFmt();
            // The remaps of number format and swizzle take the guest's data format, so they get
            // `format` itself and not the remapped value stored in data_format.
            const NumberFormat num_format = AmdGpu::RemapNumberFormat(sharp.GetNumberFmt(), format);
            spec.step_rate = StepRate(attribute, runtime_info);
            spec.data_format = static_cast<u8>(AmdGpu::RemapDataFormat(format));
            spec.num_format = static_cast<u8>(num_format);
            spec.num_class = GetNumberClass(num_format);
            spec.dst_select = AmdGpu::RemapSwizzle(format, sharp.DstSelect());
        }
    }
    // One position counter runs over the buffers and then the images, and advances for absent
    // resources too. With 3 buffers, image 1 has bit 3 + 1 = 4, which is the index operator==
    // works out again.
    u32 position = 0;
    for (const BufferResource& buffer : info_.buffers) {
        BufferSpecialization& spec = buffers.emplace_back();
        const AmdGpu::Buffer sharp = buffer.GetSharp(info_);
        if (!IsNullBuffer(sharp) && sharp.BaseAddress() != 0) {
            SetEnabled(position);
            spec.stride = sharp.Stride();
            spec.is_formatted = buffer.is_formatted;
            spec.is_swizzled = sharp.SwizzleEnable();
            // Format fields stay zero for untyped buffers, so descriptors that differ only there
            // still compare equal.
            if (buffer.is_formatted) {
                const DataFormat format = sharp.GetDataFmt();
                spec.data_format = static_cast<u32>(format);
                spec.num_format = static_cast<u32>(sharp.GetNumberFmt());
                spec.num_conversion =
                    static_cast<u32>(AmdGpu::MapNumberConversion(sharp.GetNumberFmt(), format));
                spec.dst_select = sharp.DstSelect();
            }
        }
        ++position;
    }
    for (const ImageResource& image : info_.images) {
        ImageSpecialization& spec = images.emplace_back();
        const AmdGpu::Image sharp = image.GetSharp(info_);
        if (sharp.Address() != 0) {
            SetEnabled(position);
            const DataFormat format = sharp.GetDataFmt();
            const NumberFormat num_format = AmdGpu::RemapNumberFormat(sharp.GetNumberFmt(), format);
            spec.type = sharp.GetType();
            // A cube declared as an array is recorded as a 2D array, so both descriptor types give
            // the same specialization for such a resource.
            if (spec.type == AmdGpu::ImageType::Cube && image.is_array) {
                spec.type = AmdGpu::ImageType::Color2DArray;
            }
            spec.num_class = GetNumberClass(num_format);
            spec.is_integer = spec.num_class != NumberClass::Float;
            spec.is_storage = image.is_written;
            spec.dst_select = AmdGpu::RemapSwizzle(format, sharp.DstSelect());
            spec.num_conversion = AmdGpu::MapNumberConversion(sharp.GetNumberFmt(), format);
        }
        ++position;
    }
    for (const FMaskResource& fmask : info_.fmasks) {
        FMaskSpecialization& spec = fmasks.emplace_back();
        const std::size_t slot = fmask.sharp_idx;
        // A descriptor takes 8 dwords. With 64 in the flat buffer, slot 56 is the last that fits;
        // slot 60 would end at 68, so the size stays 0 by 0.
        if (slot + 8 <= info_.flattened_ud_buf.size()) {
            AmdGpu::Image sharp{};
            std::copy_n(info_.flattened_ud_buf.begin() + slot, 8, sharp.dwords.begin());
            spec = {sharp.Width(), sharp.Height()};
        }
    }
    for (const SamplerResource& sampler : info_.samplers) {
        const AmdGpu::Sampler sharp = sampler.GetSharp(info_);
        // Packs two flags into one byte: unnormalized alone gives 1, degamma alone 2, both 3.
        samplers.push_back({static_cast<u8>(u32{sharp.ForceUnnormalized()} |
                                            (u32{sharp.ForceDegamma()} << 1))});
    }
}

// Valid positions are 0 to 127, shared by buffers and images together; the check stops a larger
// one before it reaches the bit set.
void StageSpecialization::SetEnabled(u32 position) {
    ASSERT_MSG(position < MaxEnabledResources,
               "bitset::set: resource {} beyond the {} a stage may enable", position,
               MaxEnabledResources);
    enabled_resources.set(position);
}

// Operand order matters: the bits of `other` choose which buffers and images are compared. A
// record fresh from Deserialize has no info and, on the left side, equals nothing until one is
// set.
bool StageSpecialization::operator==(const StageSpecialization& other) const {
    if (info == nullptr) {
        return false;
    }
    if (vs_attribs.size() != other.vs_attribs.size() ||
        !std::equal(vs_attribs.begin(), vs_attribs.end(), other.vs_attribs.begin())) {
        return false;
    }
    if (!SameRuntimeInfo(runtime_info, other.runtime_info)) {
        return false;
    }
    if (fetch_shader_data.has_value() != other.fetch_shader_data.has_value() ||
        (fetch_shader_data && !SameFetchAttributes(*fetch_shader_data, *other.fetch_shader_data))) {
        return false;
    }
    if (fmasks.size() != other.fmasks.size() ||
        !std::equal(fmasks.begin(), fmasks.end(), other.fmasks.begin())) {
        return false;
    }
    // If neither side has a live buffer or image, the starting bindings and remaining lists are
    // not looked at, so such uses match wherever their bindings begin.
    if (enabled_resources.none() && other.enabled_resources.none()) {
        return true;
    }
    if (start.unified_binding != other.start.unified_binding ||
        start.buffer_binding != other.start.buffer_binding ||
        start.user_data_offset != other.start.user_data_offset) {
        return false;
    }
    // Both come from the same program, so the resource lists have one length.
    if (buffers.size() != other.buffers.size() || images.size() != other.images.size() ||
        samplers.size() != other.samplers.size()) {
        return false;
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // A buffer absent in `other` is skipped. One that is live there but absent here is
        // compared as a default entry, so it usually differs.
        if (other.enabled_resources.test(i) && !(buffers[i] == other.buffers[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (other.enabled_resources.test(buffers.size() + i) && !(images[i] == other.images[i])) {
            return false;
        }
    }
    return std::equal(samplers.begin(), samplers.end(), other.samplers.begin());
}

namespace {

template <class List>
void WriteList(Serialization::Writer& w, const List& list) {
    using Element = typename List::value_type;
    w.WriteVector(std::span<const Element>{list.data(), list.size()});
}

// Appends to the list. With 2 elements present and a stored count of 3, it grows to 5 and the
// bytes land from index 2 on.
template <class List>
bool ReadList(Serialization::Reader& r, List& list) {
    using Element = typename List::value_type;
    // The count is checked against the bytes left before the resize, so a corrupt count cannot
    // cause a huge allocation.
    const std::optional<u64> count = r.ReadCount(sizeof(Element));
    if (!count) {
        return false;
    }
    const std::size_t old_size = list.size();
    list.resize(old_size + static_cast<std::size_t>(*count));
    return r.Read(list.data() + old_size, static_cast<std::size_t>(*count) * sizeof(Element));
}

} // namespace

void StageSpecialization::Serialize(Serialization::Archive& ar) const {
    Serialization::Writer w{ar};
    w.Write(start);
    w.Write(runtime_info);
    w.WriteBitSet(enabled_resources);
    // Serves as a presence mark: the reader tests it only for zero and does not use it as a
    // length.
    w.Write(static_cast<u64>(fetch_shader_data ? sizeof(Gcn::FetchShaderData) : 0));
    if (fetch_shader_data) {
        fetch_shader_data->Serialize(ar);
    }
    WriteList(w, vs_attribs);
    WriteList(w, buffers);
    WriteList(w, images);
    WriteList(w, fmasks);
    WriteList(w, samplers);
}

// Reads in the order Serialize writes. On failure the object may be partly filled, so the caller
// should discard it.
bool StageSpecialization::Deserialize(Serialization::Archive& ar) {
    Serialization::Reader r{ar};
    u64 fetch_present = 0;
    if (!r.Read(start) || !r.Read(runtime_info) || !r.ReadBitSet(enabled_resources) ||
        !r.Read(fetch_present)) {
        return false;
    }
    if (fetch_present != 0) {
        Gcn::FetchShaderData fetch;
        if (!fetch.Deserialize(ar)) {
            return false;
        }
        fetch_shader_data = std::move(fetch);
    }
    // The && chain fixes the order of the lists and stops at the first that fails.
    return ReadList(r, vs_attribs) && ReadList(r, buffers) && ReadList(r, images) &&
           ReadList(r, fmasks) && ReadList(r, samplers);
}

} // namespace Shader
