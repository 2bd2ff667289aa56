/*
 * Turns a program's stored resource records back into usable descriptors, and moves the record
 * itself to and from its cached byte form. RefreshFlatBuf fills flattened_ud_buf from the user
 * data and the walker; the GetSharp methods then assemble descriptor words from that buffer or
 * from inline copies and apply the recorded patch. They see whatever the buffer holds, so it has
 * to be refreshed after the user data changes and before descriptors are read. Serialize and
 * Deserialize must agree byte for byte on one layout, and Deserialize checks the bytes before it
 * alters the record. ReadTessConstantBuffer works apart from the flat buffer, going from the user
 * data straight to guest memory.
 */
#include "shader_recompiler/records/info.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/serdes.h"

namespace Shader {

namespace {

constexpr std::size_t StoredBlockSize = sizeof(InfoStoredBlock);

// Copies the object representation as it stands, padding included, so a type with padding would
// put indeterminate bytes into the output; Serialize builds the walker part by hand for that
// reason.
template <typename T>
void Append(std::vector<u8>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const u8*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
T Load(const u8* at) {
    // Goes through memcpy because `at` need not be aligned: in the stored form the block follows a
    // 4-byte version word, so its u64 fields may fall on odd multiples of 4.
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Byte offset of a member of the stored block, taken from a live object (the
// block holds non-standard-layout lists, so offsetof does not serve).
template <typename Member>
std::size_t OffsetIn(const InfoStoredBlock& block, const Member& member) {
    return static_cast<std::size_t>(reinterpret_cast<const u8*>(&member) -
                                    reinterpret_cast<const u8*>(&block));
}

// A bool whose byte is neither 0 nor 1 is undefined to read, so stored flags are tested as plain
// bytes before anything treats them as bool.
bool IsFlag(u8 value) {
    return value <= 1;
}

// Checks the fixed block image before it replaces a live record: list counts
// within capacity, enumerations and flags in range.
bool ValidStoredBlock(const u8* raw) {
    // The probe supplies only member offsets and capacities; the values under test all come from
    // `raw`.
    const InfoStoredBlock probe{};
    const auto count_at = [&](const auto& list) {
        // The list's element count follows its storage.
        return Load<u64>(raw + OffsetIn(probe, list) + sizeof(list) - sizeof(u64));
    };
    const u64 num_buffers = count_at(probe.buffers);
    const u64 num_images = count_at(probe.images);
    const u64 num_samplers = count_at(probe.samplers);
    const u64 num_fmasks = count_at(probe.fmasks);
    // Has to come before the loops below, which trust these counts to stay inside each list's
    // storage: 40 buffers pass, 41 are refused.
    if (num_buffers > probe.buffers.capacity() || num_images > probe.images.capacity() ||
        num_samplers > probe.samplers.capacity() || num_fmasks > probe.fmasks.capacity()) {
        return false;
    }
    for (u64 i = 0; i < num_buffers; ++i) {
        const u8* at = raw + OffsetIn(probe, probe.buffers) + i * sizeof(BufferResource);
        const auto buffer = Load<BufferResource>(at);
        const u8 type = Load<u8>(at + offsetof(BufferResource, buffer_type));
        const u8 written = Load<u8>(at + offsetof(BufferResource, is_written));
        const u8 formatted = Load<u8>(at + offsetof(BufferResource, is_formatted));
        // Four descriptor words leave only bits 0 to 3 of sharp_flags meaningful, hence the 0xF
        // limit. The image loop has no such test, since eight words use the whole byte.
        if (type > static_cast<u8>(BufferType::ClipPlanes) || !IsFlag(written) ||
            !IsFlag(formatted) || buffer.inline_addr_mode > 2 || buffer.sharp_flags > 0xF) {
            return false;
        }
    }
    for (u64 i = 0; i < num_images; ++i) {
        const u8* at = raw + OffsetIn(probe, probe.images) + i * sizeof(ImageResource);
        for (const std::size_t flag :
             {offsetof(ImageResource, is_atomic), offsetof(ImageResource, is_depth),
              offsetof(ImageResource, is_array), offsetof(ImageResource, is_r128),
              offsetof(ImageResource, is_written)}) {
            if (!IsFlag(Load<u8>(at + flag))) {
                return false;
            }
        }
        const u8 patch = Load<u8>(at + offsetof(ImageResource, patch_kind));
        const u16 mip_storage = Load<u16>(at + offsetof(ImageResource, mip_storage));
        // Images accept only "no patch" or the cube patch, value 3. A sampler patch such as 5 is
        // refused here, just as 3 is refused for samplers below.
        if ((patch != 0 && patch != static_cast<u8>(SharpPatch::CubeTo2DArray)) ||
            mip_storage > 2) {
            return false;
        }
    }
    for (u64 i = 0; i < num_samplers; ++i) {
        const u8* at = raw + OffsetIn(probe, probe.samplers) + i * sizeof(SamplerResource);
        const u8 patch = Load<u8>(at + offsetof(SamplerResource, patch_kind));
        if (!IsFlag(Load<u8>(at + offsetof(SamplerResource, is_depth))) ||
            (patch != 0 && (patch < static_cast<u8>(SharpPatch::DisableAnisoLod0) ||
                            patch > static_cast<u8>(SharpPatch::ClearAnisoRatioAndThreshold)))) {
            return false;
        }
    }
    const u32 stage = Load<u32>(raw + OffsetIn(probe, probe.stage));
    const u32 l_stage = Load<u32>(raw + OffsetIn(probe, probe.l_stage));
    // Both enumerations are read as unsigned words, so a single upper bound also rejects bit
    // patterns that would be negative.
    if (stage > static_cast<u32>(HwStage::Compute) ||
        l_stage > static_cast<u32>(SwStage::Compute)) {
        return false;
    }
    for (const std::size_t flag : {OffsetIn(probe, probe.has_fetch_shader),
                                   OffsetIn(probe, probe.has_bitwise_xor),
                                   OffsetIn(probe, probe.uses_dma)}) {
        if (!IsFlag(Load<u8>(raw + flag))) {
            return false;
        }
    }
    return true;
}

// The descriptor words of a resource: from the flat buffer at their slots
// where the mask says so, else the inline copy; empty when a flat word's slot
// is unresolved or past the buffer.
template <std::size_t N, typename Resource>
std::optional<std::array<u32, N>> ReadSharp(const Resource& resource, const Info& info,
                                            std::size_t count = N) {
    // Words from `count` up to N stay zero and their slots are never looked at. With sharp_flags
    // 0b0011, words 0 and 1 come from the flat buffer and words 2 and 3 from inline_sharp.
    std::array<u32, N> dwords{};
    for (std::size_t k = 0; k < count; ++k) {
        if ((resource.sharp_flags >> k) & 1) {
            const u16 slot = resource.sharp_idx[k];
            if (slot == UnresolvedSlot || slot >= info.flattened_ud_buf.size()) {
                return std::nullopt;
            }
            dwords[k] = info.flattened_ud_buf[slot];
        } else {
            dwords[k] = resource.inline_sharp[k];
        }
    }
    return dwords;
}

constexpr u64 BufferAddressMask = (u64{1} << 40) - 1;
constexpr u32 Color2DArray = 13;
constexpr u32 FirstImageType = 8; // Color1D
constexpr u32 Format16 = 2;
constexpr u32 Format32 = 4;

} // namespace

AmdGpu::Buffer BufferResource::GetSharp(const Info& info) const {
    const auto dwords = ReadSharp<4>(*this, info);
    if (!dwords) {
        return AmdGpu::Buffer::Null();
    }
    AmdGpu::Buffer buffer{*dwords};
    // The patch is applied to a local copy, so the stored words stay unpatched and repeated calls
    // give the same result for the same flat buffer.
    if (inline_addr_mode == static_cast<u8>(SharpPatch::StrideOr)) {
        buffer.dwords[1] |= inline_addr_hi;
    } else if (inline_addr_mode == static_cast<u8>(SharpPatch::InlineCbuf)) {
        // Word 0 holds the buffer's byte offset from the start of the code.
        const u64 address = (buffer.BaseAddress() + info.pgm_base) & BufferAddressMask;
        // The 40-bit sum is split again: low 32 bits into word 0, the top 8 into the low byte of
        // word 1, whose other 24 bits are kept. Offset 0x100 with pgm_base 0x1234567800 gives
        // 0x1234567900, so word 0 becomes 0x34567900 and the low byte 0x12.
        buffer.dwords[0] = static_cast<u32>(address);
        buffer.dwords[1] = (buffer.dwords[1] & ~0xFFu) | static_cast<u32>(address >> 32);
    }
    // True when either of the top two bits of word 3 is set, which is the type field being
    // nonzero.
    if (buffer.dwords[3] >= 0x40000000u) {
        return AmdGpu::Buffer::Null();
    }
    return buffer;
}

AmdGpu::Image ImageResource::GetSharp(const Info& info) const {
    // For a 128-bit descriptor only four words are fetched, so unresolved slots 4 to 7 do not make
    // it null.
    const auto dwords = ReadSharp<8>(*this, info, is_r128 ? 4 : 8);
    if (!dwords) {
        return AmdGpu::Image::Null(is_depth);
    }
    AmdGpu::Image image{*dwords};
    if (is_r128) {
        // A 128-bit descriptor has no word 4: its pitch is its width, depth 0.
        image.dwords[4] = AmdGpu::Detail::Bits(image.dwords[2], 0, 14) << 13;
    }
    if (patch_kind == static_cast<u8>(SharpPatch::CubeTo2DArray)) {
        // Runs after the r128 step because it reads word 4. The depth field holds the last cube's
        // index and becomes the last face's index: 0 gives 5 (six layers), 2 gives 17 (eighteen
        // layers). The 13-bit mask keeps a large result from spilling into the pitch bits above.
        const u32 depth = AmdGpu::Detail::Bits(image.dwords[4], 0, 13);
        image.dwords[3] = (image.dwords[3] & 0x0FFFFFFFu) | (Color2DArray << 28);
        image.dwords[4] = (image.dwords[4] & ~0x1FFFu) | ((depth * 6 + 5) & 0x1FFFu);
    } else if (static_cast<u32>(image.GetType()) < FirstImageType) {
        // Reached only without the cube patch; a patched image has just been given type 13, which
        // already passes this test.
        return AmdGpu::Image::Null(is_depth);
    }
    const u32 format = static_cast<u32>(image.GetDataFmt());
    // A depth resource needs a data format that a depth image can share, so other formats fall
    // back to the null depth image rather than the descriptor read.
    if (is_depth && format != Format16 && format != Format32) {
        return AmdGpu::Image::Null(true);
    }
    return image;
}

AmdGpu::Sampler SamplerResource::GetSharp(const Info& info) const {
    const auto dwords = ReadSharp<4>(*this, info);
    if (!dwords) {
        return {};
    }
    AmdGpu::Sampler sampler{*dwords};
    u32& word = sampler.dwords[0];
    switch (static_cast<SharpPatch>(patch_kind)) {
    case SharpPatch::DisableAnisoLod0: {
        // No anisotropy when the image's base and last mip levels are equal
        // (image word 3, bits [19:12], tested as the guest does).
        const bool has_image = patch_idx < info.flattened_ud_buf.size();
        // All eight bits must be zero for the ratio in bits 9 to 11 to be cleared. A patch_idx
        // past the buffer, which includes UnresolvedSlot, leaves the sampler as it was.
        if (has_image && AmdGpu::Detail::Bits(info.flattened_ud_buf[patch_idx], 12, 8) == 0) {
            word &= 0xFFFFF1FFu;
        }
        break;
    }
    case SharpPatch::ForceClampToWrap:
        // Bits 0 to 8 are three 3-bit clamp modes, one per axis; zero in each means wrap.
        word &= 0xFFFFFE00u;
        break;
    case SharpPatch::ForceClampToLastTexel:
        // 0x12 is 000 010 010 in binary: mode 2 for X and Y, mode 0 (wrap) for Z.
        word = (word & 0xFFFFFE00u) | 0x12u;
        break;
    case SharpPatch::ClearAnisoRatioAndThreshold:
        // Clears bits 9 to 11, the anisotropy ratio, and bits 16 to 18, the threshold.
        word &= 0xFFF8F1FFu;
        break;
    default:
        break;
    }
    return sampler;
}

// The user data is held as a span, not copied, so the caller's registers must outlive each use of
// it. The stage fields belong to the base struct and so are assigned in the body instead of the
// initialiser list.
Info::Info(HwStage stage_, SwStage l_stage_, u64 pgm_hash_, std::span<const u32> user_data_,
           u64 pgm_base_)
    : user_data{user_data_}, pgm_base{pgm_base_} {
    stage = stage_;
    l_stage = l_stage_;
    pgm_hash = pgm_hash_;
}

void Info::Serialize(std::vector<u8>& out) const {
    Append(out, StoredLayoutVersion);
    const auto* block = reinterpret_cast<const u8*>(static_cast<const InfoStoredBlock*>(this));
    // `out` may already hold earlier data, so the clearing below works relative to where this
    // block begins.
    const std::size_t block_at = out.size();
    out.insert(out.end(), block, block + StoredBlockSize);
    // Unused list slots hold whatever memory was there: store zeros instead,
    // so that equal records give equal bytes.
    const auto clear_unused = [&](const auto& list) {
        using Element = typename std::decay_t<decltype(list)>::value_type;
        // With 3 buffers of 40 bytes, bytes 120 to 1599 of the list are zeroed. The element count
        // lies after the storage and is left intact.
        const std::size_t first = OffsetIn(*this, list) + list.size() * sizeof(Element);
        const std::size_t last = OffsetIn(*this, list) + list.capacity() * sizeof(Element);
        std::fill(out.begin() + block_at + first, out.begin() + block_at + last, u8{0});
    };
    clear_unused(buffers);
    clear_unused(images);
    clear_unused(samplers);
    clear_unused(fmasks);
    Append(out, static_cast<u64>(flattened_ud_buf.size()));
    const auto* words = reinterpret_cast<const u8*>(flattened_ud_buf.data());
    out.insert(out.end(), words, words + flattened_ud_buf.size() * sizeof(u32));
    // Field by field: the record's tail padding holds whatever memory was there.
    std::array<u8, sizeof(PersistentSrtInfo)> srt{};
    // The address written here means nothing to a later process; Deserialize replaces it with the
    // one the registrar returns, or with 0.
    std::memcpy(srt.data() + offsetof(PersistentSrtInfo, walker_code), &srt_info.walker_code,
                sizeof(srt_info.walker_code));
    std::memcpy(srt.data() + offsetof(PersistentSrtInfo, walker_code_size),
                &srt_info.walker_code_size, sizeof(srt_info.walker_code_size));
    std::memcpy(srt.data() + offsetof(PersistentSrtInfo, flattened_bufsize_dw),
                &srt_info.flattened_bufsize_dw, sizeof(srt_info.flattened_bufsize_dw));
    out.insert(out.end(), srt.begin(), srt.end());
    // The code is read from its live address, so the walker must still be mapped when the record
    // is stored.
    if (srt_info.walker_code_size != 0) {
        const auto* code = reinterpret_cast<const u8*>(srt_info.walker_code);
        out.insert(out.end(), code, code + srt_info.walker_code_size);
    }
}

bool Info::Deserialize(std::span<const u8> in, std::size_t& offset,
                       WalkerRegistrar register_walker) {
    if (offset > in.size()) {
        return false;
    }
    // Parsing moves this private cursor; the caller's `offset` is set only at the end, which is
    // what leaves it unchanged on failure.
    std::size_t at = offset;
    const auto take = [&](std::size_t n) -> const u8* {
        // Compares against the bytes remaining, which cannot wrap because `at` never passes
        // in.size(); adding n to `at` first could overflow for a huge n.
        if (in.size() - at < n) {
            return nullptr;
        }
        const u8* p = in.data() + at;
        at += n;
        return p;
    };

    const u8* version = take(sizeof(u32));
    if (!version || Load<u32>(version) != StoredLayoutVersion) {
        return false;
    }
    const u8* block = take(StoredBlockSize);
    if (!block || !ValidStoredBlock(block)) {
        return false;
    }
    const u8* count_bytes = take(sizeof(u64));
    if (!count_bytes) {
        return false;
    }
    const u64 count = Load<u64>(count_bytes);
    // Bounds the count before it is multiplied into a byte size and before any allocation depends
    // on it.
    if (count > MaxFlatBufferDwords) {
        return false;
    }
    const u8* words = take(static_cast<std::size_t>(count) * sizeof(u32));
    const u8* srt_bytes = words ? take(sizeof(PersistentSrtInfo)) : nullptr;
    if (!srt_bytes) {
        return false;
    }
    PersistentSrtInfo srt = Load<PersistentSrtInfo>(srt_bytes);
    // The lower limit of 16 leaves room for the largest user data RefreshFlatBuf copies; the upper
    // one keeps slots addressable by u16.
    if (srt.flattened_bufsize_dw < 16 || srt.flattened_bufsize_dw > MaxFlatBufferDwords ||
        srt.walker_code_size > MaxWalkerCodeSize) {
        return false;
    }
    const u8* code = take(static_cast<std::size_t>(srt.walker_code_size));
    if (!code || (srt.walker_code_size != 0 && !register_walker)) {
        return false;
    }

    // Everything checked: register the walker and take the record over.
    if (srt.walker_code_size != 0) {
        // Registration copies code into a shared region, so it waits until a malformed record can
        // no longer be the reason to give up.
        const unsigned char* walker =
            register_walker(code, srt.walker_code_size, srt.flattened_bufsize_dw);
        if (walker == nullptr) {
            return false;
        }
        srt.walker_code = reinterpret_cast<u64>(walker);
    } else {
        srt.walker_code = 0;
    }
    // Replaces the stored base part only. user_data, pgm_base and the usage fields declared in
    // Info itself keep the values they had, so the caller has to supply them separately.
    std::memcpy(static_cast<void*>(static_cast<InfoStoredBlock*>(this)), block, StoredBlockSize);
    flattened_ud_buf.resize(static_cast<std::size_t>(count));
    // An empty vector's data() may be null, which memcpy must never be given.
    if (count != 0) {
        std::memcpy(flattened_ud_buf.data(), words, flattened_ud_buf.size() * sizeof(u32));
    }
    srt_info = srt;
    offset = at;
    return true;
}

void Info::Serialize(Serialization::Archive& ar) const {
    std::vector<u8> bytes;
    Serialize(bytes);
    Serialization::Writer{ar}.Write(bytes.data(), bytes.size());
}

bool Info::Deserialize(Serialization::Archive& ar, WalkerRegistrar register_walker) {
    // Parsing advances a copy of the archive's offset; the archive itself moves only on success,
    // by the number of bytes consumed.
    std::size_t offset = ar.Offset();
    if (ar.Failed() || !Deserialize(ar.Bytes(), offset, register_walker)) {
        return ar.Fail();
    }
    return ar.Advance(offset - ar.Offset());
}

void Info::ReadTessConstantBuffer(TessellationDataConstantBuffer& constants) const {
    // The offset starts at -1, meaning no location has been recorded yet.
    ASSERT(tess_consts_dword_offset >= 0);
    const u32 offset = static_cast<u32>(tess_consts_dword_offset);
    const auto user_data_pair = [&](u32 reg) {
        // Widened to 64 bits so that a register number near the u32 maximum cannot wrap and pass
        // the check.
        ASSERT_MSG(u64{reg} + 2 <= user_data.size(),
                   "Tessellation constants descriptor at user-data register {} beyond the {} "
                   "registers",
                   reg, user_data.size());
        return u64{user_data[reg]} | (u64{user_data[reg + 1]} << 32);
    };
    u64 descriptor{};
    // With 104 the descriptor sits in the registers themselves: offset 6 reads registers 6 and 7.
    // Otherwise the offset counts dwords into a table: pointer register 2 and offset 8 read the
    // descriptor 32 bytes past the address in registers 2 and 3.
    if (tess_consts_ptr_base == 104) {
        descriptor = user_data_pair(offset);
    } else {
        const u64 table = user_data_pair(tess_consts_ptr_base) & ((u64{1} << 48) - 1);
        const u64 address = table + 4 * u64{offset};
        ASSERT_MSG(Common::Host::ReadGuestMemory(&descriptor, address, sizeof(descriptor)) ==
                       sizeof(descriptor),
                   "Failed to read the tessellation constants descriptor at {:#x}", address);
    }
    // Just the first two descriptor words are fetched, as the 40-bit base address lies entirely
    // within them.
    const u64 address = descriptor & ((u64{1} << 40) - 1);
    ASSERT_MSG(Common::Host::ReadGuestMemory(constants.words.data(), address, sizeof(constants)) ==
                   sizeof(constants),
               "Failed to read the tessellation constants at {:#x}", address);
}

void Info::RefreshFlatBuf() {
    flattened_ud_buf.resize(srt_info.flattened_bufsize_dw);
    // Must hold before the copy, which would otherwise write past the end of the flat buffer.
    ASSERT(user_data.size() <= 16 && user_data.size() <= flattened_ud_buf.size());
    std::copy(user_data.begin(), user_data.end(), flattened_ud_buf.begin());
    // Runs after the resize, since the walker gets a bare pointer and no size: the buffer must
    // already have the length its code was made for. Without a walker, just the user data words
    // are refreshed.
    if (srt_info.walker_code != 0) {
        const auto walker = reinterpret_cast<WalkerFunction>(srt_info.walker_code);
        walker(user_data.data(), flattened_ud_buf.data());
    }
}

} // namespace Shader
