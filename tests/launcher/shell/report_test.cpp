// The diagnostic report: redaction, the game-folder refusal, the summary and
// the archive built from fixture session folders.
#include "launcher/shell/report.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/launcher/shell/zip_reader.h"
#include "tests/launcher/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tundra::launcher;
using namespace launcher_test;

// Binary mode keeps "\n" one byte, so the archive can be compared byte for byte. The stream is a
// temporary and closes at the end of the statement, so the bytes are written out before the caller
// goes on. Empty bytes still make a file, which the empty stdout.txt and stderr.txt fixtures need.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(Redact, Cases) {
    struct Case {
        std::vector<std::string> secrets;
        std::string text, expected;
    } cases[] = {
        // Two-byte names only as whole words.
        {{"Qz"}, "user Qz: in Qzone or Qz_1, (qz)", "user <redacted>: in Qzone or Qz_1, (<redacted>)"},
        {{"Qzx"}, "Qzxone and qzx", "<redacted>one and <redacted>"},
        // Paths with either separator and in JSON, any ASCII case.
        {{"C:\\Users\\Qvd"}, "c:/users/qvd/x and \"C:\\\\Users\\\\Qvd\" and C:\\USERS\\QVD",
         "<redacted>/x and \"<redacted>\" and <redacted>"},
        // The longer of overlapping secrets wins.
        {{"Qvd", "Qvda"}, "Qvda Qvd", "<redacted> <redacted>"},
        // Peers with and without port.
        {{"10.0.0.7:47391", "10.0.0.7"}, "peer 10.0.0.7:47391 and 10.0.0.7", "peer <redacted> and <redacted>"},
        // Letters outside ASCII only as written; unmatched letter case kept.
        {{"Élan"}, "élan Élan ÉLAN", "élan <redacted> <redacted>"},
        {{"abc"}, "AbC xYz", "<redacted> xYz"},
        {{"", "Player2"}, "Player2 Player", "<redacted> Player"},
    };
    // The case with "Qvd" before "Qvda" gives the shorter secret first, so redact() has to prefer
    // the longer match itself: taking "Qvd" first would leave "<redacted>a". The empty secret has
    // to match nothing, as it would otherwise be found at each position.
    for (const Case& c : cases) EXPECT_EQ(redact(c.text, c.secrets), c.expected) << c.text;
}

TEST(Report, SecretsAreCollectedLongestFirst) {
    PrivacySources sources;
    sources.data_dir = "C:\\data\\OrvandTundra";
    sources.settings.game_folder = "E:\\Games\\CUSA04826";
    sources.settings.player_name = "Player";
    // Two peers in one string, split at the semicolon and trimmed. The first must give two
    // secrets, with and without its port, because a log may name the host alone; the second has no
    // port and is looked for as it stands.
    sources.settings.lobby_peers = "10.0.0.7:5000; 60N00-GNE8Z1";
    const std::vector<std::string> secrets = privacy_secrets(sources);
    // The last two strings are set nowhere in this test, so they have to come from defaults.
    for (const char* s : {"C:\\data\\OrvandTundra", "E:\\Games\\CUSA04826", "10.0.0.7:5000", "10.0.0.7",
                          "60N00-GNE8Z1", "192.168.1.10:47391", "192.168.1.10"})
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), s), secrets.end()) << s;
    // The plain word "Player" is not collected as a secret, while the same word with a digit after
    // it, set below, is.
    EXPECT_EQ(std::find(secrets.begin(), secrets.end(), "Player"), secrets.end());
    // Only lengths are compared, so secrets of equal length may come in either order.
    for (std::size_t i = 1; i < secrets.size(); ++i) EXPECT_GE(secrets[i - 1].size(), secrets[i].size());
    sources.settings.player_name = "Player2";
    const auto with_name = privacy_secrets(sources);
    EXPECT_NE(std::find(with_name.begin(), with_name.end(), "Player2"), with_name.end());
}

TEST(Report, RefusedInsideTheGameFolder) {
    struct Case {
        const char* chosen;
        const char* game;
        bool inside;
    } cases[] = {{"E:\\Games\\r.zip", "E:\\Games", true},        {"e:\\games\\SUB\\r.zip", "E:\\Games\\", true},
                 {"E:\\Games", "E:\\Games", true},              {"E:\\Games2\\r.zip", "E:\\Games", false},
                 {"E:\\r.zip", "E:\\", true},                   {"D:\\r.zip", "E:\\", false},
                 {"C:\\Users\\me\\Documents\\r.zip", "E:\\Games", false}};
    // The comparison works on the text of the paths, which need not exist. It ignores letter case
    // and a trailing separator, and the game folder counts as inside itself. "E:\Games2" begins
    // with "E:\Games" but is another folder, so a plain prefix test would be wrong; "E:\" already
    // ends in its separator and must still hold "E:\r.zip".
    for (const Case& c : cases) EXPECT_EQ(inside_game_folder(c.chosen, c.game), c.inside) << c.chosen;
}

TEST(Report, SummaryLines) {
    ReportSummary s;
    s.created = "2026-12-31T18:00:00Z";
    s.runtime_version = "OrvandTundra runtime 0.5.4";
    s.runtime_sha256 = "ab";
    s.vulkan_loader = true;
    s.game_folder = "E:\\Games\\CUSA04826";
    s.check_summary = "Ready.";
    s.check_lines = {"OK: one", "Note: two"};
    s.prepared_text = "ready.";
    s.settings_json = "{}";
    // Redacted here by the test, because report_text() only builds the text; in an archive
    // write_report() does this step.
    const std::string text = redact(report_text(s), {"E:\\Games\\CUSA04826"});
    std::vector<std::string> lines;
    // Takes the text before each "\n". A last line without one would be dropped, so the count
    // below also shows that the report ends in a line break.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // The indexes below need this many lines. The two check lines take places 9 and 10, so another
    // entry in check_lines would move the lines after them.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "OrvandTundra diagnostic report");
    EXPECT_EQ(lines[1], "created: 2026-12-31T18:00:00Z");
    EXPECT_EQ(lines[2], "launcher: 0.5.4");
    EXPECT_EQ(lines[3], "runtime: OrvandTundra runtime 0.5.4 sha256 ab");
    // The rest of this line depends on the machine, so only its fixed parts are checked.
    EXPECT_TRUE(lines[4].starts_with("os: Windows ")) << lines[4];
    EXPECT_NE(lines[4].find(" build "), std::string::npos);
    EXPECT_EQ(lines[5], "vulkan loader present: yes");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "game folder: <redacted>");
    EXPECT_EQ(lines[8], "status: Ready.");
    EXPECT_EQ(lines[9], "  OK: one");
    EXPECT_EQ(lines[10], "  Note: two");
    EXPECT_EQ(lines[11], "prepared data: ready.");
    EXPECT_EQ(lines[13], "current launcher settings: {}");
    EXPECT_EQ(lines[19], "This report is not uploaded anywhere.");
    // With last_session empty the report ended at the upload line; once set, it adds a blank line
    // and one more line at the very end.
    s.last_session = "The game ended. It closed normally.";
    const std::string with_last = report_text(s);
    EXPECT_TRUE(with_last.ends_with("\n\nlast session: The game ended. It closed normally.\n"));
}

// Keeps the archive's order and any duplicates, so comparing the result checks both.
std::vector<std::string> names_of(const std::vector<ReadEntry>& entries) {
    std::vector<std::string> names;
    for (const ReadEntry& e : entries) names.push_back(e.name);
    return names;
}

TEST(Report, ArchiveOfFixtureSessions) {
    TempDir dir;
    // Only names so far: the sessions folder is not made until after the first archive, which has
    // to cope without it.
    const fs::path logs = dir.path() / "logs", sessions = dir.path() / "sessions";
    write(logs / "launcher.log", "2026 launcher ran for Qvdmann\n");
    const std::vector<std::string> secrets = {"Qvdmann"};

    // No sessions folder: the summary and the launcher log only.
    const fs::path empty = dir.path() / "empty.zip";
    write_report(empty, "summary of Qvdmann\n", logs, sessions, secrets);
    std::vector<ReadEntry> entries = read_zip(read_file(empty));
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"report.txt", "launcher.log"}));
    EXPECT_EQ(entries[0].data, "summary of <redacted>\n");
    EXPECT_EQ(entries[1].data, "2026 launcher ran for <redacted>\n");

    // Five sessions: the three greatest names, oldest first.
    for (const char* s : {"20261231-100000", "20261231-110000", "20261231-120000", "20261231-130000"}) {
        // The same bytes go into game.log and stderr.txt, so that the archive can replace the
        // second with a note. The folder name in the text tells later which session an entry came
        // from.
        write(sessions / s / "game.log", std::string("log of ") + s + " by Qvdmann\n");
        write(sessions / s / "stderr.txt", std::string("log of ") + s + " by Qvdmann\n");
        write(sessions / s / "session.json", "{\"user\":\"Qvdmann\"}");
    }
    // An empty file still gets an entry, while a file that is not there gets none: stdout.txt
    // appears under sessions/2 only.
    write(sessions / "20261231-130000" / "stdout.txt", "");
    fs::create_directories(sessions / "20261231-140000"); // no game.log
    write(sessions / "20261231-140000" / "stderr.txt", "");
    // When unzip_folder() names a folder, the archive goes there instead of into this test's
    // temporary folder.
    const fs::path target = (unzip_folder().empty() ? dir.path() : unzip_folder()) / "report-sessions.zip";
    write_report(target, "summary\n", logs, sessions, secrets);
    entries = read_zip(read_file(target));
    // The two oldest folders are left out, and the rest are numbered from the oldest kept: 1 is
    // 120000, 2 is 130000, 3 is 140000. Entries 2 to 5 belong to the first, 6 to 10 to the second,
    // 11 and 12 to the third; the indexes below rely on that.
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"report.txt", "launcher.log", "sessions/1/startup.log",
                                        "sessions/1/session.json", "sessions/1/game.log", "sessions/1/stderr.txt",
                                        "sessions/2/startup.log", "sessions/2/session.json", "sessions/2/game.log",
                                        "sessions/2/stdout.txt", "sessions/2/stderr.txt", "sessions/3/startup.log",
                                        "sessions/3/stderr.txt"}));
    EXPECT_EQ(entries[2].data, "log of 20261231-120000 by <redacted>\n");
    EXPECT_EQ(entries[3].data, "{\"user\":\"<redacted>\"}");
    EXPECT_EQ(entries[5].data, "(identical to game.log)\n");
    EXPECT_EQ(entries[11].data, ""); // no game.log: an empty startup.log
    EXPECT_EQ(entries[12].data, ""); // empty stderr beside no game.log stays empty
    for (const ReadEntry& e : entries) EXPECT_EQ(e.data.find("Qvdmann"), std::string::npos) << e.name;

    // The newest sessions in the session order: a folder that is no session
    // is left out, and "-10" is newer than "-2".
    TempDir numbered;
    // A folder of its own, so that the sessions made above do not take any of the three places. In
    // plain text order "-10" comes before "-2" and "notes" comes last, so sorting by name would
    // give another result.
    const fs::path folders = numbered.path() / "sessions";
    for (const char* s : {"20261231-150000", "20261231-150000-2", "20261231-150000-10", "notes"})
        write(folders / s / "game.log", std::string("log of ") + s + "\n");
    const fs::path ordered = numbered.path() / "ordered.zip";
    write_report(ordered, "summary\n", logs, folders, secrets);
    std::vector<std::string> logs_of;
    for (const ReadEntry& e : read_zip(read_file(ordered)))
        if (e.name.ends_with("/game.log")) logs_of.push_back(e.name + ": " + e.data);
    EXPECT_EQ(logs_of, (std::vector<std::string>{"sessions/1/game.log: log of 20261231-150000\n",
                                                 "sessions/2/game.log: log of 20261231-150000-2\n",
                                                 "sessions/3/game.log: log of 20261231-150000-10\n"}));

    // A failed write leaves the target as it was.
    write(dir.path() / "kept.zip", "old");
    // kept.zip is a file, so nothing can be created beneath it and the write has to fail.
    const fs::path blocked = dir.path() / "kept.zip" / "inside.zip";
    // Exceptions derived from std::runtime_error pass too, among them
    // std::filesystem::filesystem_error.
    EXPECT_THROW(write_report(blocked, "x", logs, sessions, secrets), std::runtime_error);
    EXPECT_EQ(read_file(dir.path() / "kept.zip"), "old");
}

} // namespace
