// The FidelityFX provider probe: its report before any probe, its early
// ends, and the exact report from loaders that answer in given ways.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/ogpu.h"
#include "gpu/ogpu_fsr.h"
#include "tests/runtime/support/child_process.h"

namespace {

namespace Ffx = Ogpu::Ffx;

// Stands in for the Vulkan presenter where only its presence matters.
class AnyPresenter final : public Libraries::GnmDriver::Presenter {
public:
    // Null frames are enough here, because the tests need the presenter pointer to be set and
    // expect no picture.
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&, u64) override {
        return nullptr;
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        return nullptr;
    }
    void Present(Vulkan::Frame*, bool, bool) override {}
    void ReleaseFrame(Vulkan::Frame*) override {}
    void SetGamma(f32) override {}
};

// Declared first: nothing has probed yet.
TEST(FsrProbe, ReportBeforeAnyProbe) {
    // The report is state kept for the whole process, so this holds only while no earlier test has
    // probed. GoogleTest runs the tests of a suite in declaration order unless shuffling is turned
    // on.
    EXPECT_STREQ(ogpu_fsr_report(), "FidelityFX probe not run");
}

TEST(FsrProbe, EarlyEndsStoreTheirReport) {
    // The missing presenter ends the probe before the loader is looked for, so the report names
    // the presenter although the DLL is absent too.
    Libraries::GnmDriver::presenter = nullptr;
    EXPECT_EQ(ogpu_fsr_probe(), 1);
    EXPECT_STREQ(ogpu_fsr_report(), "FidelityFX probe: no presenter yet");

    // The test program's folder holds no loader.
    AnyPresenter presenter;
    Libraries::GnmDriver::presenter = &presenter;
    EXPECT_EQ(ogpu_fsr_probe(), 1);
    EXPECT_STREQ(ogpu_fsr_report(),
                 "FidelityFX probe: amd_fidelityfx_loader_vk.dll is not next to the runtime; FSR "
                 "upscaling and frame generation are unavailable");
    // The global would otherwise keep pointing at the local presenter after this test returns.
    Libraries::GnmDriver::presenter = nullptr;
}

// A loader scripted per effect: the code of each of its two list queries,
// its entries, and the ratio answer of each quality mode (0 = fails).
struct FakeLoader {
    // A code of 0 means success. The two codes are separate so that a test can let the count query
    // pass and the list query fail. Entry names are borrowed pointers and may be null.
    struct Effect {
        uint32_t count_code = 0;
        uint32_t list_code = 0;
        std::vector<std::pair<const char*, uint64_t>> entries;
    };
    Effect upscale;
    Effect frame_generation;
    float ratios[4] = {};
    // What reached the ratio queries' chained device descriptor.
    VkDevice chained_device = VK_NULL_HANDLE;
};

// FakeQuery is passed as a plain function and cannot capture state, so it finds its script here.
// Report sets the pointer to a loader owned by the running test.
FakeLoader* g_loader = nullptr;

uint32_t FakeQuery(void* context, Ffx::Header* desc) {
    // The probe asks its questions without creating a context first, so a null one is expected.
    EXPECT_EQ(context, nullptr);
    if (desc->type == Ffx::kQueryGetVersions) {
        auto* query = reinterpret_cast<Ffx::QueryGetVersions*>(desc);
        // Anything other than the upscaler's type is answered from the frame-generation script.
        const FakeLoader::Effect& effect = query->create_desc_type == Ffx::kCreateUpscale
                                               ? g_loader->upscale
                                               : g_loader->frame_generation;
        // The version list takes two calls: one with null version_ids to learn the count, then one
        // with arrays to fill.
        if (!query->version_ids) {
            *query->output_count = effect.entries.size();
            return effect.count_code;
        }
        // On the second call output_count holds the room in the caller's arrays, so the loop stops
        // at whichever is smaller.
        for (std::size_t i = 0; i < effect.entries.size() && i < *query->output_count; ++i) {
            query->version_names[i] = effect.entries[i].first;
            query->version_ids[i] = effect.entries[i].second;
        }
        // The arrays are filled even when this code is an error, so the probe has to go by the
        // code and not by the data it finds.
        return effect.list_code;
    }
    if (desc->type == Ffx::kQueryUpscaleRatio) {
        auto* query = reinterpret_cast<Ffx::QueryUpscaleRatio*>(desc);
        // Descriptors form a linked list through next, and the type field tells which struct a
        // header belongs to, so it is checked before the cast.
        if (query->header.next && query->header.next->type == Ffx::kCreateBackendVk) {
            g_loader->chained_device =
                reinterpret_cast<Ffx::CreateBackendVk*>(query->header.next)->device;
        }
        const float ratio = g_loader->ratios[query->quality_mode];
        // A failing mode leaves out_ratio unwritten, and the report then skips that mode.
        if (ratio == 0.0f) {
            return 1;
        }
        *query->out_ratio = ratio;
        return 0;
    }
    return 99;
}

std::string Report(FakeLoader& loader) {
    g_loader = &loader;
    // The device is a made-up handle that the fake stores but never uses, so a test can check that
    // this very value arrived.
    const Ffx::VkDeviceContext context{reinterpret_cast<VkDevice>(0x1234), nullptr, nullptr};
    return Ffx::ProbeReport(&FakeQuery, context);
}

TEST(FsrProbe, ReportsProvidersAndRatiosAsTheLoaderAnswers) {
    FakeLoader full;
    // A null name is reported as "?". Mode 2 keeps its ratio of 0, so the expected text goes from
    // mode1 straight to mode3.
    full.upscale.entries = {{"FSR 3.1.4", 0x1234abcd}, {nullptr, 0x42}};
    full.frame_generation.entries = {{"FSR FG", 0xf00}};
    full.ratios[0] = 1.5f;
    full.ratios[1] = 1.7f;
    full.ratios[3] = 3.0f;
    EXPECT_EQ(Report(full),
              "FidelityFX probe (SDK 2.4.0 loader): upscaler: [FSR 3.1.4 id 0x1234abcd] [? id "
              "0x42] (first = default); frame generation: [FSR FG id 0xf00] (first = default); "
              "upscale ratios mode0=1.50x mode1=1.70x mode3=3.00x");
    EXPECT_EQ(full.chained_device, reinterpret_cast<VkDevice>(0x1234));

    // Each effect fails at a different stage: the upscaler at the count query with code 7, frame
    // generation at the list query with code 3 despite having an entry. With no ratio set, the
    // ratios are reported as unavailable as a whole.
    FakeLoader sparse;
    sparse.upscale.count_code = 7;
    sparse.frame_generation.entries = {{"x", 1}};
    sparse.frame_generation.list_code = 3;
    EXPECT_EQ(Report(sparse),
              "FidelityFX probe (SDK 2.4.0 loader): upscaler: query failed (code 7); frame "
              "generation: version list failed (code 3); upscale ratios unavailable");

    // An empty list with code 0 is not an error: it reads as "no provider for this device".
    FakeLoader none;
    none.upscale.entries = {{"U", 2}};
    EXPECT_EQ(Report(none),
              "FidelityFX probe (SDK 2.4.0 loader): upscaler: [U id 0x2] (first = default); "
              "frame generation: no provider for this device; upscale ratios unavailable");
}

TEST(FsrProbe, LongEntriesAreCut) {
    const std::string name(200, 'n');
    FakeLoader loader;
    loader.upscale.entries = {{name.c_str(), 1}};
    const std::string report = Report(loader);
    // An entry is cut to 95 characters: the two of " [" and 93 of the 200 in the name. The id and
    // the closing bracket are lost, but the "(first = default)" after the list remains.
    const std::string expected_entry = " [" + std::string(93, 'n');
    EXPECT_NE(report.find("upscaler:" + expected_entry + " (first = default)"), std::string::npos)
        << report;
}

// The probe as the runtime runs it, from a copy of this program placed in a
// folder with the given loader (or none).
runtime_test::ChildResult ProbeBeside(const std::string& name, const char* loader) {
    namespace fs = std::filesystem;
    // The probe looks for the loader beside the running program, so each case gets a folder of its
    // own with its own copy of the executable.
    const fs::path dir = runtime_test::scratch_dir(name);
    const fs::path exe = dir / "probe.exe";
    fs::copy_file(runtime_test::self_exe(), exe);
    if (loader) {
        // The copy takes the file name the probe looks for, whatever the source file is called.
        fs::copy_file(runtime_test::windows_path(loader), dir / "amd_fidelityfx_loader_vk.dll");
    }
    return runtime_test::run_child(exe.wstring(), "", {"--probe-child"});
}

TEST(FsrProbeBesideTheProgram, ReportsOfStandInLoaders) {
    // The fake loader fails mode 2 and lists no frame-generation provider, yet the exit code is 0:
    // gaps in the answers do not make the probe fail.
    const auto full = ProbeBeside("ffx-full", FAKE_FFX_FULL_DLL);
    EXPECT_EQ(full.exit_code, 0u) << full.err;
    EXPECT_EQ(full.out,
              "FidelityFX probe (SDK 2.4.0 loader): upscaler: [FakeFSR 3.1 id 0x30001] (first = "
              "default); frame generation: no provider for this device; upscale ratios "
              "mode0=1.50x mode1=1.70x mode3=3.00x\n");
    // This loader has ffxQuery but not ffxCreateContext, and one absent export is enough for the
    // probe to stop with 1.
    const auto bare = ProbeBeside("ffx-bare", FAKE_FFX_BARE_DLL);
    EXPECT_EQ(bare.exit_code, 1u) << bare.err;
    EXPECT_EQ(bare.out, "FidelityFX probe: the loader DLL lacks the expected exports\n");
    const auto none = ProbeBeside("ffx-none", nullptr);
    EXPECT_EQ(none.exit_code, 1u) << none.err;
    EXPECT_EQ(none.out,
              "FidelityFX probe: amd_fidelityfx_loader_vk.dll is not next to the runtime; FSR "
              "upscaling and frame generation are unavailable\n");
}

} // namespace

// With --probe-child: one probe with a presenter in place and the Vulkan
// loader in the process, its report on standard output and its result as
// the exit code.
int main(int argc, char** argv) {
    // Handled before GoogleTest starts, so that standard output holds the report line and nothing
    // else for the parent to compare.
    if (argc > 1 && std::strcmp(argv[1], "--probe-child") == 0) {
        LoadLibraryW(L"vulkan-1.dll");
        // Lives until main returns, so the global pointer stays valid throughout the probe.
        AnyPresenter presenter;
        Libraries::GnmDriver::presenter = &presenter;
        const int result = ogpu_fsr_probe();
        std::printf("%s\n", ogpu_fsr_report());
        std::fflush(stdout);
        return result;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
