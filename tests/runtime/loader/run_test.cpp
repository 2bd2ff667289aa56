// Whole runs of orvand-runtime.exe on the generated fixtures.

#include <string>

#include <gtest/gtest.h>

#include "loader_fixture.h"

using namespace loader_test;

namespace {

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(RuntimeRun, CheckImportsReportsMissingImports) {
    const std::string log = temp_dir("check-missing") + "/run.log";
    const ChildResult r = run_runtime(
        {"--boot", fixture("main/boot-linked.bin"), "--log", log, "--check-imports"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, "orvand-boot: boot file ")) << text;
    EXPECT_TRUE(has(text, "image mapped at ")) << text;
    EXPECT_TRUE(has(text, " (180228 bytes, 8 segments, 14 relocations, 8 imports)")) << text;
    // No host table has rows for the test guest's names in a real run.
    EXPECT_TRUE(has(text, "imports bound: 0 host, 2 game modules, 6 unimplemented (trapped)"))
        << text;
    EXPECT_TRUE(has(text, "#libkernel [test_missing]\n")) << text;
    EXPECT_TRUE(has(text, "#libkernel [test_add]\n")) << text;
    EXPECT_TRUE(has(text, "#libkernel [test_counter] (data)\n")) << text;
    EXPECT_TRUE(has(text, " raw_symbol_fn [raw_symbol_fn]\n")) << text;
    // The same lines reach standard error.
    EXPECT_TRUE(has(r.err, "MISSING #0 ")) << r.err;
}

TEST(RuntimeRun, CheckImportsWithEveryImportBound) {
    const std::string log = temp_dir("check-bound") + "/run.log";
    const ChildResult r = run_runtime(
        {"--boot", fixture("bound/boot-linked.bin"), "--log", log, "--check-imports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, "imports bound: 0 host, 2 game modules, 0 unimplemented (trapped)"))
        << text;
    EXPECT_FALSE(has(text, "MISSING")) << text;
}

TEST(RuntimeRun, BadBootFileIsFatal) {
    const std::string dir = temp_dir("bad-boot");
    write_file(dir + "/boot-linked.bin", "ORVBOOT4");
    const ChildResult r = run_runtime(
        {"--boot", dir + "/boot-linked.bin", "--log", dir + "/run.log", "--check-imports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(has(read_text(dir + "/run.log"),
                    "FATAL: bad boot file signature (run tools/prepare)\n"));
}

TEST(RuntimeRun, AuditDumpPrintsTheTable) {
    const ChildResult r = run_runtime({"--audit-dump"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // One tab-separated line of five fields per host row.
    size_t lines = 0;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = r.out.substr(at, end - at);
        size_t tabs = 0;
        for (char c : line) tabs += c == '\t';
        EXPECT_EQ(tabs, 4u) << line;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(r.out.empty(), lines == 0);
}

} // namespace
