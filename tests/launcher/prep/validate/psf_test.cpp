#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/prep/game_validate.h"
#include "tests/launcher/prep/validate/test_files.h"

namespace tundra::setup {
namespace {

using test::Bytes;
using test::make_psf;
using test::psf_int;
using test::psf_text;
using test::PsfRawEntry;
using test::put16;
using test::put32;

// Offsets inside a crafted file: header fields and index entry i.
constexpr std::size_t kKeyTableStart = 8;
constexpr std::size_t kDataTableStart = 12;
constexpr std::size_t kEntryCount = 16;
std::size_t entry_at(std::size_t i) {
    return 20 + 16 * i;
}

std::string reject_message(const Bytes& file) {
    try {
        parse_psf(file);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

Bytes one_text(const std::string& key = "TITLE", const std::string& value = "Arena") {
    return make_psf({psf_text(key, value)});
}

// A file whose key table holds exactly `key` with nothing after it (no NUL).
Bytes unterminated_key(const std::string& key) {
    Bytes file = make_psf({psf_int(key, 1)});
    const std::size_t key_table = 20 + 16;
    // Drop the NUL: move the data table start one byte back and remove the byte.
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(key_table + key.size()));
    put32(file, kDataTableStart, static_cast<std::uint32_t>(key_table + key.size()));
    return file;
}

struct RejectCase {
    const char* name;
    std::function<Bytes()> make;
    std::string message;
};

class PsfRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(PsfRejects, NamesTheDefect) {
    EXPECT_EQ(reject_message(GetParam().make()), GetParam().message);
}

const RejectCase kRejects[] = {
    {"above_1_mib",
     [] {
         Bytes f = make_psf({});
         f.resize(1048577, 0);
         return f;
     },
     "PARAM.SFO exceeds the 1 MiB limit"},
    {"header_truncated",
     [] {
         Bytes f = make_psf({});
         f.pop_back();
         return f;
     },
     "PARAM.SFO is truncated (header needs 20 bytes)"},
    {"empty_file", [] { return Bytes{}; }, "PARAM.SFO is truncated (header needs 20 bytes)"},
    {"magic",
     [] {
         Bytes f = make_psf({});
         f[1] = 'p';
         return f;
     },
     "PARAM.SFO magic is not \\0PSF"},
    {"version",
     [] {
         Bytes f = make_psf({});
         put32(f, 4, 0x102);
         return f;
     },
     "PARAM.SFO version is not 1.1"},
    {"too_many_entries",
     [] {
         Bytes f = make_psf({});
         put32(f, kEntryCount, 1025);
         return f;
     },
     "PARAM.SFO declares more than 1024 entries"},
    {"index_beyond_file",
     [] {
         Bytes f = one_text();
         put32(f, kEntryCount, 40);
         return f;
     },
     "PARAM.SFO index table exceeds the file"},
    {"data_table_before_key_table",
     [] {
         Bytes f = one_text();
         put32(f, kDataTableStart, 30);
         return f;
     },
     "PARAM.SFO table offsets are inconsistent"},
    {"data_table_beyond_file",
     [] {
         Bytes f = one_text();
         put32(f, kDataTableStart, static_cast<std::uint32_t>(f.size() + 1));
         return f;
     },
     "PARAM.SFO table offsets are inconsistent"},
    {"key_table_inside_index",
     [] {
         Bytes f = one_text();
         put32(f, kKeyTableStart, 35);
         return f;
     },
     "PARAM.SFO table offsets are inconsistent"},
    {"key_offset_outside",
     [] {
         Bytes f = one_text();
         put16(f, entry_at(0), 6); // key table is "TITLE\0"
         return f;
     },
     "PARAM.SFO key offset lies outside the key table"},
    {"empty_key", [] { return one_text(""); }, "PARAM.SFO contains an empty key"},
    {"key_65_chars", [] { return one_text(std::string(65, 'K')); }, "PARAM.SFO key exceeds 64 characters"},
    // The length test comes before the end-of-table test.
    {"key_65_chars_at_table_end", [] { return unterminated_key(std::string(65, 'K')); },
     "PARAM.SFO key exceeds 64 characters"},
    {"key_not_terminated", [] { return unterminated_key("TITLE"); },
     "PARAM.SFO key is not NUL-terminated inside the key table"},
    {"key_with_blank", [] { return one_text("TITLE ID"); },
     "PARAM.SFO key contains a non-printable character"},
    {"key_with_high_byte", [] { return one_text("TITL\xC3\x89"); },
     "PARAM.SFO key contains a non-printable character"},
    {"key_with_del", [] { return one_text("TITLE\x7F"); },
     "PARAM.SFO key contains a non-printable character"},
    {"duplicate_key", [] { return make_psf({psf_text("TITLE", "a"), psf_int("TITLE", 1)}); },
     "PARAM.SFO contains duplicate key TITLE"},
    {"length_above_reserved",
     [] {
         PsfRawEntry e = psf_text("TITLE", "abc");
         e.length = e.max_length + 1;
         return make_psf({e});
     },
     "PARAM.SFO entry length exceeds its reserved length"},
    // The reserved length counts, not only the used length.
    {"reserved_beyond_data_table",
     [] {
         Bytes f = one_text("TITLE", "abc"); // length 4, max 4
         put32(f, entry_at(0) + 8, 5);
         return f;
     },
     "PARAM.SFO entry data lies outside the data table"},
    {"data_offset_beyond",
     [] {
         Bytes f = one_text("TITLE", "abc");
         put32(f, entry_at(0) + 12, 1);
         return f;
     },
     "PARAM.SFO entry data lies outside the data table"},
    // Regression: data_offset + max_length summed in 32 bits wraps to 3 and
    // passed the bounds test, sending the read 4 GiB past the buffer.
    {"data_offset_wraps",
     [] {
         Bytes f = one_text("TITLE", "abc");
         put32(f, entry_at(0) + 12, 0xFFFFFFFF);
         return f;
     },
     "PARAM.SFO entry data lies outside the data table"},
    {"max_length_wraps",
     [] {
         Bytes f = one_text("TITLE", "abc");
         put32(f, entry_at(0) + 8, 0xFFFFFFFF);
         put32(f, entry_at(0) + 12, 2);
         return f;
     },
     "PARAM.SFO entry data lies outside the data table"},
    {"integer_reserved_8",
     [] {
         PsfRawEntry e = psf_int("SYSTEM_VER", 1);
         e.max_length = 8;
         return make_psf({e});
     },
     "PARAM.SFO integer entry must be exactly 4 bytes"},
    {"integer_length_2",
     [] {
         PsfRawEntry e = psf_int("SYSTEM_VER", 1);
         e.length = 2;
         return make_psf({e});
     },
     "PARAM.SFO integer entry must be exactly 4 bytes"},
    {"unknown_format",
     [] {
         PsfRawEntry e = psf_text("TITLE", "abc");
         e.format = 0x0104;
         return make_psf({psf_int("A", 1), e});
     },
     "PARAM.SFO entry TITLE has an unknown data format"},
    {"overlong_nul", [] { return one_text("TITLE", "a\xC0\x80"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"overlong_e0", [] { return one_text("TITLE", "\xE0\x9F\xBF"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"surrogate", [] { return one_text("TITLE", "\xED\xA0\x80"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"above_10ffff", [] { return one_text("TITLE", "\xF4\x90\x80\x80"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"overlong_f0", [] { return one_text("TITLE", "\xF0\x8F\xBF\xBF"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"lead_f5", [] { return one_text("TITLE", "\xF5\x80\x80\x80"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"lone_continuation", [] { return one_text("TITLE", "a\x80"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    {"bad_third_byte", [] { return one_text("TITLE", "\xE2\x82\x41"); },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
    // The sequence is cut by the used length, not by the reserved area.
    {"sequence_cut_by_length",
     [] {
         PsfRawEntry e = psf_text("TITLE", "\xE2\x82\xAC");
         e.length = 2;
         return make_psf({e});
     },
     "PARAM.SFO text for TITLE is not valid UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Table, PsfRejects, ::testing::ValuesIn(kRejects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Psf, EmptyFileOfTwentyBytes) {
    const Bytes f = make_psf({});
    ASSERT_EQ(f.size(), 20u);
    EXPECT_TRUE(parse_psf(f).entries.empty());
}

TEST(Psf, ReadsEntriesInIndexOrder) {
    PsfRawEntry special{"ATTRIBUTE_TXT", 0x0004, "no-terminator", 13, 16};
    const Bytes f = make_psf({psf_text("TITLE_ID", "CUSA04826"), psf_int("SYSTEM_VER", 0x05050000),
                              special, psf_text("title", "lower \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE")});
    const PsfFile psf = parse_psf(f);
    ASSERT_EQ(psf.entries.size(), 4u);
    EXPECT_EQ(psf.entries[0].key, "TITLE_ID");
    EXPECT_EQ(psf.entries[0].kind, PsfValueKind::utf8);
    EXPECT_EQ(psf.entries[0].text, "CUSA04826");
    EXPECT_EQ(psf.entries[0].integer, 0u);
    EXPECT_EQ(psf.entries[1].kind, PsfValueKind::integer);
    EXPECT_EQ(psf.entries[1].integer, 0x05050000u);
    EXPECT_TRUE(psf.entries[1].text.empty());
    EXPECT_EQ(psf.entries[2].kind, PsfValueKind::utf8_special);
    EXPECT_EQ(psf.entries[2].text, "no-terminator");
    EXPECT_EQ(psf.entries[3].text, "lower \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE");

    // Keys that differ only in case are distinct; find matches exactly.
    ASSERT_NE(psf.find("title"), nullptr);
    EXPECT_EQ(psf.find("title")->key, "title");
    EXPECT_EQ(psf.find("TITLE"), nullptr);
    EXPECT_EQ(psf.find("TITLE_"), nullptr);
    EXPECT_EQ(psf.find("TITLE_I"), nullptr);
    EXPECT_EQ(psf.find("TITLE_ID"), &psf.entries[0]);
}

TEST(Psf, TextStopsAtLengthOrFirstNul) {
    PsfRawEntry empty = psf_text("A", "ignored");
    empty.length = 0;
    PsfRawEntry cut{"B", 0x0204, std::string("ab\0cd", 5), 5, 8};
    PsfRawEntry special_cut{"C", 0x0004, "abcdef", 4, 8};
    const PsfFile psf = parse_psf(make_psf({empty, cut, special_cut}));
    EXPECT_EQ(psf.find("A")->text, "");
    EXPECT_EQ(psf.find("B")->text, "ab");
    EXPECT_EQ(psf.find("C")->text, "abcd");
}

TEST(Psf, BoundaryLengthsAreAccepted) {
    // A 64-character key; all 1024 entries; a file of exactly 1 MiB.
    EXPECT_EQ(parse_psf(one_text(std::string(64, 'K'))).entries.at(0).key, std::string(64, 'K'));

    std::vector<PsfRawEntry> many;
    for (int i = 0; i < 1024; ++i) many.push_back(psf_int("K" + std::to_string(i), static_cast<std::uint32_t>(i)));
    EXPECT_EQ(parse_psf(make_psf(many)).entries.size(), 1024u);

    Bytes big = one_text("TITLE", "x");
    big.resize(1048576, 0); // the data table simply grows
    EXPECT_EQ(parse_psf(big).entries.size(), 1u);
}

} // namespace
} // namespace tundra::setup
