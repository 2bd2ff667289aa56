// Whole runs of orvand-runtime.exe on the generated fixtures.

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/boot_file.h"
#include "loader_fixture.h"
#include "runtime/orvand_rt.h"

using namespace loader_test;

namespace {

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(RuntimeRun, CheckImportsReportsMissingImports) {
    const std::string log = temp_dir("check-missing") + "/run.log";
    // The exit code tells the outcomes apart: 1 when imports are missing, 0 when all are bound, 2
    // for a fatal error.
    const ChildResult r = run_runtime(
        {"--boot", fixture("main/boot-linked.bin"), "--log", log, "--check-imports"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, "orvand-boot: boot file ")) << text;
    EXPECT_TRUE(has(text, "image mapped at ")) << text;
    // The counts and the image size are the header's.
    tundra::boot::BootHeader h{};
    const std::string file = read_file(fixture("main/boot-linked.bin"));
    // Stops the test before the copy below can read past the end of a short file.
    ASSERT_GE(file.size(), tundra::boot::kMagicSize + sizeof h);
    // The header follows the magic directly. Taking the numbers from the fixture keeps the test
    // valid when the fixture is generated anew with other sizes.
    std::memcpy(&h, file.data() + tundra::boot::kMagicSize, sizeof h);
    const std::string counts = " (" + std::to_string(h.image_size) + " bytes, " +
                               std::to_string(h.segment_count) + " segments, " +
                               std::to_string(h.relocation_count) + " relocations, " +
                               std::to_string(h.import_count) + " imports)\n";
    EXPECT_TRUE(has(text, counts)) << text;
    // No host table has rows for the test guest's names in a real run.
    EXPECT_TRUE(has(text, "imports bound: 0 host, 2 game modules, 6 unimplemented (trapped)"))
        << text;
    EXPECT_TRUE(has(text, "#libkernel [test_missing]\n")) << text;
    EXPECT_TRUE(has(text, "#libkernel [test_add]\n")) << text;
    EXPECT_TRUE(has(text, "#libkernel [test_counter] (data)\n")) << text;
    // This import's key has no # and no library, so the raw name is printed where the others show
    // NID and library.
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
    // The file is nothing but these eight bytes, which the loader must refuse before it looks for
    // a header.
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
    // One line per host row: name, library, the name's NID, a status of the table, the note.
    const std::set<std::string> statuses = {"verified", "partial", "diagnostic-stub",
                                            "unclassified"};
    size_t lines = 0;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        // Without this stop a last line lacking its newline would loop forever: end would be npos,
        // and end + 1 wraps round to 0, the start of the text.
        ASSERT_NE(end, std::string::npos);
        // Starting with one empty field makes four tabs give five fields, and an empty library
        // still counts as a field.
        std::vector<std::string> fields(1);
        for (char c : r.out.substr(at, end - at)) {
            if (c == '\t')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        // Must hold before fields 2 and 3 are read; a tab inside a note would also fail here.
        ASSERT_EQ(fields.size(), 5u) << r.out.substr(at, end - at);
        char nid[12];
        rt_nid(fields[0].c_str(), nid);
        EXPECT_EQ(fields[2], nid) << fields[0];
        // The set leaves out gpu-library, so a dumped row with that status fails.
        EXPECT_EQ(statuses.count(fields[3]), 1u) << fields[0] << ": " << fields[3];
        ++lines;
        at = end + 1;
    }
    // An empty dump would skip the loop and pass all the checks in it.
    EXPECT_GT(lines, 0u);
}

} // namespace
