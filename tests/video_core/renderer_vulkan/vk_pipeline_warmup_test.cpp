/*
 * Checks that pipelines written to the on-disk shader cache by one run are rebuilt by the next
 * without compiling any shader. In most cases a first cache registers pipelines and syncs its
 * files, the test may then alter those files, and a second cache built on the same folder does its
 * warm-up while it is being constructed. Results are read from three places: the log lines, the
 * compile counts of the shared compiler and what the creator recorded. Those counters live in the
 * fixture and outlast a cache, so they must be cleared between runs for a check to speak of one
 * run only. The last two tests replace the fake creator with real device pipelines and then the
 * single process with two child processes.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/serdes.h"
#include "common/singleton.h"
#include "gpu/shim/video_core/cache_storage_dir.h"
#include "tests/runtime/support/child_process.h"
#include "tests/video_core/renderer_vulkan/pipeline_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_pipeline_creator.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace {

using namespace PipelineCacheTesting;
namespace fs = std::filesystem;

// The storage is the process's one (its ORVAND_SHADER_CACHE is read when it is
// first used), so every case sets the variable before it builds a cache.
Storage::DataBase& CacheStorage() {
    return *Common::Singleton<Storage::DataBase>::Instance();
}

// A file that can't be opened gives an empty vector and no error, so a wrong path shows up in the
// comparison, or in the code that indexes the bytes.
std::vector<u8> ReadFile(const fs::path& path) {
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

// Truncation matters: the tests write back shorter contents, such as a 63-byte profile over a
// 64-byte one, and the old tail must not survive.
void WriteFile(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The extension is compared whole and with its dot, so ".key" counts "g_copy.key". Subfolders
// aren't entered, and a missing folder throws.
std::size_t CountOf(const fs::path& folder, std::string_view extension) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator{folder}) {
        count += entry.path().extension() == extension ? 1 : 0;
    }
    return count;
}

// The pipeline cache over a cache folder of its own: a first cache registers
// a graphics and a compute pipeline, a second one warms up from them.
class WarmUpTest : public PipelineCacheTest {
public:
    // The order matters: the variable and the user path must both be in place before the base
    // SetUp and before any case calls MakeCache. The counter gives each case of this process its
    // own folder under a root named by process id, and the folder is emptied first in case an
    // earlier process with the same id left files there.
    void SetUp() override {
        static int counter = 0;
        root = fs::temp_directory_path() /
               ("orvand-warmup-" + std::to_string(GetCurrentProcessId()));
        cache_folder = root / ("osc-1-" + std::to_string(++counter));
        fs::remove_all(cache_folder);
        ASSERT_EQ(_putenv_s("ORVAND_SHADER_CACHE", root.string().c_str()), 0);
        Common::FS::SetUserPath(Common::FS::PathType::ShaderCache, cache_folder);
        PipelineCacheTest::SetUp();
        SetComputeProgram(CsHash);
    }
    // Sync comes first so that pending writes reach the disk before the folder goes away. The
    // cache may already be null here, since a case can drop it itself. Removal takes an error
    // code, so a file that can't be deleted doesn't throw out of the teardown.
    void TearDown() override {
        if (cache) {
            cache->Sync();
        }
        PipelineCacheTest::TearDown();
        Common::FS::SetUserPath(Common::FS::PathType::ShaderCache, {});
        std::error_code error;
        fs::remove_all(root, error);
    }

    // A first run: the draw and the dispatch, written out.
    void FirstRun(const std::function<void()>& more_draws = {}) {
        // Returns void because the fatal ASSERT macros need it; one that fails leaves this helper,
        // not the calling test.
        MakeCache();
        ASSERT_TRUE(CacheStorage().IsOpened());
        ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
        first_key = cache->GetGraphicsKey();
        ASSERT_NE(cache->GetComputePipeline(), nullptr);
        // Extra draws run before the Sync, so their pipelines are on disk as well when this
        // returns.
        if (more_draws) {
            more_draws();
        }
        cache->Sync();
        // With compile counts and creator reset, whatever they hold after SecondRun was caused by
        // the second run.
        compiler.compiles.clear();
        creator = FakeCreator{};
    }
    // A later run on the same folder; gives the log lines of its warm-up.
    std::vector<std::string> SecondRun() {
        // The log keeps the lines of earlier runs, so its length is taken before the new cache is
        // made and only the tail is returned. With 12 lines before and 15 after, the result is the
        // last 3.
        const std::size_t before = Log().size();
        MakeCache();
        // One local copy supplies both iterators, so they belong to the same vector whatever Log()
        // returns.
        const std::vector<std::string> lines = Log();
        return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
    }
    fs::path RecordPath(const std::string& name, std::string_view extension) const {
        return cache_folder / (name + std::string{extension});
    }

    // These members have to be public: the damage functions of a case table reach them through a
    // WarmUpTest reference, which protected access wouldn't allow from the derived test class.
    fs::path root;
    fs::path cache_folder;
    // Set by FirstRun, or by the device case itself. Record file names are made from its hash, so
    // it must be filled before a graphics record is looked up.
    GraphicsPipelineKey first_key{};
};

std::size_t CountLines(const std::vector<std::string>& lines, std::string_view text) {
    return VulkanTest::LinesWith(lines, text).size();
}

TEST_F(WarmUpTest, SecondRunRebuildsThePipelinesWithoutCompiling) {
    FirstRun();
    EXPECT_EQ(ReadFile(cache_folder / "profile.bin"), Vulkan::BuildProfileRecord(caps.profile));
    // One meta and one binary for each of the vertex, pixel and compute programs, and one key file
    // for each of the two pipelines.
    EXPECT_EQ(CountOf(cache_folder, ".meta"), 3u);
    EXPECT_EQ(CountOf(cache_folder, ".spv"), 3u);
    EXPECT_EQ(CountOf(cache_folder, ".key"), 2u);

    const std::vector<std::string> lines = SecondRun();
    EXPECT_EQ(CountLines(lines, "Preloaded 2 pipelines"), 1u);
    EXPECT_EQ(CountLines(lines, "stale"), 0u);
    EXPECT_TRUE(compiler.compiles.empty());
    // Fatal on purpose: the checks below index element 0 of what the creator recorded.
    ASSERT_EQ(creator.graphics_preloaded, std::vector<bool>{true});
    ASSERT_EQ(creator.compute_preloaded, std::vector<bool>{true});
    EXPECT_TRUE(creator.graphics_keys[0] == first_key);
    // What the first creation derived comes back to the rebuilt pipeline.
    const Vulkan::GraphicsPipelineSupport& support = creator.preloaded_supports[0];
    ASSERT_EQ(support.vertex_attributes.size(), 1u);
    EXPECT_EQ(support.vertex_attributes[0].format, vk::Format::eR32G32B32A32Sfloat);
    EXPECT_EQ(support.multisampling.rasterizationSamples, vk::SampleCountFlagBits::e4);
    EXPECT_EQ(support.fs, (std::vector<u32>{0x07230203, 0x10600, 42}));
    ASSERT_TRUE(creator.preloaded_fetch[0].has_value());
    EXPECT_EQ(creator.preloaded_fetch[0]->attributes.size(), 2u);

    // The draw and the dispatch find their pipelines: nothing compiled or made.
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    ASSERT_NE(cache->GetComputePipeline(), nullptr);
    EXPECT_TRUE(compiler.compiles.empty());
    // Still one of each: the entries are those of the warm-up, so neither the draw nor the
    // dispatch created a second pipeline.
    EXPECT_EQ(creator.graphics_keys.size(), 1u);
    EXPECT_EQ(creator.compute_keys.size(), 1u);
}

TEST_F(WarmUpTest, CacheOfAnotherShapeOrDeviceStaysOff) {
    struct Case {
        const char* name;
        std::size_t profile_size; // 0: keep the stored one
        u32 subgroup_size;        // 0: this device's
        const char* warning;
    };
    const Case cases[] = {
        {"63-byte profile", 63, 0,
         "Pipeline cache profile has unexpected size (63 != 64). Ignoring the cache"},
        {"other subgroup size", 0, 128,
         "Pipeline cache isn't compatible with current system. Ignoring the cache"},
    };
    FirstRun();
    // Kept so that each case starts from the real profile and the stored file can be put back
    // afterwards.
    const Shader::Profile device = caps.profile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.profile_size != 0) {
            // Only the length is at issue here; the expected warning names 63 against 64 bytes.
            WriteFile(cache_folder / "profile.bin", std::vector<u8>(c.profile_size, 0));
        }
        caps.profile = device;
        if (c.subgroup_size != 0) {
            caps.profile.subgroup_size = c.subgroup_size;
        }
        const std::vector<std::string> lines = SecondRun();
        EXPECT_EQ(CountLines(lines, c.warning), 1u);
        EXPECT_EQ(CountLines(lines, "Preloaded"), 0u);
        EXPECT_FALSE(CacheStorage().IsOpened());
        EXPECT_TRUE(creator.graphics_keys.empty() && creator.compute_keys.empty());
        // Nothing of this run is added: what it compiles stays off the disk.
        for (const auto& entry : fs::directory_iterator{cache_folder}) {
            // The first run's records are removed so that the count after the Sync can only see
            // new files. The profile stays, because it is what the next run is compared with.
            if (entry.path().extension() != ".bin") {
                fs::remove(entry.path());
            }
        }
        ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
        ASSERT_NE(cache->GetComputePipeline(), nullptr);
        // Shows that shaders really were compiled in this run, without which finding no files on
        // disk would prove nothing.
        EXPECT_FALSE(compiler.compiles.empty());
        cache->Sync();
        EXPECT_EQ(CountOf(cache_folder, ".meta") + CountOf(cache_folder, ".key"), 0u);
        // Puts a valid profile back, so the subgroup case is refused for its subgroup size and not
        // for the 63 bytes left by the case before.
        WriteFile(cache_folder / "profile.bin", Vulkan::BuildProfileRecord(device));
        compiler.compiles.clear();
        creator = FakeCreator{};
    }
}

// A record with `version` in its first word and its checksum made anew.
std::vector<u8> Restamped(std::vector<u8> bytes, u32 version) {
    // The checksum fills bytes 0 to 7 and covers everything from byte 16 on; bytes 8 to 15 are
    // outside it and stay as they were. The version is the u32 at byte 16, so the input needs at
    // least 20 bytes, and the version has to be written before the hash is taken.
    std::memcpy(bytes.data() + 16, &version, sizeof(version));
    const u64 checksum = XXH3_64bits(bytes.data() + 16, bytes.size() - 16);
    std::memcpy(bytes.data(), &checksum, sizeof(checksum));
    return bytes;
}

TEST_F(WarmUpTest, UnloadablePipelinesAreCountedStale) {
    struct Case {
        const char* name;
        // A plain function pointer, which the lambdas convert to because they capture nothing; all
        // they need comes through the fixture reference.
        void (*damage)(WarmUpTest& test);
        // Two good records exist before the damage. Adding a bad third one gives 2 preloaded and 1
        // stale, while spoiling something a good one needs gives 1 and 1.
        u32 preloaded;
        u32 stale;
        // True where a file is present but its bytes are broken. A missing file, an older version
        // with a valid checksum or an intact copy counts as stale without the corruption message.
        bool corrupt_logged;
    };
    const Case cases[] = {
        {"version-2 record beside the others",
         [](WarmUpTest& t) {
             const fs::path compute = t.RecordPath(
                 Vulkan::ComputePipelineName({ProgramKey(CsHash, 0)}), ".key");
             // The checksum is valid again after the restamp, so the record is turned down for its
             // version and not as corrupt.
             WriteFile(t.cache_folder / "c_old.key", Restamped(ReadFile(compute), 2));
         },
         2, 1, false},
        {"missing vertex meta",
         [](WarmUpTest& t) {
             // Only the graphics pipeline uses the vertex program, so the compute pipeline still
             // loads.
             fs::remove(t.RecordPath(Vulkan::ShaderMetaName(ProgramKey(VsHash, 0)), ".meta"));
         },
         1, 1, false},
        {"missing pixel binary",
         [](WarmUpTest& t) {
             fs::remove(t.RecordPath(Vulkan::ShaderBinaryName(PsHash, 0), ".spv"));
         },
         1, 1, false},
        {"damaged graphics record",
         [](WarmUpTest& t) {
             const fs::path path = t.RecordPath(Vulkan::GraphicsPipelineName(t.first_key.Hash()),
                                                ".key");
             std::vector<u8> bytes = ReadFile(path);
             // Byte 40 lies in the part covered by the checksum, so a single flipped bit is enough
             // to make the record corrupt.
             bytes[40] ^= 0x10;
             WriteFile(path, bytes);
         },
         1, 1, true},
        {"damaged compute meta",
         [](WarmUpTest& t) {
             const fs::path path =
                 t.RecordPath(Vulkan::ShaderMetaName(ProgramKey(CsHash, 0)), ".meta");
             std::vector<u8> bytes = ReadFile(path);
             bytes.resize(bytes.size() / 2);
             WriteFile(path, bytes);
         },
         1, 1, true},
        {"a copy of a record under another name",
         [](WarmUpTest& t) {
             fs::copy_file(t.RecordPath(Vulkan::GraphicsPipelineName(t.first_key.Hash()), ".key"),
                           t.cache_folder / "g_copy.key");
         },
         2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder and a new first run, so damage doesn't add up from
        // case to case.
        fs::remove_all(cache_folder);
        FirstRun();
        c.damage(*this);
        const std::vector<std::string> lines = SecondRun();
        EXPECT_EQ(CountLines(lines, fmt::format("Preloaded {} pipelines", c.preloaded)), 1u);
        EXPECT_EQ(CountLines(lines, fmt::format("{} stale pipelines were found. Consider "
                                                "re-generating the cache",
                                                c.stale)),
                  1u);
        EXPECT_EQ(CountLines(lines, "Invalid or corrupted deserialization") != 0,
                  c.corrupt_logged);
        // Stale records leave the storage open, unlike a profile that doesn't match, which turns
        // the whole cache off.
        EXPECT_TRUE(CacheStorage().IsOpened());
        // The process runs on: what was not preloaded is built at its first use.
        ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
        ASSERT_NE(cache->GetComputePipeline(), nullptr);
        // Preloaded and late-built pipelines add up to two in every case. With the vertex meta
        // missing, the compute pipeline comes from the warm-up and the graphics one from the draw;
        // with an extra bad record both are preloaded and nothing more is made.
        EXPECT_EQ(creator.graphics_keys.size() + creator.compute_keys.size(), 2u);
        // Finishes the writes of pipelines built just now, before the next case deletes the
        // folder.
        cache->Sync();
        creator = FakeCreator{};
    }
}

// Two pipelines over one vertex program, and a permutation stored at index 1
// whose pipeline comes back without the one of index 0.
TEST_F(WarmUpTest, SharedModulesAndPermutationsBeyondTheList) {
    caps.device.vertex_input_dynamic_state = false;
    GraphicsPipelineKey blended{};
    GraphicsPipelineKey second_format{};
    FirstRun([&] {
        Reg(0xA1E0) = 1u << 30; // blending on target 0: another key, the same stages
        ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
        blended = cache->GetGraphicsKey();
        // Blending is switched off again so that the next key differs from the first in the vertex
        // format alone.
        Reg(0xA1E0) = 0;
        SetVertexFormat(0, 0, 10); // 8_8_8_8 unorm: vertex permutation 1
        ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
        second_format = cache->GetGraphicsKey();
        // Back to the starting format: the draw at the end of the test must ask for the first
        // permutation again.
        SetVertexFormat(0, 7, 14);
    });
    // Slot 3 of the stage hashes holds the vertex program's key, which combines the program hash
    // with the permutation index.
    ASSERT_EQ(second_format.stage_hashes[3], ProgramKey(VsHash, 1));
    // Three graphics pipelines (first, blended, second format) and the compute one.
    EXPECT_EQ(CountOf(cache_folder, ".key"), 4u);

    std::vector<std::string> lines = SecondRun();
    EXPECT_EQ(CountLines(lines, "Preloaded 4 pipelines"), 1u);
    const Vulkan::Program* vs = cache->FindProgram(VsHash);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(vs->modules.size(), 2u);
    // The two pipelines of permutation 0 share its one module.
    std::vector<vk::ShaderModule> first_permutation;
    // The order in which records are loaded isn't assumed, so the entries are picked by key. Keys
    // and vertex modules are recorded side by side, index for index.
    for (std::size_t i = 0; i < creator.graphics_keys.size(); ++i) {
        if (creator.graphics_keys[i].stage_hashes[3] == ProgramKey(VsHash, 0)) {
            first_permutation.push_back(creator.preloaded_vertex_modules[i]);
        }
    }
    ASSERT_EQ(first_permutation.size(), 2u);
    EXPECT_EQ(first_permutation[0], first_permutation[1]);
    EXPECT_EQ(first_permutation[0], vs->modules[0].module);
    EXPECT_TRUE(compiler.compiles.empty());

    // Without the pipelines of permutation 0 only index 1 is filled; the list
    // grows to hold it, and a draw that needs index 0 compiles it anew.
    cache->Sync();
    // Only the key files go; the metas and binaries of permutation 0 stay on disk. That slot 0 is
    // still empty afterwards shows that modules are loaded for the pipelines that name them, not
    // for every shader file found.
    for (const GraphicsPipelineKey* key : {&first_key, &blended}) {
        fs::remove(RecordPath(Vulkan::GraphicsPipelineName(key->Hash()), ".key"));
    }
    creator = FakeCreator{};
    lines = SecondRun();
    EXPECT_EQ(CountLines(lines, "Preloaded 2 pipelines"), 1u);
    // Looked up again because the program found earlier belonged to the cache that SecondRun has
    // just replaced.
    vs = cache->FindProgram(VsHash);
    ASSERT_EQ(vs->modules.size(), 2u);
    EXPECT_FALSE(vs->modules[0].module);
    EXPECT_TRUE(vs->modules[1].module);
    ASSERT_NE(cache->GetGraphicsPipeline({}), nullptr);
    EXPECT_EQ(compiler.compiles[VsHash], 1u);
    // The empty slot isn't reused: the list already has two entries, so the newly compiled
    // permutation is appended as index 2 and the pipeline's key differs from the stored one.
    EXPECT_EQ(cache->GetGraphicsKey().stage_hashes[3], ProgramKey(VsHash, 2));
}

// Two records name one permutation of the vertex program by two indices:
// whichever pipeline loads second finds the specialization at the other
// index and is skipped.
TEST_F(WarmUpTest, PermutationStoredUnderTwoIndicesConflicts) {
    FirstRun();
    const u64 moved_key = ProgramKey(VsHash, 1);
    std::vector<u8> meta = ReadFile(RecordPath(Vulkan::ShaderMetaName(ProgramKey(VsHash, 0)),
                                               ".meta"));
    const u64 moved_perm = 1;
    // In a shader meta the program key is at byte 24 and the permutation index at byte 32. Both
    // must change together, while the specialization after them stays that of index 0, which is
    // what sets up the conflict.
    std::memcpy(meta.data() + 24, &moved_key, sizeof(moved_key));
    std::memcpy(meta.data() + 32, &moved_perm, sizeof(moved_perm));
    // Restamped with version 5, which the warm-up accepts for metas, since with the old checksum
    // the file would be dropped as corrupt before the indices are ever compared.
    WriteFile(RecordPath(Vulkan::ShaderMetaName(moved_key), ".meta"), Restamped(meta, 5));
    fs::copy_file(RecordPath(Vulkan::ShaderBinaryName(VsHash, 0), ".spv"),
                  RecordPath(Vulkan::ShaderBinaryName(VsHash, 1), ".spv"));
    GraphicsPipelineKey key = first_key;
    key.stage_hashes[3] = moved_key;
    std::vector<u8> record =
        ReadFile(RecordPath(Vulkan::GraphicsPipelineName(first_key.Hash()), ".key"));
    // A pipeline record holds the key's raw bytes from byte 24. The changed stage hash also
    // changes the key's hash, so the forged record gets a file name of its own beside the
    // original.
    std::memcpy(record.data() + 24, &key, sizeof(key));
    WriteFile(RecordPath(Vulkan::GraphicsPipelineName(key.Hash()), ".key"), Restamped(record, 3));

    const std::vector<std::string> lines = SecondRun();
    // Three records are on disk: the compute one loads, and so does one of the two graphics ones.
    // The text checked below leaves out the index numbers, as these depend on which record came
    // first.
    EXPECT_EQ(CountLines(lines, "Preloaded 2 pipelines"), 1u);
    EXPECT_EQ(CountLines(lines, "1 stale pipelines were found"), 1u);
    EXPECT_EQ(CountLines(lines, fmt::format("of vs_{:x} conflicts with index", VsHash)), 1u);
}

// The device's own pipelines: the second run builds them from the stored
// records before any guest memory can be read (the validation layer checks
// both builds). Without dynamic vertex input the stored vertex input is used.
TEST_F(WarmUpTest, DevicePipelinesAreRebuiltFromTheirRecords) {
    caps.device.vertex_input_dynamic_state = false;
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second run" : "first run");
        Vulkan::DevicePipelineCreator device{*instance, *scheduler};
        // Guest reads return 0 bytes while the cache is constructed, so a warm-up that relied on
        // guest memory would fail here. The real callback is back before the draw, which does need
        // it.
        Common::Host::guest_read_callback = [](void*, const void*, std::size_t) {
            return std::size_t{0};
        };
        const std::size_t before = Log().size();
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), caps,
                                                compiler, device);
        Common::Host::guest_read_callback = &ArenaRead;
        const std::vector<std::string> lines = Log();
        EXPECT_EQ(CountLines({lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()},
                             "Preloaded 2 pipelines"),
                  second ? 1u : 0u);
        Vulkan::GraphicsPipeline* graphics = cache->GetGraphicsPipeline({});
        Vulkan::ComputePipeline* compute = cache->GetComputePipeline();
        ASSERT_NE(graphics, nullptr);
        ASSERT_NE(compute, nullptr);
        EXPECT_TRUE(graphics->Handle());
        EXPECT_TRUE(compute->Handle());
        // The first pass has no earlier key to compare with; it only stores one for the second.
        EXPECT_TRUE(graphics->GetGraphicsKey() == first_key || !second);
        first_key = graphics->GetGraphicsKey();
        ASSERT_TRUE(graphics->GetFetchShader().has_value());
        EXPECT_EQ(graphics->GetFetchShader()->attributes.size(), 2u);
        EXPECT_EQ(compute->GetComputeKey().value, ProgramKey(CsHash, 0));
        // The first pass must compile and the second must not, which holds only because the counts
        // are cleared at the end of each pass.
        EXPECT_EQ(compiler.compiles.empty(), second);
        cache->Sync();
        // The cache refers to the creator declared in this loop body, so it has to be gone before
        // that object is destroyed.
        DropCache();
        compiler.compiles.clear();
    }
    // The stored vertex input is the one the first creation derived.
    Vulkan::GraphicsPipelineSupport stored;
    Serialization::Archive ar{
        ReadFile(RecordPath(Vulkan::GraphicsPipelineName(first_key.Hash()), ".key"))};
    Vulkan::PipelineKind kind{};
    GraphicsPipelineKey key{};
    // The parts are read in the order they were stored: header with kind, then key, then support
    // data. The short-circuit stops at the first one that fails.
    ASSERT_TRUE(Vulkan::OpenPipelineRecord(ar, kind) && key.Deserialize(ar) &&
                stored.Deserialize(ar));
    // Two attributes and one sample per pixel are what the device creator derived; the fake
    // creator's record in the first test had one attribute and four samples.
    ASSERT_EQ(stored.vertex_attributes.size(), 2u);
    EXPECT_EQ(stored.vertex_attributes[0].format, vk::Format::eR32G32B32A32Sfloat);
    EXPECT_EQ(stored.vertex_attributes[1].format, vk::Format::eR32G32Sfloat);
    EXPECT_EQ(stored.multisampling.rasterizationSamples, vk::SampleCountFlagBits::e1);
}

// One run of the product's path on the cache folder that ORVAND_SHADER_CACHE
// and this program's identity name, with the device's pipelines; run only as
// a child of the case below.
TEST_F(PipelineCacheTest, ChildRunOnTheProcessCacheFolder) {
    if (std::getenv("ORVAND_WARMUP_CHILD") == nullptr) {
        GTEST_SKIP() << "runs as a child process";
    }
    SetComputeProgram(CsHash);
    Vulkan::DevicePipelineCreator device{*instance, *scheduler};
    cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), caps,
                                            compiler, device);
    Vulkan::GraphicsPipeline* graphics = cache->GetGraphicsPipeline({});
    Vulkan::ComputePipeline* compute = cache->GetComputePipeline();
    ASSERT_TRUE(graphics != nullptr && graphics->Handle());
    ASSERT_TRUE(compute != nullptr && compute->Handle());
    u32 compiles = 0;
    // Adds up the compiles of all programs, because the parent checks a single total.
    for (const auto& [hash, count] : compiler.compiles) {
        compiles += count;
    }
    cache->Sync();
    DropCache();
    std::printf("compiles %u\n", compiles);
    // Printed after the Sync and the drop, so lines logged while the cache shuts down are
    // included. The parent searches this output for exact text, so changing the wording or the
    // format of the total breaks its checks.
    for (const std::string& line : Log()) {
        std::printf("%s\n", line.c_str());
    }
}

TEST(WarmUpProcesses, SecondProcessPreloadsWhatTheFirstBuilt) {
    const std::string root = runtime_test::scratch_dir("warmup");
    ASSERT_EQ(_putenv_s("ORVAND_SHADER_CACHE", root.c_str()), 0);
    ASSERT_EQ(_putenv_s("ORVAND_WARMUP_CHILD", "1"), 0);
    const auto run = [] {
        // The filter picks the child case alone, so the child doesn't start children of its own.
        // Both runs inherit the two variables set above and therefore share one root.
        return runtime_test::run_child(runtime_test::self_exe(), "",
                                       {"--gtest_filter=*ChildRunOnTheProcessCacheFolder"});
    };
    const runtime_test::ChildResult first = run();
    const runtime_test::ChildResult second = run();
    // Changed back before any result is checked, so a failed check can't leave it at 1 for the
    // rest of this process.
    ASSERT_EQ(_putenv_s("ORVAND_WARMUP_CHILD", ""), 0);

    ASSERT_EQ(first.exit_code, 0u) << first.out << first.err;
    EXPECT_EQ(runtime_test::count_of(first.out, "compiles 3\n"), 1u) << first.out;
    EXPECT_EQ(runtime_test::count_of(first.out, "Preloaded"), 0u);
    // Nine blobs are 3 metas, 3 binaries, 2 pipeline keys and the profile. The second process
    // finds them all in place and writes none.
    const std::string all_written = "shader cache: closed (9 blobs written, 0 failed)";
    EXPECT_EQ(runtime_test::count_of(first.out, all_written), 1u) << first.out;

    ASSERT_EQ(second.exit_code, 0u) << second.out << second.err;
    EXPECT_EQ(runtime_test::count_of(second.out, "Preloaded 2 pipelines"), 1u) << second.out;
    EXPECT_EQ(runtime_test::count_of(second.out, "compiles 0\n"), 1u) << second.out;
    const std::string none_written = "shader cache: closed (0 blobs written, 0 failed)";
    EXPECT_EQ(runtime_test::count_of(second.out, none_written), 1u) << second.out;

    // One folder of this build's name, holding the profile and the records.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator{fs::u8path(root)}) {
        folders.push_back(entry.path());
    }
    // A second folder would mean that the two processes had derived different names from the same
    // program. The check is fatal because the lines below use the first entry.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders[0].filename().string().starts_with("osc-"));
    EXPECT_EQ(fs::file_size(folders[0] / "profile.bin"), 64u);
    EXPECT_EQ(CountOf(folders[0], ".key"), 2u);
    std::error_code error;
    fs::remove_all(fs::u8path(root), error);
}

} // namespace
