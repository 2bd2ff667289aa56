#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/prep/game_validate.h"
#include "tests/launcher/prep/validate/test_files.h"

namespace tundra::setup {
namespace {

using test::Bytes;
using test::elf_header;
using test::self_declaring;
using test::self_image;

using Texts = std::vector<std::string>;

const std::string kUnrecognized = "eboot.bin has an unrecognized signature";
const std::string kNotPs4 =
    "eboot.bin is an ELF but not a 64-bit little-endian x86-64 image; it is not a PS4 executable";
const std::string kEmbeddedNotPs4 =
    "The ELF embedded in eboot.bin is not a 64-bit little-endian x86-64 image";
const std::string kUnreadable =
    "eboot.bin is a SELF container whose embedded ELF header is not readable (encrypted or "
    "truncated). This project does not decrypt; a runtime needs a dump decrypted on the owner's "
    "console.";

std::string readable_note(int segments, int flagged) {
    return "eboot.bin is a SELF container with a readable embedded ELF header (" +
           std::to_string(segments) + " segments, " + std::to_string(flagged) +
           " carrying the 'encrypted' flag). Segment payloads were not decrypted or examined; the "
           "flag alone does not establish whether they are plaintext.";
}

std::string beyond_problem(int segments) {
    return "eboot.bin declares " + std::to_string(segments) +
           " SELF segments, placing its ELF header beyond the inspected 16 KiB; not inspected";
}

Bytes cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

Bytes padded(Bytes b, std::size_t n) {
    b.resize(n, 0xCC);
    return b;
}

struct HeaderCase {
    const char* name;
    Bytes head;
    ExecutableFields fields; // expected
    Texts warnings;
    Texts problems;
};

ExecutableFields elf_fields(bool is64, bool le, std::uint16_t type, std::uint16_t machine) {
    ExecutableFields f;
    f.kind = ExecutableKind::elf;
    f.has_elf = true;
    f.is_64bit = is64;
    f.little_endian = le;
    f.type = type;
    f.machine = machine;
    return f;
}

ExecutableFields kind_only(ExecutableKind kind) {
    ExecutableFields f;
    f.kind = kind;
    return f;
}

ExecutableFields self_fields(std::uint16_t count, std::uint16_t flagged, bool readable,
                             const ExecutableFields& elf = {}) {
    ExecutableFields f = elf;
    f.kind = ExecutableKind::self;
    f.segment_count = count;
    f.segments_flagged_encrypted = flagged;
    f.embedded_elf_readable = readable;
    f.has_self = true;
    return f;
}

std::vector<HeaderCase> header_cases() {
    const Bytes x64 = elf_header();
    const Bytes arm = elf_header(2, 1, 2, 183);
    ExecutableFields truncated_self = kind_only(ExecutableKind::self);
    truncated_self.has_self = true;
    return {
        {"empty", {}, kind_only(ExecutableKind::unknown), {kUnrecognized}, {}},
        {"three_bytes", cut(x64, 3), kind_only(ExecutableKind::unknown), {kUnrecognized}, {}},
        {"text_file", padded({'M', 'Z', 0x90, 0}, 64), kind_only(ExecutableKind::unknown),
         {kUnrecognized}, {}},
        {"unknown_above_16k", padded({1, 2, 3, 4}, 20000), kind_only(ExecutableKind::unknown),
         {kUnrecognized}, {}},
        {"elf_19_bytes", cut(x64, 19), kind_only(ExecutableKind::elf),
         {"eboot.bin has an ELF signature but a truncated header"}, {}},
        {"elf_20_bytes", cut(x64, 20), elf_fields(true, true, 0xFE10, 62), {}, {}},
        {"elf_x86_64", padded(x64, 16384), elf_fields(true, true, 0xFE10, 62), {}, {}},
        {"elf_above_16k", padded(x64, 16385), elf_fields(true, true, 0xFE10, 62), {}, {}},
        {"elf_other_machine", arm, elf_fields(true, true, 2, 183), {kNotPs4}, {}},
        {"elf_32bit", elf_header(1, 1, 2, 62), elf_fields(false, true, 2, 62), {kNotPs4}, {}},
        {"elf_big_endian", elf_header(2, 2, 2, 62), elf_fields(true, false, 2, 62), {kNotPs4}, {}},
        {"self_31_bytes", cut(self_image({}), 31),
         truncated_self, {}, {"eboot.bin has a SELF signature but a truncated SELF header"}},
        {"self_readable", self_image({2, 0, 3}, x64),
         self_fields(3, 2, true, elf_fields(true, true, 0xFE10, 62)), {readable_note(3, 2)}, {}},
        // Only the low 32 bits of the flags word are read.
        {"self_flag_in_high_word", self_image({2ull << 32, 0x8000'0002ull}, x64),
         self_fields(2, 1, true, elf_fields(true, true, 0xFE10, 62)), {readable_note(2, 1)}, {}},
        {"self_embedded_not_x86_64", self_image({0}, arm),
         self_fields(1, 0, true, elf_fields(true, true, 2, 183)),
         {kEmbeddedNotPs4, readable_note(1, 0)}, {}},
        {"self_embedded_encrypted", padded(self_image({2, 2}), 4096), self_fields(2, 2, false), {},
         {kUnreadable}},
        // The embedded header must be whole (20 bytes) inside the span.
        {"self_embedded_cut", cut(self_image({2}, x64), 64 + 19), self_fields(1, 1, false), {},
         {kUnreadable}},
        // Entries past the end of the span are not counted.
        {"self_entries_cut", cut(self_image({2, 2, 2}), 32 + 32 + 16), self_fields(3, 1, false), {},
         {kUnreadable}},
        {"self_510_segments", self_declaring(510, 16384), self_fields(510, 0, false), {},
         {kUnreadable}},
        {"self_511_segments_short", self_declaring(511, 64), self_fields(511, 0, false), {},
         {beyond_problem(511)}},
        {"self_511_segments_16k", self_declaring(511, 16384), self_fields(511, 0, false), {},
         {beyond_problem(511)}},
        {"self_511_segments_large", self_declaring(511, 40000), self_fields(511, 0, false), {},
         {beyond_problem(511)}},
        {"self_65535_segments", self_declaring(65535, 16384), self_fields(65535, 0, false), {},
         {beyond_problem(65535)}},
    };
}

class HeaderInspection : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderInspection, Fields) {
    const HeaderCase& c = GetParam();
    const ExecutableHeader h = inspect_executable_header(c.head);
    EXPECT_EQ(h.kind, c.fields.kind);
    EXPECT_EQ(h.is_64bit, c.fields.is_64bit);
    EXPECT_EQ(h.little_endian, c.fields.little_endian);
    EXPECT_EQ(h.type, c.fields.type);
    EXPECT_EQ(h.machine, c.fields.machine);
    EXPECT_EQ(h.has_elf, c.fields.has_elf);
    EXPECT_EQ(h.segment_count, c.fields.segment_count);
    EXPECT_EQ(h.segments_flagged_encrypted, c.fields.segments_flagged_encrypted);
    EXPECT_EQ(h.embedded_elf_readable, c.fields.embedded_elf_readable);
    EXPECT_EQ(h.has_self, c.fields.has_self);
    EXPECT_EQ(h.warnings, c.warnings);
    EXPECT_EQ(h.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderInspection, ::testing::ValuesIn(header_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderInspectionLimits, SegmentFlagsBeyond16KiBAreNotRead) {
    // 600 segments, all flagged, in a 20000-byte span: only the entries inside
    // the first 16 KiB ((16384 - 32) / 32 = 511) are counted.
    Bytes head = self_declaring(600, 20000);
    for (std::size_t i = 0; i < 600; ++i) test::put64(head, 32 + 32 * i, 2);
    const ExecutableHeader h = inspect_executable_header(head);
    EXPECT_EQ(h.segment_count, 600);
    EXPECT_EQ(h.segments_flagged_encrypted, 511);
    EXPECT_EQ(h.problems, Texts{beyond_problem(600)});
}

} // namespace
} // namespace tundra::setup
