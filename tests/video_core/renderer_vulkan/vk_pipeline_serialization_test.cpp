/*
 * Checks that the records kept for profiles, shader meta data, shader binaries and pipelines come
 * back unchanged after a build and a load, and that damaged or stale ones are refused. Apart from
 * the profile image, a record is a 16-byte header (checksum, then body length) followed by the
 * body. The tests build a good record from fixed sample values, and DamageOf cuts or overwrites
 * copies of it at byte positions worked out from the layout. The captured log then tells
 * corruption from a plain version mismatch. A change to a record's layout needs the same change in
 * the position constants here.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/serdes.h"
#include "tests/common/test_host.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace Vulkan {
namespace {

constexpr const char* kCorrupt = "Invalid or corrupted deserialization container/shader cache";

// Copies of the walker code that a load has registered. The shader meta tests clear it before a
// load they inspect, so its size afterwards is the number of registrations that load made.
std::vector<std::vector<u8>> g_registered;

// Keeps a copy of the code and returns the copy's address, which the round trip expects to find in
// walker_code. The address survives growth of the outer vector, because moving an inner vector
// keeps its heap buffer; clearing g_registered ends it.
const unsigned char* RegisterForTest(const unsigned char* code, unsigned long long size, u32) {
    g_registered.emplace_back(code, code + size);
    return g_registered.back().data();
}

const std::array<u8, 5> kWalkerBytes{0x48, 0x31, 0xC0, 0x90, 0xC3};
const std::array<u32, 16> kUserData{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Sample info whose parts agree with each other: the flattened buffer is the 16 user data words
// plus one more, which makes the 17 dwords given as flattened_bufsize_dw. walker_code holds the
// plain address of kWalkerBytes, so that array must outlive every info made here; being a constant
// at namespace scope, it does.
Shader::Info MakeInfo() {
    Shader::Info info{Shader::HwStage::Vertex, Shader::SwStage::Vertex, 0x1122334455667788ull,
                      kUserData, 0x4000};
    Shader::BufferResource buffer{};
    buffer.inline_sharp = {1, 2, 3, 4};
    info.buffers.push_back(buffer);
    info.ud_mask = 0x8001;
    info.flattened_ud_buf.assign(kUserData.begin(), kUserData.end());
    info.flattened_ud_buf.push_back(0x100);
    info.srt_info.walker_code = reinterpret_cast<u64>(kWalkerBytes.data());
    info.srt_info.walker_code_size = kWalkerBytes.size();
    info.srt_info.flattened_bufsize_dw = 17;
    return info;
}

// Puts at least one entry in each list of the specialization, so a list that is dropped or read in
// the wrong order shows up as a difference. The info pointer is not set here; a load has to supply
// it.
Shader::StageSpecialization MakeSpec(bool with_fetch) {
    Shader::StageSpecialization spec;
    spec.start = {3, 2, 1};
    // A non-zero pattern over the whole object, padding included, so that the round trip can
    // compare the raw bytes with memcmp.
    std::memset(static_cast<void*>(&spec.runtime_info), 0x5A, sizeof(spec.runtime_info));
    // The first and last of the 128 bits are set, one for each end of the text form. Bits 3 and
    // 124 stay clear, so the character at index 3 is a zero from whichever end the text starts,
    // and the damage test can turn it into a one.
    spec.enabled_resources.set(0).set(5).set(127);
    if (with_fetch) {
        Shader::Gcn::FetchShaderData fetch;
        fetch.size = 48;
        fetch.vertex_offset_sgpr = 7;
        fetch.attributes.push_back({0, 4, 3, 2, 0, 0, 0, 0, 0});
        fetch.attributes.push_back({1, 8, 4, 2, 4, 3, 16, 5, 7});
        spec.fetch_shader_data = fetch;
    }
    spec.vs_attribs.push_back({1, 2, 3, Shader::NumberClass::Uint, 0, {}});
    Shader::BufferSpecialization buffer{};
    buffer.stride = 16;
    buffer.is_formatted = 1;
    spec.buffers.push_back(buffer);
    spec.buffers.push_back(buffer);
    Shader::ImageSpecialization image{};
    image.is_storage = 1;
    spec.images.push_back(image);
    spec.fmasks.push_back({64, 32});
    spec.samplers.push_back({3});
    return spec;
}

// Recomputes the header of a record whose body a test has changed.
void Reseal(std::vector<u8>& bytes) {
    // The buffer must hold at least the 16 header bytes, or this unsigned subtraction wraps
    // around. That is why the case without a full header is built by hand and not through Cut.
    const u64 length = bytes.size() - 16;
    const u64 checksum = XXH3_64bits(bytes.data() + 16, length);
    std::memcpy(bytes.data(), &checksum, 8);
    std::memcpy(bytes.data() + 8, &length, 8);
}

// Damaged copies of a good record: cut short or with a field overwritten,
// resealed (a consistent checksum over bad fields) or not.
struct DamageOf {
    // A reference, not a copy: the good record must outlive this object.
    const std::vector<u8>& good;

    // Keeps the first `size` bytes, header included, so `size` must be from 16 up to the record's
    // length. Cut(28), for example, gives a valid header over a 12-byte body that ends halfway
    // through the 8-byte program key.
    std::vector<u8> Cut(std::size_t size) const {
        std::vector<u8> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        Reseal(bytes);
        return bytes;
    }
    // Overwrites n bytes with the low bytes of value, as laid out on a little-endian host; n is at
    // most 8 and the range must lie inside the record. Without a reseal the old checksum stays
    // over the changed body, or, for a patch at offset 8, the header itself is made wrong.
    std::vector<u8> Patched(std::size_t at, u64 value, std::size_t n, bool reseal) const {
        std::vector<u8> bytes = good;
        std::memcpy(bytes.data() + at, &value, n);
        if (reseal) {
            Reseal(bytes);
        }
        return bytes;
    }
};

struct DamagedCase {
    const char* name;
    std::vector<u8> bytes;
    bool corrupt; // logged as corrupt, else stale
};

// Byte positions in a record with fetch data of two attributes.
constexpr std::size_t kVersion1 = 16;
constexpr std::size_t kVersion2 = 20;
// Header 16, then 24 bytes for two versions, program key and permutation, 12 for the three binding
// counters, 280 for the runtime info and 8 for the text length: the text starts at byte 340.
constexpr std::size_t kSetText = 16 + 24 + 12 + 280 + 8;
constexpr std::size_t kPresence = kSetText + 128;
// The fetch data takes 14 bytes plus 9 for each attribute. With two attributes the list count that
// follows it is at 468 + 8 + 14 + 18 = 508. A record without fetch data has this count elsewhere.
constexpr std::size_t kVsAttribCount = kPresence + 8 + 14 + 2 * 9;

struct Loaded {
    bool ok = false;
    Shader::Info info{};
    // Starts out filled, so a record without fetch data passes the test only if the load resets
    // it. The 99 in perm serves the same end.
    std::optional<Shader::Gcn::FetchShaderData> fetch{Shader::Gcn::FetchShaderData{}};
    Shader::StageSpecialization spec;
    u64 perm = 99;
};

void Load(std::vector<u8> bytes, Loaded& out) {
    Serialization::Archive ar{std::move(bytes)};
    out.ok = LoadShaderMeta(ar, out.info, out.fetch, out.spec, out.perm, RegisterForTest);
}

TEST(ProfileRecord, IsTheRawImageAndOnlyThatLong) {
    Shader::Profile profile{};
    profile.subgroup_size = 32;
    profile.creation_value = 12;
    profile.support_int8 = true;
    profile.supports_shader_stencil_export = true;
    const std::vector<u8> bytes = BuildProfileRecord(profile);
    ASSERT_EQ(bytes.size(), 64u);
    // This record has no checksum header: byte 16 is already a profile field, where the other
    // records begin their body.
    EXPECT_EQ(bytes[16], 32u);
    EXPECT_EQ(bytes[24], 1u);
    EXPECT_EQ(bytes[61], 1u);
    EXPECT_EQ(bytes[62], 0u);
    EXPECT_EQ(bytes[63], 0u);
    Shader::Profile loaded{};
    ASSERT_TRUE(LoadProfileRecord(bytes, loaded));
    EXPECT_EQ(std::memcmp(&loaded, &profile, sizeof(profile)), 0);
    // The length is the sole thing that can give a wrong image away here, so one byte less and one
    // byte more must both be refused, with the output left as it was.
    for (const std::size_t size : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
        std::vector<u8> other = bytes;
        other.resize(size, 0);
        Shader::Profile untouched{};
        untouched.subgroup_size = 64;
        EXPECT_FALSE(LoadProfileRecord(other, untouched)) << size;
        EXPECT_EQ(untouched.subgroup_size, 64u);
    }
}

TEST(ShaderMeta, RoundTripsWithAndWithoutFetchData) {
    EXPECT_EQ(ShaderMetaName(0xAB), "0x00000000000000ab");
    const Shader::Info info = MakeInfo();
    for (const bool with_fetch : {true, false}) {
        SCOPED_TRACE(with_fetch);
        const Shader::StageSpecialization spec = MakeSpec(with_fetch);
        std::vector<u8> bytes = BuildShaderMeta(info, spec, 0xFEED, 3);
        u64 presence = 0;
        std::memcpy(&presence, bytes.data() + kPresence, 8);
        // The word before the fetch data is zero when there is none. With two attributes it is 40,
        // the same as the 8 + 14 + 2 * 9 bytes from kPresence to kVsAttribCount.
        EXPECT_EQ(presence, with_fetch ? 40u : 0u);
        u32 version = 0;
        std::memcpy(&version, bytes.data() + kVersion2, 4);
        EXPECT_EQ(version, 5u);
        bytes.resize(bytes.size() + 7, 0); // bytes after the record belong to no field

        TestHost::CapturedLog log;
        g_registered.clear();
        Loaded loaded;
        Load(bytes, loaded);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(log.Text().find(kCorrupt), std::string::npos);
        EXPECT_EQ(loaded.perm, 3u);
        // The pointer is process-local and cannot come from the record; the load has to aim it at
        // the info it has just filled.
        EXPECT_EQ(loaded.spec.info, &loaded.info);
        EXPECT_EQ(loaded.spec.start.unified_binding, 3u);
        EXPECT_EQ(loaded.spec.start.user_data_offset, 1u);
        EXPECT_EQ(std::memcmp(&loaded.spec.runtime_info, &spec.runtime_info,
                              sizeof(spec.runtime_info)),
                  0);
        EXPECT_EQ(loaded.spec.enabled_resources, spec.enabled_resources);
        EXPECT_EQ(loaded.spec.fetch_shader_data, spec.fetch_shader_data);
        EXPECT_EQ(loaded.fetch, spec.fetch_shader_data);
        EXPECT_TRUE(loaded.spec == spec);
        ASSERT_EQ(loaded.spec.fmasks.size(), 1u);
        EXPECT_EQ(loaded.spec.fmasks[0].height, 32u);
        ASSERT_EQ(loaded.spec.samplers.size(), 1u);
        EXPECT_EQ(loaded.spec.samplers[0].bits, 3u);
        EXPECT_EQ(loaded.info.pgm_hash, info.pgm_hash);
        EXPECT_EQ(loaded.info.buffers.size(), 1u);
        EXPECT_EQ(loaded.info.flattened_ud_buf, info.flattened_ud_buf);
        ASSERT_EQ(g_registered.size(), 1u);
        EXPECT_EQ(loaded.info.srt_info.walker_code, reinterpret_cast<u64>(g_registered[0].data()));
    }
}

TEST(ShaderMeta, DamagedRecordsAreSkipped) {
    const std::vector<u8> good = BuildShaderMeta(MakeInfo(), MakeSpec(true), 0xFEED, 1);
    const DamageOf damage{good};
    // The cuts are resealed, so the checksum passes and the failure has to come from reading that
    // field. The wrong checksum and the wrong length are left unsealed for the opposite reason.
    // The length case claims 16 bytes more than the body has. The two version cases carry
    // well-formed records with another number, which count as stale and must not be logged as
    // corrupt.
    const std::vector<DamagedCase> cases{
        {"no header", std::vector<u8>(good.begin(), good.begin() + 12), true},
        {"cut in first version", damage.Cut(18), true},
        {"cut in program key", damage.Cut(28), true},
        {"cut in permutation", damage.Cut(36), true},
        {"cut in bindings", damage.Cut(46), true},
        {"cut in runtime info", damage.Cut(200), true},
        {"cut in set text", damage.Cut(kSetText + 50), true},
        {"cut in presence word", damage.Cut(kPresence + 4), true},
        {"cut in fetch data", damage.Cut(kPresence + 8 + 10), true},
        {"cut in lists", damage.Cut(kVsAttribCount + 20), true},
        {"cut in info block", damage.Cut(kVsAttribCount + 1000), true},
        {"cut in walker code", damage.Cut(good.size() - 2), true},
        {"bad set character", damage.Patched(kSetText + 3, 'x', 1, true), true},
        {"wrong checksum", damage.Patched(kSetText + 3, '1', 1, false), true},
        {"body length past the end", damage.Patched(8, good.size(), 8, false), true},
        {"attribute count past the bytes",
         damage.Patched(kVsAttribCount, u64{1} << 40, 8, true), true},
        {"first version 4", damage.Patched(kVersion1, 4, 4, true), false},
        {"second version 4", damage.Patched(kVersion2, 4, 4, true), false},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost::CapturedLog log;
        g_registered.clear();
        Loaded loaded;
        Load(c.bytes, loaded);
        EXPECT_FALSE(loaded.ok);
        // This holds even when the cut is two bytes before the end, inside the walker code, which
        // comes last: registration has to wait until the whole record has been read.
        EXPECT_TRUE(g_registered.empty()) << "no walker code from a skipped record";
        EXPECT_EQ(log.Text().find(kCorrupt) != std::string::npos, c.corrupt);
    }
    // The process runs on: the intact record still loads.
    Loaded loaded;
    Load(good, loaded);
    EXPECT_TRUE(loaded.ok);
}

TEST(ShaderBinary, WordsBehindAChecksum) {
    EXPECT_EQ(ShaderBinaryName(0xAB, 1), "0x00000000000000ab_1");
    const std::vector<u32> words{0x07230203, 0x10600, 7};
    std::vector<u8> bytes = BuildShaderBinary(words);
    ASSERT_EQ(bytes.size(), 16u + 12u);
    bytes.resize(bytes.size() + 3, 0); // bytes after the record belong to no field
    // The old content must be replaced, not appended to.
    std::vector<u32> loaded{1};
    ASSERT_TRUE(LoadShaderBinary(std::move(bytes), loaded));
    EXPECT_EQ(loaded, words);

    // A body of 10 bytes is two words.
    std::vector<u8> ten(16 + 10, 0x11);
    Reseal(ten);
    ASSERT_TRUE(LoadShaderBinary(std::move(ten), loaded));
    EXPECT_EQ(loaded, (std::vector<u32>{0x11111111, 0x11111111}));

    std::vector<u8> damaged = BuildShaderBinary(words);
    // Byte 20 is the first byte of the second word. The header is not resealed, so the checksum no
    // longer matches, and the words left from the load above must be cleared.
    damaged[20] ^= 1;
    TestHost::CapturedLog log;
    EXPECT_FALSE(LoadShaderBinary(std::move(damaged), loaded));
    EXPECT_TRUE(loaded.empty());
    EXPECT_NE(log.Text().find(kCorrupt), std::string::npos);
}

GraphicsPipelineKey MakeKey() {
    GraphicsPipelineKey key{};
    key.Clear();
    key.stage_hashes[0] = 0x1111;
    key.stage_hashes[3] = 0x3333;
    key.vertex_formats[1] = vk::Format::eR8G8B8A8Unorm;
    key.num_color_attachments = 1;
    key.prim_type = 17;
    return key;
}

// tes stays empty on purpose: it is stored as a bare count, and fs after it must still be read
// from the right place.
GraphicsPipelineSupport MakeSupport() {
    GraphicsPipelineSupport support;
    support.vertex_attributes.push_back({0, 0, vk::Format::eR32G32B32A32Sfloat, 0});
    support.vertex_attributes.push_back({1, 1, vk::Format::eR32G32Sfloat, 8});
    support.vertex_bindings.push_back({0, 16, vk::VertexInputRate::eVertex});
    support.divisors.push_back({1, 3});
    support.multisampling.rasterizationSamples = vk::SampleCountFlagBits::e4;
    support.multisampling.sampleShadingEnable = VK_TRUE;
    support.multisampling.minSampleShading = 0.5f;
    support.tcs = {1, 2, 3};
    support.fs = {4};
    return support;
}

// Body positions of a graphics record (after the 16-byte checksum header).
constexpr std::size_t kKindAt = 16 + 4;
// Version and kind take 8 bytes and the key 344, so the support data starts at 368. It opens with
// 32 attribute slots of 16 bytes, stored in full whatever the count, and the count behind them at
// +512.
constexpr std::size_t kSupportAt = 16 + 8 + 344;
constexpr std::size_t kAttributeCountAt = kSupportAt + 512;
// Skips three fixed arrays with their 8-byte counts: 32 * 16 + 8 attributes, 32 * 12 + 8 bindings
// and 32 * 8 + 8 divisors.
constexpr std::size_t kMultisampleAt = kSupportAt + 520 + 392 + 264;
constexpr std::size_t kWordsAt = kMultisampleAt + 48;

struct LoadedPipeline {
    bool ok = false;
    PipelineKind kind{};
    GraphicsPipelineKey key{};
    GraphicsPipelineSupport support;
};

// Reads the parts in the order they are stored; the && chain stops at the first failure, so no
// later part is read from a misplaced position.
LoadedPipeline LoadGraphics(std::vector<u8> bytes) {
    LoadedPipeline out;
    Serialization::Archive ar{std::move(bytes)};
    out.ok = OpenPipelineRecord(ar, out.kind) && out.key.Deserialize(ar) &&
             out.support.Deserialize(ar);
    return out;
}

TEST(PipelineRecord, GraphicsAndComputeRoundTrip) {
    EXPECT_EQ(GraphicsPipelineName(0xAB), "g_0x00000000000000ab");
    EXPECT_EQ(ComputePipelineName({0xCD}), "c_0x00000000000000cd");
    const GraphicsPipelineKey key = MakeKey();
    const GraphicsPipelineSupport support = MakeSupport();
    std::vector<u8> bytes = BuildGraphicsPipelineRecord(key, support);
    // Three word vectors close the record, each an 8-byte count and its words: three for tcs, none
    // for tes, one for fs.
    ASSERT_EQ(bytes.size(), kWordsAt + (8 + 12) + 8 + (8 + 4));
    u32 head[2]{};
    std::memcpy(head, bytes.data() + 16, sizeof(head));
    EXPECT_EQ(head[0], 3u);
    EXPECT_EQ(head[1], 0u);
    u32 structure_type = 0;
    std::memcpy(&structure_type, bytes.data() + kMultisampleAt, 4);
    EXPECT_EQ(structure_type, 24u);
    bytes.resize(bytes.size() + 5, 0);

    const LoadedPipeline loaded = LoadGraphics(bytes);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.kind, PipelineKind::Graphics);
    EXPECT_TRUE(loaded.key == key);
    EXPECT_TRUE(std::ranges::equal(loaded.support.vertex_attributes, support.vertex_attributes));
    EXPECT_TRUE(std::ranges::equal(loaded.support.vertex_bindings, support.vertex_bindings));
    EXPECT_TRUE(std::ranges::equal(loaded.support.divisors, support.divisors));
    EXPECT_EQ(loaded.support.multisampling, support.multisampling);
    EXPECT_EQ(loaded.support.tcs, support.tcs);
    EXPECT_TRUE(loaded.support.tes.empty());
    EXPECT_EQ(loaded.support.fs, support.fs);

    std::vector<u8> compute = BuildComputePipelineRecord({0xFEED});
    ASSERT_EQ(compute.size(), 16u + 4 + 4 + 8);
    Serialization::Archive ar{std::move(compute)};
    PipelineKind kind{};
    ComputePipelineKey compute_key{};
    ASSERT_TRUE(OpenPipelineRecord(ar, kind));
    EXPECT_EQ(kind, PipelineKind::Compute);
    ASSERT_TRUE(compute_key.Deserialize(ar));
    EXPECT_EQ(compute_key.value, 0xFEEDu);
    // Compute pipelines store no support data, so reading it must succeed at the very end of the
    // record.
    ComputePipelineSupport empty;
    EXPECT_TRUE(empty.Deserialize(ar));
}

TEST(PipelineRecord, DamagedRecordsAreSkipped) {
    const std::vector<u8> good = BuildGraphicsPipelineRecord(MakeKey(), MakeSupport());
    const DamageOf damage{good};
    // A count of 33 is one past the 32 slots. The last two resealed cases damage the multisample
    // structure: offset 32 is its sample mask pointer, an address that means nothing in another
    // process, and 25 is the type of a different Vulkan structure.
    const std::vector<DamagedCase> cases{
        {"cut in version", damage.Cut(18), true},
        {"cut in kind", damage.Cut(kKindAt + 2), true},
        {"cut in key", damage.Cut(kSupportAt - 10), true},
        {"cut in attribute slots", damage.Cut(kSupportAt + 100), true},
        {"cut in multisample state", damage.Cut(kMultisampleAt + 20), true},
        {"cut in word vectors", damage.Cut(kWordsAt + 12), true},
        {"wrong checksum", damage.Patched(kSupportAt, 1, 1, false), true},
        {"attribute count past capacity", damage.Patched(kAttributeCountAt, 33, 8, true), true},
        {"word count past the bytes", damage.Patched(kWordsAt, u64{1} << 40, 8, true), true},
        {"sample mask pointer", damage.Patched(kMultisampleAt + 32, 0x1000, 8, true), true},
        {"other structure type", damage.Patched(kMultisampleAt, 25, 4, true), true},
        {"version 4", damage.Patched(16, 4, 4, true), false},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost::CapturedLog log;
        EXPECT_FALSE(LoadGraphics(c.bytes).ok);
        EXPECT_EQ(log.Text().find(kCorrupt) != std::string::npos, c.corrupt);
    }
    EXPECT_TRUE(LoadGraphics(good).ok);
}

} // namespace
} // namespace Vulkan
