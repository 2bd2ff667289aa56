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

std::vector<std::vector<u8>> g_registered;

const unsigned char* RegisterForTest(const unsigned char* code, unsigned long long size, u32) {
    g_registered.emplace_back(code, code + size);
    return g_registered.back().data();
}

const std::array<u8, 5> kWalkerBytes{0x48, 0x31, 0xC0, 0x90, 0xC3};
const std::array<u32, 16> kUserData{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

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

Shader::StageSpecialization MakeSpec(bool with_fetch) {
    Shader::StageSpecialization spec;
    spec.start = {3, 2, 1};
    std::memset(static_cast<void*>(&spec.runtime_info), 0x5A, sizeof(spec.runtime_info));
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
    const u64 length = bytes.size() - 16;
    const u64 checksum = XXH3_64bits(bytes.data() + 16, length);
    std::memcpy(bytes.data(), &checksum, 8);
    std::memcpy(bytes.data() + 8, &length, 8);
}

// Byte positions in a record with fetch data of two attributes.
constexpr std::size_t kVersion1 = 16;
constexpr std::size_t kVersion2 = 20;
constexpr std::size_t kSetText = 16 + 24 + 12 + 280 + 8;
constexpr std::size_t kPresence = kSetText + 128;
constexpr std::size_t kVsAttribCount = kPresence + 8 + 14 + 2 * 9;

struct Loaded {
    bool ok = false;
    Shader::Info info{};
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
    EXPECT_EQ(bytes[16], 32u);
    EXPECT_EQ(bytes[24], 1u);
    EXPECT_EQ(bytes[61], 1u);
    EXPECT_EQ(bytes[62], 0u);
    EXPECT_EQ(bytes[63], 0u);
    Shader::Profile loaded{};
    ASSERT_TRUE(LoadProfileRecord(bytes, loaded));
    EXPECT_EQ(std::memcmp(&loaded, &profile, sizeof(profile)), 0);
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
    const auto cut = [&](std::size_t size) {
        std::vector<u8> bytes(good.begin(), good.begin() + size);
        Reseal(bytes);
        return bytes;
    };
    const auto patched = [&](std::size_t at, u64 value, std::size_t n, bool reseal) {
        std::vector<u8> bytes = good;
        std::memcpy(bytes.data() + at, &value, n);
        if (reseal) {
            Reseal(bytes);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        bool corrupt; // logged as corrupt, else stale
    };
    const std::vector<Case> cases{
        {"no header", std::vector<u8>(good.begin(), good.begin() + 12), true},
        {"cut in first version", cut(18), true},
        {"cut in program key", cut(28), true},
        {"cut in permutation", cut(36), true},
        {"cut in bindings", cut(46), true},
        {"cut in runtime info", cut(200), true},
        {"cut in set text", cut(kSetText + 50), true},
        {"cut in presence word", cut(kPresence + 4), true},
        {"cut in fetch data", cut(kPresence + 8 + 10), true},
        {"cut in lists", cut(kVsAttribCount + 20), true},
        {"cut in info block", cut(kVsAttribCount + 1000), true},
        {"cut in walker code", cut(good.size() - 2), true},
        {"bad set character", patched(kSetText + 3, 'x', 1, true), true},
        {"wrong checksum", patched(kSetText + 3, '1', 1, false), true},
        {"body length past the end", patched(8, good.size(), 8, false), true},
        {"attribute count past the bytes", patched(kVsAttribCount, u64{1} << 40, 8, true), true},
        {"first version 4", patched(kVersion1, 4, 4, true), false},
        {"second version 4", patched(kVersion2, 4, 4, true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost::CapturedLog log;
        g_registered.clear();
        Loaded loaded;
        Load(c.bytes, loaded);
        EXPECT_FALSE(loaded.ok);
        EXPECT_TRUE(g_registered.empty()) << "no walker code from a skipped record";
        EXPECT_EQ(log.Text().find(kCorrupt) != std::string::npos, c.corrupt);
    }
    // The process runs on: the intact record still loads.
    Loaded loaded;
    Load(good, loaded);
    EXPECT_TRUE(loaded.ok);
}

} // namespace
} // namespace Vulkan
