#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/prep/game_validate.h"

namespace tundra::setup {
namespace {

// ---- validation record ----------------------------------------------------------

TEST(ValidationRecord, EmptyResult) {
    const GameValidation v;
    EXPECT_EQ(validation_json(v),
              "{\n"
              "  \"schema\":\"tundra.game-validation.v1\",\n"
              "  \"folder\":\"\",\n"
              "  \"param_sfo\":{\"present\":false,\"valid\":false,\"title_id\":\"\",\"content_id\":\"\","
              "\"app_ver\":\"\",\"title\":\"\",\"category\":\"\",\"system_ver\":null},\n"
              "  \"executable\":{\"present\":false,\"kind\":\"missing\",\"bytes\":0,\"sha256\":\"\","
              "\"elf\":null,\"self\":null},\n"
              "  \"bundled_modules\":[],\n"
              "  \"supported_build\":\"unknown\",\n"
              "  \"game_import_supported\":false,\n"
              "  \"structurally_valid\":true,\n"
              "  \"problems\":[],\n"
              "  \"warnings\":[]\n"
              "}\n");
}

TEST(ValidationRecord, FullResult) {
    GameValidation v;
    v.folder = std::filesystem::path(L"C:\\Games\\Orvand \u00c9dition");
    v.param_sfo_present = true;
    v.param_sfo_valid = true;
    v.title_id = "CUSA04826";
    v.content_id = "UP0000-CUSA04826_00-ORVANDCLASHARENA";
    v.app_ver = "01.02";
    v.title = "Say \"hi\"\\\tnow\x01\x7F\r\n\xE2\x82\xAC";
    v.category = "gp";
    v.system_ver = 0x05050000;
    v.has_system_ver = true;
    v.executable_present = true;
    v.executable.kind = ExecutableKind::self;
    v.executable.has_elf = true;
    v.executable.is_64bit = true;
    v.executable.little_endian = false;
    v.executable.type = 0xFE10;
    v.executable.machine = 62;
    v.executable.has_self = true;
    v.executable.segment_count = 3;
    v.executable.segments_flagged_encrypted = 2;
    v.executable.embedded_elf_readable = true;
    v.executable_bytes = 18446744073709551615ull;
    v.executable_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    v.bundled_modules = {{"libSceFios2.prx", 4}, {"libc.prx", 1234567}};
    v.supported_build = BuildSupport::untested;
    v.game_import_supported = true;
    v.problems = {"first", "second \"quoted\""};
    v.warnings = {"only"};
    EXPECT_EQ(validation_json(v),
              "{\n"
              "  \"schema\":\"tundra.game-validation.v1\",\n"
              "  \"folder\":\"C:\\\\Games\\\\Orvand \xC3\x89" "dition\",\n"
              "  \"param_sfo\":{\"present\":true,\"valid\":true,\"title_id\":\"CUSA04826\","
              "\"content_id\":\"UP0000-CUSA04826_00-ORVANDCLASHARENA\",\"app_ver\":\"01.02\","
              "\"title\":\"Say \\\"hi\\\"\\\\\\tnow\\u0001\\u007f\\r\\n\xE2\x82\xAC\","
              "\"category\":\"gp\",\"system_ver\":84213760},\n"
              "  \"executable\":{\"present\":true,\"kind\":\"self\",\"bytes\":18446744073709551615,"
              "\"sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\","
              "\"elf\":{\"is_64bit\":true,\"little_endian\":false,\"type\":65040,\"machine\":62},"
              "\"self\":{\"segment_count\":3,\"segments_flagged_encrypted\":2,"
              "\"embedded_elf_readable\":true,\"payloads_examined\":false}},\n"
              "  \"bundled_modules\":[{\"name\":\"libSceFios2.prx\",\"bytes\":4},"
              "{\"name\":\"libc.prx\",\"bytes\":1234567}],\n"
              "  \"supported_build\":\"untested\",\n"
              "  \"game_import_supported\":true,\n"
              "  \"structurally_valid\":false,\n"
              "  \"problems\":[\"first\",\"second \\\"quoted\\\"\"],\n"
              "  \"warnings\":[\"only\"]\n"
              "}\n");
}

TEST(ValidationRecord, KindNames) {
    const std::pair<ExecutableKind, const char*> kinds[] = {
        {ExecutableKind::elf, "\"kind\":\"elf\""},
        {ExecutableKind::self, "\"kind\":\"self\""},
        {ExecutableKind::unknown, "\"kind\":\"unknown\""},
        {ExecutableKind::missing, "\"kind\":\"missing\""},
        {static_cast<ExecutableKind>(7), "\"kind\":\"missing\""},
    };
    for (const auto& [kind, text] : kinds) {
        GameValidation v;
        v.executable.kind = kind;
        EXPECT_NE(validation_json(v).find(text), std::string::npos) << text;
    }
    GameValidation v;
    v.supported_build = BuildSupport::verified;
    EXPECT_NE(validation_json(v).find("\"supported_build\":\"verified\""), std::string::npos);
}

TEST(ValidationRecord, UnpairedSurrogateInFolderIsAConversionError) {
    GameValidation v;
    v.folder = std::filesystem::path(std::wstring(L"C:\\bad\xD800name"));
    EXPECT_THROW(validation_json(v), std::filesystem::filesystem_error);
}

// ---- supported-version manifest ---------------------------------------------------

const std::string kDigest(64, 'a');

std::string parse_error(std::string_view text) {
    try {
        parse_supported_versions(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

struct ManifestError {
    const char* name;
    std::string text;
    std::string message;
};

class ManifestErrors : public ::testing::TestWithParam<ManifestError> {};

TEST_P(ManifestErrors, Message) {
    EXPECT_EQ(parse_error(GetParam().text), GetParam().message);
}

const ManifestError kManifestErrors[] = {
    {"too_big", std::string(1048577, '#'), "Supported-version manifest exceeds 1 MiB"},
    {"not_utf8", "# caf\xE9\n", "Supported-version manifest is not valid UTF-8"},
    {"three_fields", "CUSA04826\t01.02\t-\n", "Expected 4 or 5 tab-separated fields (manifest line 1)"},
    {"six_fields", "CUSA04826\t01.02\t-\tverified\tnote\textra\n",
     "Expected 4 or 5 tab-separated fields (manifest line 1)"},
    {"blank_before_title", " CUSA04826\t01.02\t-\tverified\n",
     "TITLE_ID must be four capitals and five digits (manifest line 1)"},
    {"lower_title", "cusa04826\t01.02\t-\tverified\n",
     "TITLE_ID must be four capitals and five digits (manifest line 1)"},
    {"bad_version", "CUSA04826\t1.02\t-\tverified\n", "APP_VER must look like 01.00 (manifest line 1)"},
    {"upper_digest", "CUSA04826\t01.02\t" + std::string(64, 'A') + "\tverified\n",
     "EBOOT_SHA256 must be 64 lowercase hex digits or '-' (manifest line 1)"},
    {"short_digest", "CUSA04826\t01.02\t" + std::string(63, 'a') + "\tverified\n",
     "EBOOT_SHA256 must be 64 lowercase hex digits or '-' (manifest line 1)"},
    {"digest_not_hex", "CUSA04826\t01.02\t" + std::string(63, 'a') + "g\tverified\n",
     "EBOOT_SHA256 must be 64 lowercase hex digits or '-' (manifest line 1)"},
    {"double_dash", "CUSA04826\t01.02\t--\tverified\n",
     "EBOOT_SHA256 must be 64 lowercase hex digits or '-' (manifest line 1)"},
    {"bad_status", "CUSA04826\t01.02\t-\tVerified\n",
     "Status must be 'verified' or 'untested' (manifest line 1)"},
    {"status_with_cr_inside", "CUSA04826\t01.02\t-\tverified\r\r\n",
     "Status must be 'verified' or 'untested' (manifest line 1)"},
    // Comment and empty lines count: the bad row is line 4.
    {"line_numbers", "# builds\n\n\r\nCUSA04826\t01.02\t-\tbroken\n",
     "Status must be 'verified' or 'untested' (manifest line 4)"},
    {"error_on_line_2", "# first line\nCUSA04826\t01.02\n",
     "Expected 4 or 5 tab-separated fields (manifest line 2)"},
    {"duplicate", "CUSA04826\t01.02\t" + kDigest + "\tverified\nCUSA04826\t01.02\t" + kDigest + "\tuntested\tx\n",
     "Duplicate build entry (manifest line 2)"},
    // "-" and an empty field are both stored empty, so these two rows collide.
    {"duplicate_dash_and_empty", "CUSA04826\t01.02\t-\tverified\n#\nCUSA04826\t01.02\t\tuntested\n",
     "Duplicate build entry (manifest line 3)"},
    {"final_line_without_lf", "CUSA04826\t01.02\t-\tverified\nCUSA04826\t01.03\t-\tmaybe",
     "Status must be 'verified' or 'untested' (manifest line 2)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ManifestErrors, ::testing::ValuesIn(kManifestErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, EmptyAndCommentsOnly) {
    EXPECT_TRUE(parse_supported_versions("").empty());
    EXPECT_TRUE(parse_supported_versions("# only comments\n\n\r\n#CUSA04826\tbad\n").empty());
}

TEST(Manifest, Rows) {
    const std::string text = "# title\tversion\tdigest\tstatus\tnote\r\n"
                             "CUSA04826\t01.02\t" + kDigest + "\tverified\tUS release, \xC3\xA9\r\n"
                             "CUSA04826\t01.02\t-\tuntested\n"
                             "CUSA04826\t01.00\t\tuntested\t\n"
                             "CUSA00001\t99.99\t0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\tverified";
    const std::vector<SupportedBuild> rows = parse_supported_versions(text);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title_id, "CUSA04826");
    EXPECT_EQ(rows[0].app_ver, "01.02");
    EXPECT_EQ(rows[0].eboot_sha256, kDigest);
    EXPECT_EQ(rows[0].status, "verified");
    EXPECT_EQ(rows[0].note, "US release, \xC3\xA9");
    EXPECT_EQ(rows[1].eboot_sha256, "");
    EXPECT_EQ(rows[1].status, "untested");
    EXPECT_EQ(rows[1].note, "");
    EXPECT_EQ(rows[2].eboot_sha256, "");
    EXPECT_EQ(rows[2].note, ""); // trailing TAB: a fifth, empty field
    EXPECT_EQ(rows[3].title_id, "CUSA00001");
    EXPECT_EQ(rows[3].eboot_sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}

TEST(Manifest, CrlfAndLfParseAlike) {
    const auto lf = parse_supported_versions("CUSA04826\t01.02\t-\tverified\tn\n");
    const auto crlf = parse_supported_versions("CUSA04826\t01.02\t-\tverified\tn\r\n");
    ASSERT_EQ(lf.size(), 1u);
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(lf[0].note, crlf[0].note);
    EXPECT_EQ(lf[0].status, crlf[0].status);
}

TEST(Manifest, AtMost4096Rows) {
    auto rows_text = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            const std::string number = std::to_string(10000 + i).substr(1);
            text += "CUSA0" + number + "\t01.00\t-\tuntested\n";
        }
        return text;
    };
    EXPECT_EQ(parse_supported_versions(rows_text(4096)).size(), 4096u);
    EXPECT_EQ(parse_error(rows_text(4097)), "Manifest exceeds 4096 entries");
}

TEST(Manifest, ExactlyOneMiBIsAccepted) {
    std::string text = "CUSA04826\t01.02\t-\tverified\n#";
    text.resize(1048576, 'x');
    EXPECT_EQ(parse_supported_versions(text).size(), 1u);
}

} // namespace
} // namespace tundra::setup
