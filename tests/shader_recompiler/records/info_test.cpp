/*
 * Checks the shader record Info and its resource descriptors: defaults, the stored byte form,
 * refusal of damaged bytes, descriptor lookup, and the flat-buffer refresh. MakeInfo builds one
 * richly filled record that the storage tests serialize, alter and load back, and RegisterForTest
 * stands in for the code registrar, keeping the walker bytes it was given in g_registered. Tests
 * that count registrations clear that vector before loading. The stored form is a version word, a
 * raw image of the first 6368 bytes of Info, a 64-bit word count, the flat-buffer words, the
 * 24-byte walker part and then the walker code; the corruption tests compute their byte positions
 * from this order.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "common/serdes.h"

#include "shader_recompiler/records/info.h"
#include "shader_recompiler/records/profile.h"
#include "shader_recompiler/records/runtime_info.h"

namespace Shader {
namespace {

// Layouts the shader cache stores raw.
static_assert(sizeof(BufferResource) == 40);
static_assert(sizeof(ImageResource) == 64);
static_assert(sizeof(SamplerResource) == 36);
static_assert(sizeof(FMaskResource) == 2);
// This size is also the position of the user-data view inside Info, and the corruption test adds
// it to the 4-byte version word to find the flat-buffer count. Changing a member ahead of the view
// moves all of these together.
static_assert(sizeof(InfoStoredBlock) == 6368);
static_assert(sizeof(PersistentSrtInfo) == 24);
static_assert(sizeof(RuntimeInfo) == 280);
// Offsets are pinned as well as sizes, because swapping two members of equal size would leave
// sizeof unchanged while old cached bytes would load into the wrong fields.
static_assert(offsetof(RuntimeInfo, logical) == 36);
static_assert(offsetof(RuntimeInfo, hw) == 64);
static_assert(sizeof(Profile) == 64);
static_assert(offsetof(Profile, max_shared_memory_size) == 8);
static_assert(offsetof(Profile, creation_value) == 20);
static_assert(offsetof(Profile, support_int8) == 24);
static_assert(offsetof(Profile, supports_shader_stencil_export) == 61);
static_assert(offsetof(BufferResource, used_types) == 28);
static_assert(offsetof(BufferResource, inline_addr_hi) == 36);
static_assert(offsetof(ImageResource, sharp_flags) == 48);
static_assert(offsetof(ImageResource, is_depth) == 50);
static_assert(offsetof(ImageResource, is_r128) == 52);
static_assert(offsetof(ImageResource, patch_kind) == 54);
static_assert(offsetof(ImageResource, mip_storage) == 56);
static_assert(offsetof(SamplerResource, patch_idx) == 28);
static_assert(offsetof(SamplerResource, associated_image) == 32);

// Holds one copy of the code for each registration. Growing the outer vector moves the inner ones
// without moving their heap storage, so a pointer returned earlier stays valid until the vector is
// cleared.
std::vector<std::vector<u8>> g_registered;

// Copies the bytes and returns the address of the copy, so a test can tell a registered walker
// from the address held in the source record. The flat size in the third parameter is ignored
// here.
const unsigned char* RegisterForTest(const unsigned char* code, unsigned long long size, u32) {
    g_registered.emplace_back(code, code + size);
    return g_registered.back().data();
}

// The storage tests only copy and compare these bytes. They have static lifetime, so the address
// that MakeInfo puts in a record stays valid during serialization.
const std::array<u8, 5> kWalkerBytes{0x48, 0x31, 0xC0, 0x90, 0xC3};

// Gives the stored fields recognisable, mostly non-default values, so a field lost in storage
// shows up in a comparison. Callers keep the user_data array in a local that lives as long as the
// record.
Info MakeInfo(const std::array<u32, 16>& user_data) {
    Info info{HwStage::Vertex, SwStage::Vertex, 0x1122334455667788ull, user_data, 0x4000};
    BufferResource buffer{};
    buffer.inline_sharp = {1, 2, 3, 4};
    buffer.sharp_idx = {16, 17, UnresolvedSlot, UnresolvedSlot};
    // Bit i of the flags says that word i comes from the flat buffer at sharp_idx[i]; the other
    // words come from inline_sharp. With the flat words set below, 0b0011 selects words 16 and 17
    // (0x100 and 0x200) and keeps the inline 3 and 4.
    buffer.sharp_flags = 0b0011;
    buffer.used_types = IR::Type::U32 | IR::Type::F32;
    buffer.buffer_type = BufferType::Guest;
    buffer.is_written = true;
    buffer.inline_addr_mode = 2;
    buffer.inline_addr_hi = 0xABCD;
    info.buffers.push_back(buffer);
    // The local is reused, so the second entry differs from the first in its type alone.
    buffer.buffer_type = BufferType::Flatbuf;
    info.buffers.push_back(buffer);
    ImageResource image{};
    image.inline_sharp = {9, 8, 7, 6, 5, 4, 3, 2};
    image.is_depth = true;
    image.is_atomic = true;
    image.is_array = true;
    image.is_written = true;
    image.static_mip = 3;
    image.mip_storage = 2;
    image.patch_kind = static_cast<u8>(SharpPatch::CubeTo2DArray);
    info.images.push_back(image);
    SamplerResource sampler{};
    sampler.patch_kind = static_cast<u8>(SharpPatch::DisableAnisoLod0);
    sampler.patch_idx = 18;
    sampler.associated_image = 0;
    sampler.is_depth = true;
    info.samplers.push_back(sampler);
    info.fmasks.push_back(FMaskResource{20});
    info.ud_mask = 0x8001;
    info.fetch_shader_sgpr_base = 2;
    info.extra_shared_memory = 512;
    info.tess_consts_dword_offset = 12;
    info.tess_consts_ptr_base = 6;
    info.has_fetch_shader = true;
    info.mrt_mask = 0x5;
    info.uses_dma = true;
    // Sixteen user-data words followed by three more, 19 in total, which is the value given to
    // flattened_bufsize_dw. The last valid index is 18, used by the sampler's patch_idx above.
    info.flattened_ud_buf = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x100, 0x200, 0x300};
    info.srt_info.walker_code = reinterpret_cast<u64>(kWalkerBytes.data());
    info.srt_info.walker_code_size = kWalkerBytes.size();
    info.srt_info.flattened_bufsize_dw = 19;
    // Not stored: usage flags, masks, interpolation.
    info.has_discard = true;
    info.uses_fp16 = true;
    info.loads[3] = 0xF;
    info.fs_interpolation[2] = {InterpQualifier::Smooth, InterpQualifier::Centroid};
    info.translation_failed = true;
    return info;
}

// Compares whole objects including padding bytes, which is stricter than comparing fields and fits
// records that are stored as raw memory.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST(ShaderInfo, NewInfoDefaults) {
    const std::array<u32, 16> ud{};
    const Info info{HwStage::Compute, SwStage::Compute, 7, ud, 0x1000};
    EXPECT_EQ(info.tess_consts_dword_offset, -1);
    EXPECT_EQ(info.tess_consts_ptr_base, 104u);
    // Without a walker the flat buffer is just the sixteen user-data words, so that is the
    // smallest size and the default.
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 16u);
    EXPECT_EQ(info.srt_info.walker_code, 0u);
    EXPECT_TRUE(info.buffers.empty());
    EXPECT_EQ(info.user_data.size(), 16u);
    EXPECT_EQ(info.pgm_base, 0x1000u);
    // The stored block ends where the user-data view starts.
    EXPECT_EQ(reinterpret_cast<const u8*>(&info.user_data) - reinterpret_cast<const u8*>(&info),
              6368);
    EXPECT_EQ(fmt::format("{} {}", HwStage::Fragment, HwStage::Compute), "fs cs");
}

TEST(ShaderInfo, SerializeRoundTrip) {
    std::array<u32, 16> ud{};
    ud[0] = 77;
    const Info source = MakeInfo(ud);
    std::vector<u8> bytes{0xEE}; // something before the record
    source.Serialize(bytes);
    bytes.push_back(0xDD); // and after it

    // Equal records give equal bytes (unused list slots are stored as zeros).
    Info copy = MakeInfo(ud);
    // The element is copied out first, so that push_back does not receive a reference into the
    // list it is changing.
    const BufferResource leftover = copy.buffers[0];
    copy.buffers.push_back(leftover);
    copy.buffers.pop_back(); // leaves a used-looking slot behind the count
    std::vector<u8> again{0xEE};
    copy.Serialize(again);
    again.push_back(0xDD);
    EXPECT_EQ(again, bytes);

    Info loaded{};
    // Starts after the 0xEE byte. A successful load moves the offset to the first byte after the
    // record, here the 0xDD, which is at bytes.size() - 1.
    std::size_t offset = 1;
    g_registered.clear();
    ASSERT_TRUE(loaded.Deserialize(bytes, offset, RegisterForTest));
    EXPECT_EQ(offset, bytes.size() - 1);

    ASSERT_EQ(loaded.buffers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(SameBytes(loaded.buffers[i], source.buffers[i])) << i;
    }
    ASSERT_EQ(loaded.images.size(), 1u);
    EXPECT_TRUE(SameBytes(loaded.images[0], source.images[0]));
    EXPECT_TRUE(loaded.images[0].is_atomic);
    EXPECT_EQ(loaded.images[0].mip_storage, 2u);
    ASSERT_EQ(loaded.samplers.size(), 1u);
    EXPECT_TRUE(SameBytes(loaded.samplers[0], source.samplers[0]));
    ASSERT_EQ(loaded.fmasks.size(), 1u);
    EXPECT_EQ(loaded.fmasks[0].sharp_idx, 20u);
    EXPECT_EQ(loaded.pgm_hash, source.pgm_hash);
    EXPECT_EQ(loaded.stage, HwStage::Vertex);
    EXPECT_EQ(loaded.l_stage, SwStage::Vertex);
    EXPECT_EQ(loaded.ud_mask, 0x8001u);
    EXPECT_EQ(loaded.fetch_shader_sgpr_base, 2u);
    EXPECT_EQ(loaded.extra_shared_memory, 512u);
    EXPECT_EQ(loaded.tess_consts_dword_offset, 12);
    EXPECT_EQ(loaded.tess_consts_ptr_base, 6u);
    EXPECT_TRUE(loaded.has_fetch_shader);
    EXPECT_EQ(loaded.mrt_mask, 0x5u);
    EXPECT_TRUE(loaded.uses_dma);
    EXPECT_EQ(loaded.flattened_ud_buf, source.flattened_ud_buf);
    EXPECT_EQ(loaded.srt_info.flattened_bufsize_dw, 19u);
    EXPECT_EQ(loaded.srt_info.walker_code_size, kWalkerBytes.size());
    // The walker comes back through the registrar, not at its stored address.
    ASSERT_EQ(g_registered.size(), 1u);
    EXPECT_EQ(loaded.srt_info.walker_code, reinterpret_cast<u64>(g_registered[0].data()));
    EXPECT_TRUE(std::equal(kWalkerBytes.begin(), kWalkerBytes.end(), g_registered[0].begin()));
    // Fields after the stored part keep the values of a fresh record.
    EXPECT_FALSE(loaded.has_discard);
    EXPECT_FALSE(loaded.uses_fp16);
    EXPECT_FALSE(loaded.translation_failed);
    EXPECT_EQ(loaded.loads[3], 0u);
    EXPECT_EQ(loaded.fs_interpolation[2].first, InterpQualifier::None);
}

// A record without flat-buffer words loads as an empty buffer, into a fresh
// record (whose empty vector has no storage) and over a filled one.
TEST(ShaderInfo, EmptyFlatBufferRoundTrips) {
    const std::array<u32, 16> ud{};
    Info source = MakeInfo(ud);
    // Only the words are removed; flattened_bufsize_dw stays 19. The number of stored words and
    // the size the walker needs are separate values, and the load accepts them being different.
    source.flattened_ud_buf.clear();
    std::vector<u8> bytes;
    source.Serialize(bytes);
    Info fresh{};
    Info filled = MakeInfo(ud);
    ASSERT_FALSE(filled.flattened_ud_buf.empty());
    // The offset is set back for each target, because a successful load advances it to the end of
    // the record.
    for (Info* target : {&fresh, &filled}) {
        std::size_t offset = 0;
        ASSERT_TRUE(target->Deserialize(bytes, offset, RegisterForTest));
        EXPECT_EQ(offset, bytes.size());
        EXPECT_TRUE(target->flattened_ud_buf.empty());
    }
}

// The walker part's tail padding is stored as zeros whatever the memory held.
TEST(ShaderInfo, SerializedWalkerPartHasZeroPadding) {
    const std::array<u32, 16> ud{};
    Info info = MakeInfo(ud);
    auto* srt = reinterpret_cast<u8*>(&info.srt_info);
    // The size field sits at byte 16 and takes four bytes, so the tail starts at byte 20 and the
    // last four of the 24 bytes are padding.
    constexpr std::size_t tail = offsetof(PersistentSrtInfo, flattened_bufsize_dw) + sizeof(u32);
    std::memset(srt + tail, 0xAB, sizeof(PersistentSrtInfo) - tail);
    std::vector<u8> bytes;
    info.Serialize(bytes);
    // Version word, block, count and words: 4 + 6368 + 8 + 19 * 4 = 6456, the position of the
    // walker part.
    const std::size_t at = 4 + sizeof(InfoStoredBlock) + 8 + info.flattened_ud_buf.size() * 4;
    ASSERT_GE(bytes.size(), at + sizeof(PersistentSrtInfo));
    u32 size_dw = 0;
    // Reading the size field first proves that the computed position is right; otherwise the zeros
    // checked below could belong to some other part of the record.
    std::memcpy(&size_dw, bytes.data() + at + 16, sizeof(size_dw));
    EXPECT_EQ(size_dw, 19u);
    for (std::size_t i = tail; i < sizeof(PersistentSrtInfo); ++i) {
        EXPECT_EQ(bytes[at + i], 0u) << i;
    }
}

// One way to damage a stored record: where, and what to write there.
struct Corruption {
    // Names the case in the failure output through SCOPED_TRACE.
    const char* what;
    // Receives the bytes to damage and the record they were made from; the record is used only to
    // work out where a member was stored.
    std::function<void(std::vector<u8>&, const Info&)> apply;
};

// Works because the block is a raw image of the start of Info: a member's distance from the
// object's start is also its distance inside the block. It holds only for members in the first
// 6368 bytes.
std::size_t BlockOffset(const Info& info, const void* member) {
    // +4: the version word precedes the block.
    return 4 + static_cast<std::size_t>(reinterpret_cast<const u8*>(member) -
                                        reinterpret_cast<const u8*>(&info));
}

// Copies with memcpy because the position need not be aligned for T. The caller must keep the
// whole value inside the vector, as no bounds are checked.
template <typename T>
void Put(std::vector<u8>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Relies on the list keeping its 64-bit element count in its last eight bytes, after the fixed
// slots.
std::size_t CountOffset(const Info& info, const auto& list) {
    return BlockOffset(info, &list) + sizeof(list) - 8;
}

TEST(ShaderInfo, CorruptRecordsAreRejected) {
    std::array<u32, 16> ud{};
    const Info source = MakeInfo(ud);
    std::vector<u8> good;
    source.Serialize(good);
    const std::size_t flat_count_at = 4 + 6368;
    // 6372 + 8 + 76 = 6456. The walker code follows at 6480, and with its five bytes the whole
    // record is 6485 bytes long.
    const std::size_t srt_at = flat_count_at + 8 + source.flattened_ud_buf.size() * 4;

    // Many cases sit just beyond a limit: 41 buffers against a capacity of 40, 9 fmasks against 8,
    // a flat size of 15 against the 16 user-data words, and a walker size of 6 where 5 bytes
    // remain. The ~0 values would wrap around if a size were added to an offset before being
    // checked.
    const Corruption corruptions[] = {
        {"version", [](auto& b, const Info&) { Put<u32>(b, 0, 1); }},
        {"buffer count", [](auto& b, const Info& i) { Put<u64>(b, CountOffset(i, i.buffers), 41); }},
        {"image count", [](auto& b, const Info& i) { Put<u64>(b, CountOffset(i, i.images), 65); }},
        {"sampler count",
         [](auto& b, const Info& i) { Put<u64>(b, CountOffset(i, i.samplers), ~0ull); }},
        {"fmask count", [](auto& b, const Info& i) { Put<u64>(b, CountOffset(i, i.fmasks), 9); }},
        {"buffer type",
         [](auto& b, const Info& i) {
             // The list is stored in place inside the block, so the address of an element leads
             // straight to its stored bytes.
             Put<u8>(b, BlockOffset(i, &i.buffers[0].buffer_type), 7);
         }},
        {"buffer flag",
         [](auto& b, const Info& i) { Put<u8>(b, BlockOffset(i, &i.buffers[1].is_written), 2); }},
        {"inline address mode",
         [](auto& b, const Info& i) {
             Put<u8>(b, BlockOffset(i, &i.buffers[0].inline_addr_mode), 3);
         }},
        {"image patch",
         [](auto& b, const Info& i) { Put<u8>(b, BlockOffset(i, &i.images[0].patch_kind), 4); }},
        {"image mip storage",
         [](auto& b, const Info& i) {
             // Just above the 2 that MakeInfo stores and the round trip accepts.
             Put<u16>(b, BlockOffset(i, &i.images[0].mip_storage), 3);
         }},
        {"image flag",
         [](auto& b, const Info& i) { Put<u8>(b, BlockOffset(i, &i.images[0].is_array), 0xFF); }},
        {"sampler patch",
         [](auto& b, const Info& i) {
             Put<u8>(b, BlockOffset(i, &i.samplers[0].patch_kind), 3);
         }},
        {"hardware stage", [](auto& b, const Info& i) { Put<u32>(b, BlockOffset(i, &i.stage), 7); }},
        {"logical stage",
         [](auto& b, const Info& i) { Put<u32>(b, BlockOffset(i, &i.l_stage), 6); }},
        {"stored flag",
         [](auto& b, const Info& i) { Put<u8>(b, BlockOffset(i, &i.uses_dma), 9); }},
        {"flat count too large",
         [=](auto& b, const Info&) { Put<u64>(b, flat_count_at, Info::MaxFlatBufferDwords + 1); }},
        {"flat count past the end",
         [=](auto& b, const Info&) { Put<u64>(b, flat_count_at, 1000); }},
        {"flat size below the user data",
         [=](auto& b, const Info&) { Put<u32>(b, srt_at + 16, 15); }},
        {"flat size too large",
         [=](auto& b, const Info&) { Put<u32>(b, srt_at + 16, 0x10000); }},
        {"walker size past the end", [=](auto& b, const Info&) { Put<u64>(b, srt_at + 8, 6); }},
        {"walker size huge", [=](auto& b, const Info&) { Put<u64>(b, srt_at + 8, ~0ull); }},
    };
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so exactly one fault is present and a refusal can be
        // traced to it.
        std::vector<u8> bytes = good;
        c.apply(bytes, source);
        Info target{};
        // The target is given known values first. If loading wrote fields before it had finished
        // checking, these values would be gone after the refusal.
        target.pgm_hash = 99;
        target.flattened_ud_buf = {5};
        std::size_t offset = 0;
        g_registered.clear();
        EXPECT_FALSE(target.Deserialize(bytes, offset, RegisterForTest));
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(target.pgm_hash, 99u) << "a refused record changes nothing";
        EXPECT_EQ(target.flattened_ud_buf, std::vector<u32>{5});
        EXPECT_TRUE(target.buffers.empty());
        EXPECT_TRUE(g_registered.empty()) << "no walker code from a refused record";
    }

    // Every truncation is refused; the whole record is accepted.
    for (std::size_t length = 0; length < good.size(); ++length) {
        Info target{};
        std::size_t offset = 0;
        ASSERT_FALSE(target.Deserialize(std::span<const u8>{good.data(), length}, offset,
                                        RegisterForTest))
            << length;
    }
    Info target{};
    std::size_t offset = 0;
    EXPECT_TRUE(target.Deserialize(good, offset, RegisterForTest));
    // Walker code without a registrar cannot be taken over.
    offset = 0;
    // The offset had to be put back to 0 above, since the successful load moved it to the end of
    // the record.
    EXPECT_FALSE(Info{}.Deserialize(good, offset, nullptr));
    // A registrar that refuses the bytes (given the flat size) makes a miss.
    static u32 seen_flat_size = 0;
    Info refused{};
    refused.pgm_hash = 7;
    offset = 0;
    // The registrar is the last step that can fail, after the bytes have been checked, so its
    // refusal must also leave the record and the offset untouched. seen_flat_size is static so
    // that the lambda can write it without a capture.
    EXPECT_FALSE(refused.Deserialize(
        good, offset,
        [](const unsigned char*, unsigned long long, u32 flat_size_dw) -> const unsigned char* {
            seen_flat_size = flat_size_dw;
            return nullptr;
        }));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(refused.pgm_hash, 7u);
    EXPECT_EQ(seen_flat_size, target.srt_info.flattened_bufsize_dw);
    // An offset past the end.
    offset = good.size() + 1;
    // With an offset one past the size, size minus offset would wrap to a huge unsigned number, so
    // a load has to compare before it subtracts.
    EXPECT_FALSE(Info{}.Deserialize(good, offset, RegisterForTest));
}

// The lists hold their elements in place, inside the stored block, and cannot grow. Going past the
// capacity throws, and the capacities 40 and 8 are the limits behind the refused counts 41 and 9.
TEST(ShaderInfo, ResourceListsHaveFixedCapacity) {
    Info info{};
    for (int i = 0; i < 40; ++i) {
        info.buffers.push_back(BufferResource{});
    }
    EXPECT_THROW(info.buffers.push_back(BufferResource{}), std::bad_alloc);
    for (int i = 0; i < 8; ++i) {
        info.fmasks.push_back(FMaskResource{});
    }
    EXPECT_THROW(info.fmasks.push_back(FMaskResource{}), std::bad_alloc);
}

TEST(ShaderInfo, BufferSharps) {
    Info info{};
    info.flattened_ud_buf = std::vector<u32>(20, 0);
    info.flattened_ud_buf[16] = 0x1000;
    info.flattened_ud_buf[17] = 0x2000;
    const AmdGpu::Buffer null = AmdGpu::Buffer::Null();

    BufferResource buffer{};
    buffer.inline_sharp = {1, 2, 3, 4};
    buffer.sharp_idx = {16, 17, UnresolvedSlot, UnresolvedSlot};
    buffer.sharp_flags = 0b0011;
    // Bits 0 and 1 select flat words 16 and 17, and words 2 and 3 are the inline 3 and 4.
    EXPECT_EQ(buffer.GetSharp(info).dwords, (std::array<u32, 4>{0x1000, 0x2000, 3, 4}));
    buffer.sharp_flags = 0b0111; // dword 2 unresolved
    // One word that cannot be found turns the whole descriptor into the null one; the words that
    // were found are not used.
    EXPECT_EQ(buffer.GetSharp(info).dwords, null.dwords);
    EXPECT_EQ(null.BaseAddress(), 1u);
    EXPECT_EQ(null.NumRecords(), 0u);
    buffer.sharp_flags = 0b0001;
    buffer.sharp_idx[0] = 200; // past the flat buffer
    EXPECT_EQ(buffer.GetSharp(info).dwords, null.dwords);
    buffer.sharp_flags = 0;
    buffer.inline_sharp[3] = 0x40000000; // not a buffer
    EXPECT_EQ(buffer.GetSharp(info).dwords, null.dwords);

    // The guest's stride bits are ORed into word 1.
    buffer.inline_sharp = {0x100, 0x00010000, 64, 0x00027FAC};
    buffer.inline_addr_mode = static_cast<u8>(SharpPatch::StrideOr);
    // The stride starts at bit 16 of word 1. The inline word holds 1 and the guest bits hold 4, so
    // the OR gives 5.
    buffer.inline_addr_hi = 0x00040000;
    const AmdGpu::Buffer strided = buffer.GetSharp(info);
    EXPECT_EQ(strided.dwords[1], 0x00050000u);
    EXPECT_EQ(strided.Stride(), 5u);
    EXPECT_EQ(strided.NumRecords(), 64u);

    // A buffer inside the shader's code: its offset plus the code address,
    // modulo 2^40, with the rest of word 1 kept.
    info.pgm_base = 0xFF'FFFF'FF00;
    buffer.inline_sharp = {0x140, 0x001000FF, 16, 0x00027FAC};
    buffer.inline_addr_mode = static_cast<u8>(SharpPatch::InlineCbuf);
    const AmdGpu::Buffer cbuf = buffer.GetSharp(info);
    // The code address is 0x100 below 2^40, so the sum wraps: 0xFF'0000'0140 becomes
    // 0xFF'0000'0040. The carry must not reach the stride bits above the address, which the next
    // check covers.
    EXPECT_EQ(cbuf.BaseAddress(), (0xFF'0000'0140 + 0xFF'FFFF'FF00) & 0xFF'FFFF'FFFF);
    EXPECT_EQ(cbuf.dwords[1] & 0xFFFFFF00u, 0x00100000u);
    EXPECT_EQ(cbuf.Stride(), 16u);
}

TEST(ShaderInfo, ImageAndSamplerSharps) {
    Info info{};
    info.flattened_ud_buf = std::vector<u32>(20, 0);
    info.flattened_ud_buf[17] = 0x00A00000; // Format8_8_8_8, Unorm
    const AmdGpu::Image null = AmdGpu::Image::Null(false);
    const AmdGpu::Image null_depth = AmdGpu::Image::Null(true);
    EXPECT_EQ(null.GetType(), AmdGpu::ImageType::Color2D);
    EXPECT_EQ(null.GetDataFmt(), AmdGpu::DataFormat::Format8_8_8_8);
    EXPECT_EQ(null_depth.GetDataFmt(), AmdGpu::DataFormat::Format32);
    EXPECT_EQ(null_depth.GetNumberFmt(), AmdGpu::NumberFormat::Float);

    // A 128-bit descriptor: its pitch is its width, depth 0.
    ImageResource image{};
    image.inline_sharp = {0x1000, 0, (31u << 14) | 63u, 0x90000000u, 5, 6, 7, 8};
    image.sharp_idx.fill(UnresolvedSlot);
    image.sharp_idx[1] = 17;
    // Only word 1 comes from the flat buffer, through index 17. The inline words 5 to 8 in the
    // upper half must be dropped, as a 128-bit descriptor has only four words.
    image.sharp_flags = 0b10;
    image.is_r128 = true;
    const AmdGpu::Image r128 = image.GetSharp(info);
    EXPECT_EQ(r128.dwords[1], 0x00A00000u);
    EXPECT_EQ(r128.Width(), 64u);
    EXPECT_EQ(r128.Pitch(), 64u);
    EXPECT_EQ(r128.Depth(), 1u);
    EXPECT_EQ(r128.dwords[5], 0u);
    EXPECT_EQ(r128.dwords[7], 0u);
    image.sharp_flags = 0b100; // word 2 from the flat buffer, unresolved
    EXPECT_EQ(image.GetSharp(info).dwords, null.dwords);

    // A cube read as the 2D array of its faces.
    image.is_r128 = false;
    image.sharp_flags = 0;
    image.inline_sharp = {0x1000, 0x00A00000, 0, 0xB0000000u, 0x2001, 0, 0, 0};
    image.patch_kind = static_cast<u8>(SharpPatch::CubeTo2DArray);
    const AmdGpu::Image array = image.GetSharp(info);
    EXPECT_EQ(array.GetType(), AmdGpu::ImageType::Color2DArray);
    // The low 13 bits of word 4 hold the last index. Last cube 1 means two cubes, so twelve faces
    // and a last face of 1 * 6 + 5 = 11; the 0x2000 above the field is kept, giving 0x200B.
    EXPECT_EQ(array.dwords[4], 0x2000u | ((1 * 6 + 5) & 0x1FFF));
    image.patch_kind = 0;
    image.inline_sharp[3] = 0x10000000; // type 1: not an image
    EXPECT_EQ(image.GetSharp(info).dwords, null.dwords);

    // Depth images must be 16 or 32 bits.
    image.inline_sharp[3] = 0x90000000u;
    image.is_depth = true;
    // The 8_8_8_8 format is refused for a depth image, and the replacement is the depth null
    // image, not the colour one.
    EXPECT_EQ(image.GetSharp(info).dwords, null_depth.dwords);
    image.inline_sharp[1] = 0x00400000; // Format32
    EXPECT_EQ(image.GetSharp(info).dwords[1], 0x00400000u);

    SamplerResource sampler{};
    sampler.inline_sharp = {0x000F1FFF, 2, 3, 4};
    EXPECT_EQ(sampler.GetSharp(info).dwords[0], 0x000F1FFFu);
    // The first patch clears the low nine clamp bits, the second puts 2 into the two lowest 3-bit
    // fields, and the third clears bits 9 to 11 and 16 to 18. The other bits of 0x000F1FFF must
    // survive.
    const std::array<std::pair<SharpPatch, u32>, 3> patched{{
        {SharpPatch::ForceClampToWrap, 0x000F1E00},
        {SharpPatch::ForceClampToLastTexel, 0x000F1E12},
        {SharpPatch::ClearAnisoRatioAndThreshold, 0x000811FF},
    }};
    for (const auto& [patch, word] : patched) {
        sampler.patch_kind = static_cast<u8>(patch);
        EXPECT_EQ(sampler.GetSharp(info).dwords[0], word) << static_cast<int>(patch);
    }
    sampler.patch_kind = static_cast<u8>(SharpPatch::DisableAnisoLod0);
    // This patch depends on an image word read from the flat buffer. With a last level of 0 the
    // anisotropy ratio becomes 0; with a last level of 3, stored from bit 16, the sampler's own
    // ratio of 7 stays.
    sampler.patch_idx = 18;
    info.flattened_ud_buf[18] = 0; // one mip level
    EXPECT_EQ(sampler.GetSharp(info).MaxAnisoRatio(), 0u);
    info.flattened_ud_buf[18] = 3u << 16; // last level 3
    EXPECT_EQ(sampler.GetSharp(info).MaxAnisoRatio(), 7u);
    sampler.sharp_idx[0] = UnresolvedSlot;
    sampler.sharp_flags = 1;
    // A sampler that cannot be resolved becomes four zero words.
    EXPECT_EQ(sampler.GetSharp(info).dwords, (std::array<u32, 4>{}));
}

// Lets the test compare the user data that the walker received with the data it was meant to get.
std::array<u32, 16> g_walker_seen{};

// A walker takes the user data and the flat buffer, in that order, under the System V calling
// convention, so the attribute must match on every platform. It writes only the words after the
// sixteen user-data ones.
__attribute__((sysv_abi)) void TestWalker(const u32* user_data, u32* flat) {
    std::copy(user_data, user_data + 16, g_walker_seen.begin());
    flat[16] = user_data[0] + 1;
    flat[17] = 0xFEED;
}

TEST(ShaderInfo, RefreshFlatBuf) {
    std::array<u32, 16> ud{};
    for (u32 i = 0; i < 16; ++i) {
        ud[i] = 100 + i;
    }
    Info info{HwStage::Compute, SwStage::Compute, 1, ud, 0};
    // With no walker set, the refresh just copies the sixteen user-data words.
    info.RefreshFlatBuf();
    ASSERT_EQ(info.flattened_ud_buf.size(), 16u);
    EXPECT_TRUE(std::equal(ud.begin(), ud.end(), info.flattened_ud_buf.begin()));

    // The size has to cover everything the walker writes, here flat[16] and flat[17], and must be
    // set before the refresh that sizes the buffer.
    info.srt_info.flattened_bufsize_dw = 18;
    info.srt_info.walker_code = reinterpret_cast<u64>(&TestWalker);
    info.RefreshFlatBuf();
    ASSERT_EQ(info.flattened_ud_buf.size(), 18u);
    EXPECT_EQ(info.flattened_ud_buf[15], 115u);
    EXPECT_EQ(info.flattened_ud_buf[16], 101u);
    EXPECT_EQ(info.flattened_ud_buf[17], 0xFEEDu);
    EXPECT_EQ(g_walker_seen, ud);
}


TEST(ShaderInfo, ArchiveCarriesTheStoredForm) {
    std::array<u32, 16> ud{};
    const Info source = MakeInfo(ud);
    std::vector<u8> plain;
    source.Serialize(plain);

    Serialization::Archive ar;
    // Puts four bytes ahead of the first record, so the records are read from a position other
    // than zero.
    Serialization::Writer{ar}.Write(u32{0xABCD});
    source.Serialize(ar);
    Info walker_free = MakeInfo(ud);
    walker_free.srt_info.walker_code = 0;
    walker_free.srt_info.walker_code_size = 0;
    walker_free.Serialize(ar);
    // One encoding: the archive holds the plain stored form; a walker-free
    // record is the walker bytes shorter, its walker part exactly 24 bytes.
    const std::vector<u8> bytes = ar.TakeBytes();
    // 4 + 6485 + 6480 = 12969 bytes: the prefix, the full record and the record without its five
    // walker bytes.
    ASSERT_EQ(bytes.size(), 4 + plain.size() + plain.size() - kWalkerBytes.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin() + 4));

    Serialization::Archive in{std::vector<u8>(bytes)};
    EXPECT_TRUE(in.Advance(4));
    Info loaded{};
    Info loaded_free{};
    g_registered.clear();
    // The archive keeps its own position, so the two records must be loaded in the order in which
    // they were written.
    ASSERT_TRUE(loaded.Deserialize(in, RegisterForTest));
    ASSERT_EQ(g_registered.size(), 1u);
    ASSERT_TRUE(loaded_free.Deserialize(in, RegisterForTest));
    EXPECT_EQ(g_registered.size(), 1u) << "no walker code for a walker-free record";
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(loaded.srt_info.walker_code, reinterpret_cast<u64>(g_registered[0].data()));
    EXPECT_EQ(loaded_free.srt_info.walker_code, 0u);
    EXPECT_EQ(loaded_free.flattened_ud_buf, source.flattened_ud_buf);

    // Cut inside the walker code: refused, nothing registered, offset kept,
    // and the archive stays failed for every later read.
    Serialization::Archive cut{std::vector<u8>(plain.begin(), plain.end() - 1)};
    Info target{};
    target.pgm_hash = 5;
    g_registered.clear();
    EXPECT_FALSE(target.Deserialize(cut, RegisterForTest));
    EXPECT_TRUE(cut.Failed());
    EXPECT_EQ(cut.Offset(), 0u);
    EXPECT_EQ(target.pgm_hash, 5u);
    EXPECT_TRUE(g_registered.empty());
    Serialization::Archive whole{std::vector<u8>(plain)};
    // Advancing by zero succeeds, and advancing beyond the end fails and marks the archive as
    // failed. The position is still 0 with a complete record there, so the refusal below comes
    // from that mark alone.
    EXPECT_TRUE(whole.Advance(0) && !whole.Advance(plain.size() + 1));
    EXPECT_FALSE(Info{}.Deserialize(whole, RegisterForTest)) << "a failed archive reads nothing";
}

} // namespace
} // namespace Shader
