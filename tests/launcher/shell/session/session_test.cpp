/*
 * Checks how the launcher starts a game runtime, explains how it ended and records the session on
 * disk. The start tests compare quoted arguments, the full command line and the environment block
 * with exact text, and read some of it back through the Windows parser. The exit tests feed an
 * exit code, a log file and the ended-by-launcher flag to describe_exit; restore_last_exit must
 * reach the same wording from a session folder. Folder and log tests work in a ScratchDir of their
 * own, so they share no files. The RuntimeInfoQuery tests steer a fake runtime through
 * process-wide environment variables, which the fixture clears after each test.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "launcher/prep/sha256.h"
#include "launcher/shell/runtime_info.h"
#include "launcher/shell/session.h"
#include "tests/launcher/prep/validate/test_files.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;
using setup::test::ScratchDir;

// What the standard parser makes of a command line, program name dropped.
std::vector<std::wstring> parsed(const std::wstring& command_line) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(command_line.c_str(), &argc);
    std::vector<std::wstring> out;
    // Starts at 1 to skip the program name. The strings are copied into out because argv and its
    // text are one block, which LocalFree releases below.
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

// Each case is checked twice: against the exact quoted text, and by parsing it back. The first
// pins down when quotes are added, the second proves that Windows reads the same argument.
TEST(QuoteArg, ParserReadsEveryCaseBack) {
    struct Case {
        std::wstring arg, quoted;
    };
    // Blanks, tabs, line breaks, quotes and the empty argument need quoting; backslashes alone do
    // not, so the last case keeps its two unchanged. Inside quotes, backslashes are doubled only
    // where a quote follows. Three before a quote become 2 * 3 + 1 = 7, the odd one escaping the
    // quote, and one at the end becomes two, so that the closing quote still closes.
    const Case cases[] = {
        {L"C:\\plain\\path", L"C:\\plain\\path"},
        {L"", L"\"\""},
        {L"C:\\with blank\\", L"\"C:\\with blank\\\\\""},
        {L"a\\\\\\\"b", L"\"a\\\\\\\\\\\\\\\"b\""}, // three backslashes and a quote: seven and the quote
        {L"x\\y z", L"\"x\\y z\""},
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"vt\vx", L"\"vt\vx\""},
        {L"\"", L"\"\\\"\""},
        {L"end\\\\", L"end\\\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_arg(c.arg), c.quoted);
        // The extra argument shows where the quoted one ends. If a final backslash escaped the
        // closing quote, " next" would be swallowed and one argument would come back instead of
        // two.
        const std::vector<std::wstring> back = parsed(L"prog " + quote_arg(c.arg) + L" next");
        // Stops the test here on a wrong count, since the next two checks index back[0] and
        // back[1].
        ASSERT_EQ(back.size(), 2u) << quote_arg(c.arg);
        EXPECT_EQ(back[0], c.arg);
        EXPECT_EQ(back[1], L"next");
    }
}

// Only the user folder varies between the tests. The program path contains a blank, so every
// command line built from it must begin with a quoted program name.
RuntimePaths paths_with(const fs::path& user) {
    return {L"C:\\Orvand Tundra\\runtime\\orvand-runtime.exe", L"C:\\data\\prepared\\x\\boot-linked.bin",
            L"E:\\CUSA04826", user, L"C:\\data\\shader-cache"};
}

TEST(RuntimeCommandLine, SettingsChooseTheOptions) {
    // The five arguments that come before the user folder's value, used at the end to compare the
    // parsed form. The value itself is then args[5].
    const std::vector<std::wstring> always_head = {
        L"--boot", L"C:\\data\\prepared\\x\\boot-linked.bin", L"--game-root", L"E:\\CUSA04826", L"--user-dir"};
    struct Case {
        const char* name;
        Settings settings;
        std::string lobby;
        std::wstring tail; // after --user-dir <user>
    };
    Settings defaults;
    Settings quiet;
    quiet.sound = false;
    quiet.keyboard = false;
    quiet.frame_rate = 60;
    quiet.fsr = false;
    quiet.window = {1920, 1080};
    // Leaves match_refresh untouched, yet --match-refresh is expected in its row. The
    // windowed_refresh row sets it without full screen and expects no such option, so the option
    // depends on full screen.
    Settings full;
    full.fullscreen = true;
    full.widescreen = true;
    full.volume = 35;
    Settings windowed_refresh;
    windowed_refresh.match_refresh = true;
    Settings online;
    online.online = true;
    // Options that no setting changes. The text ends with a blank because each row goes straight
    // on with --window.
    const std::wstring fixed = L"--log game.log --gpu-dir gpu --capture-dir captures --frame-stats ";
    // Each row holds the whole tail, so a changed order fails as well as a missing option. Sound
    // off replaces --volume with --no-audio, and --frame-rate appears only in the row that sets a
    // rate. With an empty lobby text, --lobby-peer is left out altogether and not passed with an
    // empty value.
    const Case cases[] = {
        {"defaults", defaults, "", fixed + L"--window 1280x720 --volume 100 --shader-cache C:\\data\\shader-cache --fsr"},
        {"sound off", quiet, "",
         fixed + L"--window 1920x1080 --no-audio --no-keyboard --frame-rate 60 --shader-cache C:\\data\\shader-cache"},
        {"full screen", full, "",
         fixed + L"--window 1280x720 --volume 35 --shader-cache C:\\data\\shader-cache --fsr --fullscreen "
                 L"--match-refresh --widescreen"},
        {"refresh matching only", windowed_refresh, "",
         fixed + L"--window 1280x720 --volume 100 --shader-cache C:\\data\\shader-cache --fsr"},
        {"online, no usable peer", online, "",
         fixed + L"--window 1280x720 --volume 100 --shader-cache C:\\data\\shader-cache --fsr --online --trace-np "
                 L"--experiment online-probe"},
        {"online with peers", online, "10.0.0.2:47391,10.0.0.3:5000",
         fixed + L"--window 1280x720 --volume 100 --shader-cache C:\\data\\shader-cache --fsr --online --trace-np "
                 L"--experiment online-probe --lobby-peer 10.0.0.2:47391,10.0.0.3:5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring line = runtime_command_line(paths_with(L"C:\\data\\user"), c.settings, c.lobby);
        EXPECT_EQ(line, L"\"C:\\Orvand Tundra\\runtime\\orvand-runtime.exe\" --boot "
                        L"C:\\data\\prepared\\x\\boot-linked.bin --game-root E:\\CUSA04826 --user-dir C:\\data\\user " +
                            c.tail);
    }
    // A user folder with a blank goes in quotes and reads back whole.
    const std::wstring spaced = runtime_command_line(paths_with(L"C:\\my data\\user"), defaults, "");
    // The blanks on both sides of the search text make sure that the quotes enclose exactly this
    // one argument.
    EXPECT_NE(spaced.find(L" --user-dir \"C:\\my data\\user\" "), std::wstring::npos);
    const std::vector<std::wstring> args = parsed(spaced);
    // Guards both the range up to begin() + 5 and the index 5 below.
    ASSERT_GE(args.size(), 6u);
    EXPECT_EQ(std::vector<std::wstring>(args.begin(), args.begin() + 5), always_head);
    EXPECT_EQ(args[5], L"C:\\my data\\user");
}

// Splits an environment block into its entries and stops at the first empty one, which marks the
// end of the block. For "A=1", NUL, "B=2", NUL, NUL it reads at 0 and 4, finds a NUL at 8 and
// returns two entries. Each entry must end in a NUL, as that is how the start of the next is
// found.
std::vector<std::wstring> entries(const std::wstring& block) {
    std::vector<std::wstring> out;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        const std::size_t end = block.find(L'\0', at);
        out.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(RuntimeEnvironment, DropsOwnPrefixesInAnyCaseAndAppendsTheLaunchersValues) {
    // Built piece by piece because a plain wide literal would be cut at its first NUL on
    // conversion to a string. The last NUL, after the one that ends "zeta=last", closes the block;
    // runtime_environment gets only a pointer and has no other sign of the end.
    const std::wstring launcher = std::wstring(L"=C:=C:\\work") + L'\0' + L"Path=C:\\Windows" + L'\0' +
                                  L"Orvand_Gpu_Log=1" + L'\0' + L"ogpu_trace_draws=1" + L'\0' + L"OGPU_X=2" + L'\0' +
                                  L"ORVAND=6" + L'\0' + L"ORVAND_USER_NAME=Inherited" + L'\0' + L"zeta=last" + L'\0' +
                                  L'\0';
    Settings s;
    s.confirm_button = "circle";
    // Control characters at both ends, which must not reach the runtime: the expected value is
    // just "Tundra".
    s.player_name = "\x01Tundra\x7f";
    const std::wstring block = runtime_environment(launcher.c_str(), s);
    // Three entries go: two match a prefix in mixed or lower case, and the inherited user name
    // would clash with the launcher's own. ORVAND=6 stays because no underscore follows the word,
    // and OGPU_X=2 shows that OGPU_ alone is not enough to drop an entry. The others keep their
    // order, with the launcher's two values after them.
    EXPECT_EQ(entries(block), (std::vector<std::wstring>{L"=C:=C:\\work", L"Path=C:\\Windows", L"OGPU_X=2",
                                                         L"ORVAND=6", L"zeta=last", L"ORVAND_ENTER_BUTTON=circle",
                                                         L"ORVAND_USER_NAME=Tundra"}));
    // The two final NULs need their own check, because entries() also stops at the end of the
    // string and would accept a block with only one.
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block[block.size() - 1], L'\0');
    EXPECT_EQ(block[block.size() - 2], L'\0');

    // No launcher environment: only the two of our own; an empty name falls back.
    s.player_name = "";
    EXPECT_EQ(entries(runtime_environment(nullptr, s)),
              (std::vector<std::wstring>{L"ORVAND_ENTER_BUTTON=circle", L"ORVAND_USER_NAME=Player"}));
}

// A runtime log with the time stamps the runtime writes.
fs::path write_log(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& lines) {
    // Puts a stamp in front of each line, so the details expected by the callers also prove that
    // describe_exit strips it.
    std::string text;
    for (const std::string& l : lines) text += "[    1.250] " + l + "\n";
    dir.write(name, text);
    return dir / name;
}

TEST(DescribeExit, EveryRowFallbackAndEdge) {
    ScratchDir dir;
    // Never created, so rows without a log also cover a log file that cannot be opened.
    const fs::path none = dir / "missing.log";
    // Its presence in the log separates the two meanings of exit code 1: with it the runtime had
    // started and was ended from outside, without it the start options were rejected.
    const std::string banner = "OrvandTundra runtime 0.5.4";
    const std::string unexpected_detail = "The session log may have more details.";
    const std::string details = "The session log has the details.";
    struct Case {
        const char* name;
        unsigned code;
        std::vector<std::string> log; // empty: no log file
        // Passed on as the third argument of describe_exit. It outranks both code and log.
        bool ended;
        bool normal;
        std::string headline, detail;
    };
    // The rows fix an order of precedence. The ended flag wins first, even over code 0 with a
    // closed window. Next come the log lines of a normal end: a closed window beats _exit, and
    // "_exit(5)" makes code 5 the game's own value and not a graphics error. After that the code
    // picks the text, and the log may supply the detail. Other codes fall back to eight hex
    // digits, so 9 reads 0x00000009; 0xE0000001 without the flag is one of them.
    const Case cases[] = {
        {"ended by the launcher", 0xE0000001, {}, true, false, "You ended the game session.",
         "The game was not responding to a normal close, so it was ended at your request. Unsaved progress is lost."},
        {"ended by the launcher wins over a clean code", 0, {"game window closed by the player"}, true, false,
         "You ended the game session.",
         "The game was not responding to a normal close, so it was ended at your request. Unsaved progress is lost."},
        {"closed by the player", 0, {banner, "game window closed by the player"}, false, true, "Game closed.", ""},
        {"code 0, no log", 0, {}, false, true, "Game closed.", ""},
        {"game called _exit", 0, {banner, "guest called _exit(0)"}, false, true, "The game ended by itself.", ""},
        {"_exit and window closed", 0, {"guest called _exit(0)", "game window closed by the player"}, false, true,
         "Game closed.", ""},
        {"game passed 5 to _exit", 5, {"guest called _exit(5)"}, false, true, "The game ended by itself.", ""},
        {"0xE0000001 by itself", 0xE0000001, {banner}, false, false,
         "The game ended unexpectedly (exit code 0xE0000001).", unexpected_detail},
        {"access violation", 0xC0000005, {}, false, false, "The game ended unexpectedly (exit code 0xC0000005).",
         unexpected_detail},
        {"code 9", 9, {}, false, false, "The game ended unexpectedly (exit code 0x00000009).", unexpected_detail},
        {"code 1 after the banner", 1, {banner}, false, false, "The game process was ended unexpectedly (exit code 1).",
         "This happens when it is ended from outside, for example with Task Manager. If you did not do that, please "
         "create a diagnostic report."},
        {"code 1 before the banner", 1, {"usage: ..."}, false, false, "The game runtime rejected its start options.",
         "This is a launcher problem; please create a diagnostic report."},
        {"code 2 boot file", 2, {banner, "FATAL: cannot open boot file C:\\x\\boot-linked.bin"}, false, false,
         "The game could not start.",
         "FATAL: cannot open boot file C:\\x\\boot-linked.bin The prepared data seems damaged: use Troubleshooting > "
         "Delete prepared data, then press Play again."},
        {"code 2 import names", 2, {"FATAL: bad import-names record"}, false, false, "The game could not start.",
         "FATAL: bad import-names record The prepared data seems damaged: use Troubleshooting > Delete prepared data, "
         "then press Play again."},
        {"code 2 other", 2, {"FATAL: module initialiser returned 3"}, false, false, "The game could not start.",
         "FATAL: module initialiser returned 3"},
        {"code 2 no line", 2, {banner}, false, false, "The game could not start.", details},
        {"code 3 named", 3,
         {"UNIMPLEMENTED IMPORT #7 libSceNpTrophy [sceNpTrophyCreateContext] called from 0x1234 (first arg 0x0) "
          "stage=2"},
         false, false, "The game stopped: it asked for a console feature this version does not support yet.",
         "Missing function: sceNpTrophyCreateContext. This was stopped safely; nothing was damaged."},
        {"code 3 empty brackets", 3, {"UNIMPLEMENTED IMPORT #7 lib [] called from 0x1"}, false, false,
         "The game stopped: it asked for a console feature this version does not support yet.",
         "The session log names the missing function."},
        {"code 3 no brackets", 3, {"UNIMPLEMENTED IMPORT #7 lib"}, false, false,
         "The game stopped: it asked for a console feature this version does not support yet.",
         "The session log names the missing function."},
        {"code 3 no line", 3, {}, false, false,
         "The game stopped: it asked for a console feature this version does not support yet.",
         "The session log names the missing function."},
        {"code 4", 4, {"FAULT EXCEPTION_ACCESS_VIOLATION 0xc0000005 (access 0) address 0x10 at eboot+0x40 stage=3"},
         false, false, "The game crashed.",
         "FAULT EXCEPTION_ACCESS_VIOLATION 0xc0000005 (access 0) address 0x10 at eboot+0x40 stage=3"},
        {"code 4 no line", 4, {}, false, false, "The game crashed.",
         "An unexpected error stopped the game. The session log has the details."},
        {"code 5", 5, {"GPU FATAL: device lost"}, false, false, "The game stopped because of a graphics error.",
         "GPU FATAL: device lost"},
        {"code 5 no line", 5, {}, false, false, "The game stopped because of a graphics error.", details},
        {"code 6", 6, {}, false, false, "Graphics could not start.",
         "OrvandTundra needs a GPU with a Vulkan 1.3 driver. Update your graphics driver and try again."},
        {"code 7", 7, {}, false, false, "The session ended at a test time limit.",
         "This only happens in diagnostic runs; normal play has no time limit. Please report it with a diagnostic "
         "report."},
        {"code 8", 8, {"FATAL: __stack_chk_fail called by the guest (stack smashing detected) from 0x99"}, false,
         false, "The game stopped after detecting memory corruption (stack check).",
         "FATAL: __stack_chk_fail called by the guest (stack smashing detected) from 0x99"},
        {"code 8 no line", 8, {}, false, false, "The game stopped after detecting memory corruption (stack check).",
         details},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each log keeps the rows from overwriting each other's files. The counter
        // moves only for rows that have a log, because n++ sits in the second branch.
        const fs::path log = c.log.empty() ? none : write_log(dir, "log" + std::to_string(n++) + ".txt", c.log);
        const ExitInfo info = describe_exit(c.code, log, c.ended);
        EXPECT_EQ(info.normal, c.normal);
        EXPECT_EQ(info.headline, c.headline);
        EXPECT_EQ(info.detail, c.detail);
    }
}

TEST(DescribeExit, LineCleaningAndTheLogTail) {
    ScratchDir dir;
    // Not starting with "[": the whole line, trimmed; "[" without "] " keeps its bracket.
    dir.write("plain.log", "first\n  GPU FATAL: out of memory \r\nlast\n");
    // Both the leading blanks and the blank and CR before the LF are gone from the detail.
    EXPECT_EQ(describe_exit(5, dir / "plain.log", false).detail, "GPU FATAL: out of memory");
    dir.write("bracket.log", "[no close GPU FATAL: x]y\n");
    // The only "]" is followed by "y" and not by a blank, so nothing is taken for a time stamp.
    EXPECT_EQ(describe_exit(5, dir / "bracket.log", false).detail, "[no close GPU FATAL: x]y");
    // The first matching line wins; the last line needs no LF.
    dir.write("two.log", "[ 1.0] FAULT one\n[ 2.0] FAULT two");
    EXPECT_EQ(describe_exit(4, dir / "two.log", false).detail, "FAULT one");
    // Beyond the last 4 MiB the banner is not seen.
    std::string big = "[    0.001] OrvandTundra runtime 0.5.4\n";
    // 4u << 20 is 4194304 letters, and the LF adds one more byte. The last 4 MiB therefore start
    // at the second "x", just past the whole banner line.
    big += std::string(4u << 20, 'x') + "\n";
    dir.write("big.log", big);
    // Code 1 with an unseen banner reads like code 1 without one, which makes the limit visible
    // from outside.
    EXPECT_EQ(describe_exit(1, dir / "big.log", false).headline, "The game runtime rejected its start options.");
}

// Records the host's JSON parser reads after this program (check_records.py).
void keep_record(const std::string& name, const std::string& text) {
    const fs::path folder = SESSION_RECORDS;
    fs::create_directories(folder);
    // Binary mode keeps each LF as it is, so the parser gets the exact bytes of session_json. The
    // temporary stream is closed at the end of the statement, and a file from an earlier run is
    // replaced.
    std::ofstream(folder / name, std::ios::binary) << text;
}

TEST(SessionJson, RunningAndEndedForms) {
    // The settings are ready-made JSON and go in as an object, whereas the command line is plain
    // text whose backslashes must be doubled. The launcher version is not part of the record;
    // session_json adds it.
    SessionRecord r{"OrvandTundra runtime 0.5.4", std::string(64, 'a'), "CUSA04826", "01.02", "Test build",
                    "{\"sound\": true}", "C:\\rt.exe --boot C:\\b.bin", "2026-12-31T14:03:27Z"};
    // Common to both forms. It ends with a comma, so at least one more member has to follow before
    // the closing brace.
    const std::string head =
        "{\n"
        "  \"launcher_version\": \"0.5.4\",\n"
        "  \"runtime_version\": \"OrvandTundra runtime 0.5.4\",\n"
        "  \"runtime_sha256\": \"" + std::string(64, 'a') + "\",\n"
        "  \"game\": {\"title_id\": \"CUSA04826\", \"version\": \"01.02\", \"supported_build\": \"Test build\"},\n"
        "  \"settings\": {\"sound\": true},\n"
        "  \"mode\": \"normal play: live input (controller/keyboard), no scripted input, no time limit, no capture\",\n"
        "  \"command_line\": \"C:\\\\rt.exe --boot C:\\\\b.bin\",\n"
        "  \"started_utc\": \"2026-12-31T14:03:27Z\",\n";
    // A null end selects the running form, which has a status and no exit code. restore_last_exit
    // relies on that difference to pass over a session that has not ended.
    const std::string running = session_json(r, nullptr);
    EXPECT_EQ(running, head + "  \"status\": \"running\"\n}\n");
    keep_record("running.json", running);

    const ExitInfo killed{false, "You ended the game session.", "Unsaved progress is lost."};
    // Holds only a pointer to killed, which must stay alive until session_json has returned. The
    // 93 seconds fit the stamps: 14:03:27 to 14:05:00.
    const SessionEnd end{"2026-12-31T14:05:00Z", 93, 0xE0000001, true, &killed};
    const std::string ended = session_json(r, &end);
    // The code is written as an unsigned number: 0xE0000001 is 3758096385, where a signed 32-bit
    // value would come out negative. The explanation joins headline and detail with one blank.
    EXPECT_EQ(ended, head +
                         "  \"ended_utc\": \"2026-12-31T14:05:00Z\",\n"
                         "  \"duration_seconds\": 93,\n"
                         "  \"exit_code\": 3758096385,\n"
                         "  \"exit_code_hex\": \"0xE0000001\",\n"
                         "  \"ended_by_launcher\": true,\n"
                         "  \"result\": \"problem\",\n"
                         "  \"explanation\": \"You ended the game session. Unsaved progress is lost.\"\n"
                         "}\n");
    keep_record("ended.json", ended);

    // With an empty detail the explanation is the headline alone, without a blank after it.
    const ExitInfo fine{true, "Game closed.", ""};
    const SessionEnd normal{"2026-12-31T14:05:00Z", 0, 0, false, &fine};
    const std::string closed = session_json(r, &normal);
    EXPECT_NE(closed.find("  \"exit_code_hex\": \"0x00000000\",\n  \"ended_by_launcher\": false,\n  \"result\": "
                          "\"normal\",\n  \"explanation\": \"Game closed.\"\n}\n"),
              std::string::npos);
    // Without an ExitInfo the record stays valid: the result counts as a problem and the
    // explanation is empty.
    const SessionEnd no_info{"2026-12-31T14:05:00Z", 0, 4, false, nullptr};
    EXPECT_NE(session_json(r, &no_info).find("\"result\": \"problem\",\n  \"explanation\": \"\"\n"), std::string::npos);

    // A quote, a backslash and a line break stay inside their strings.
    r.title_id = "CU\"SA\\04826";
    r.command_line = "a\nb";
    // The line break opens the detail, so after joining it sits in the middle of the explanation,
    // behind the added blank.
    const ExitInfo awkward{false, "line one", "\nline two"};
    const SessionEnd odd{"2026-12-31T14:05:00Z", 1, 4, false, &awkward};
    const std::string escaped = session_json(r, &odd);
    EXPECT_NE(escaped.find("\"title_id\": \"CU\\\"SA\\\\04826\""), std::string::npos);
    EXPECT_NE(escaped.find("\"command_line\": \"a\\nb\""), std::string::npos);
    keep_record("escaped.json", session_json(r, &odd));
    // (check_records.py reads "line one \nline two" back as the explanation.)
}

// Seconds are cut off and not rounded: 00:00:59 still gives 00:00. The code is printed in decimal,
// also above the signed 32-bit range.
TEST(ExitWhen, HoursAndMinutesOfTheStamp) {
    EXPECT_EQ(exit_when("2026-12-31T14:03:27Z", 3), "at 14:03 UTC (exit code 3)");
    EXPECT_EQ(exit_when("2026-01-02T00:00:59Z", 3758096385ul), "at 00:00 UTC (exit code 3758096385)");
}

void make_dirs(const ScratchDir& dir, const std::vector<std::string>& names) {
    // Existing folders are no error, so a test can call this again to add newer sessions.
    for (const std::string& n : names) fs::create_directories(dir / "sessions" / n);
}

// Names decide the order, not file times, since the folders here are created within moments of
// each other.
TEST(SessionFolders, OnlySessionNamesOrderedByStampThenNumber) {
    ScratchDir dir;
    EXPECT_FALSE(latest_session(dir / "sessions").has_value()); // missing folder
    make_dirs(dir, {"20250101-120000", "20250101-120000-2", "notes"});
    // Its stamp is later than the others, so it would win if files or names with an extension
    // counted as sessions.
    dir.write("sessions/20991231-235959.txt", "a file");
    // Stops before the optional is dereferenced below.
    ASSERT_TRUE(latest_session(dir / "sessions").has_value());
    EXPECT_EQ(latest_session(dir / "sessions")->filename(), "20250101-120000-2");
    // The number has to be compared as a number: 10 is above 2, but as text "-10" sorts before
    // "-2".
    make_dirs(dir, {"20250101-120000-10"});
    EXPECT_EQ(latest_session(dir / "sessions")->filename(), "20250101-120000-10");

    // Pruning counts the three session folders only, and drops the plain stamp
    // first, then -2, keeping -10.
    prune_sessions(dir / "sessions", 1);
    EXPECT_FALSE(fs::exists(dir / "sessions" / "20250101-120000"));
    EXPECT_FALSE(fs::exists(dir / "sessions" / "20250101-120000-2"));
    EXPECT_TRUE(fs::exists(dir / "sessions" / "20250101-120000-10"));
    // Neither this folder nor the text file counts towards the limit or gets deleted, although
    // only one session may remain.
    EXPECT_TRUE(fs::exists(dir / "sessions" / "notes"));
    EXPECT_TRUE(fs::exists(dir / "sessions" / "20991231-235959.txt"));
    prune_sessions(dir / "missing", 0); // nothing there: nothing happens
}

TEST(SessionFolders, PruneOf31KeepsTheNewest30) {
    ScratchDir dir;
    std::vector<std::string> names;
    // Pads the day to two digits: i = 8 gives "09", i = 9 gives "10" and i = 30 gives "31". The
    // names are thus in order from oldest to newest, and names[0] is the one to go.
    for (int i = 0; i < 31; ++i) names.push_back("202501" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                                                 "-120000");
    make_dirs(dir, names);
    // Makes the oldest folder non-empty, so pruning has to delete it with its contents.
    dir.write("sessions/20250101-120000/game.log", "contents go too");
    prune_sessions(dir / "sessions", kKeptSessions);
    EXPECT_FALSE(fs::exists(dir / "sessions" / names[0]));
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(fs::exists(dir / "sessions" / names[i])) << names[i];
}

TEST(RestoreLastExit, FromTheNewestEndedRecordOnly) {
    ScratchDir dir;
    // No sessions folder exists yet; that counts as nothing to restore and not as an error.
    EXPECT_FALSE(restore_last_exit(dir / "sessions").shown);
    make_dirs(dir, {"20250101-120000", "20250102-090000"});
    dir.write("sessions/20250102-090000/session.json", "{\n  \"exit_code\": 4,\n  \"ended_by_launcher\": false\n}\n");
    // The log lies beside session.json and supplies the detail, just as in a direct describe_exit
    // call with code 4.
    dir.write("sessions/20250102-090000/game.log", "[ 3.0] FAULT somewhere\n");
    const LastExit last = restore_last_exit(dir / "sessions");
    EXPECT_TRUE(last.shown);
    EXPECT_FALSE(last.normal);
    EXPECT_EQ(last.headline, "The game crashed.");
    EXPECT_EQ(last.detail, "FAULT somewhere");
    EXPECT_EQ(last.session_dir, dir / "sessions" / "20250102-090000");
    // Differs from exit_when: no clock time is given, only that the exit belongs to an earlier
    // launcher run.
    EXPECT_EQ(last.when, "in an earlier launcher session (exit code 4)");

    dir.write("sessions/20250102-090000/session.json",
              "{\n  \"exit_code\": 3758096385,\n  \"ended_by_launcher\": true\n}\n");
    // The log with its FAULT line is still there, but the stored flag outranks it. The code also
    // has to be read as unsigned, since 3758096385 does not fit a signed 32-bit number.
    EXPECT_EQ(restore_last_exit(dir / "sessions").headline, "You ended the game session.");

    // A newer session still in the running form: nothing is restored.
    make_dirs(dir, {"20250103-090000"});
    dir.write("sessions/20250103-090000/session.json", "{\n  \"status\": \"running\"\n}\n");
    // The finished session before it is not used instead: only the newest folder is looked at, so
    // an old exit never appears as the latest one.
    EXPECT_FALSE(restore_last_exit(dir / "sessions").shown);
}

class RuntimeInfoQuery : public ::testing::Test {
protected:
    // A null value deletes the variable. This also runs after a failed ASSERT, so a fake left in
    // hold-output mode cannot affect the tests that follow.
    void TearDown() override {
        SetEnvironmentVariableW(L"FAKE_RUNTIME_VERSION", nullptr);
        SetEnvironmentVariableW(L"FAKE_RUNTIME", nullptr);
    }
    // Tells the fake runtime what to print, then queries it. The variable must be set before the
    // query starts the program, because a process gets its environment at creation.
    RuntimeInfo query_with(const wchar_t* version) {
        SetEnvironmentVariableW(L"FAKE_RUNTIME_VERSION", version);
        return query_runtime_info(FAKE_RUNTIME_EXE);
    }
};

TEST_F(RuntimeInfoQuery, VersionOutputAndDigest) {
    std::ifstream in(FAKE_RUNTIME_EXE, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file would give an empty string, and the digest of nothing would then be
    // compared below.
    ASSERT_FALSE(bytes.empty());
    const std::string digest = sha256_hex(bytes.data(), bytes.size());

    const RuntimeInfo one = query_with(L"OrvandTundra runtime 0.5.4\\r\\n");
    EXPECT_EQ(one.version, "OrvandTundra runtime 0.5.4");
    EXPECT_EQ(one.sha256, digest);
    // The system folder of this Wine prefix has its own vulkan-1.dll.
    EXPECT_TRUE(one.vulkan_loader);

    // The backslashes reach the fake as plain characters, and it prints real line ends for them.
    // Only the line ends at the end of the output are removed; the one between the lines stays.
    EXPECT_EQ(query_with(L"line one\\r\\nline two\\n\\n").version, "line one\r\nline two");
    // Output made of line ends alone is empty after trimming and counts as no version.
    EXPECT_EQ(query_with(L"\\r\\n\\n").version, "(not found)");
    // Long enough to show that a version of 700 characters comes back whole.
    const std::wstring long_line(700, L'v');
    EXPECT_EQ(query_with(long_line.c_str()).version, std::string(700, 'v'));
}

TEST_F(RuntimeInfoQuery, ARuntimeThatKeepsItsOutputOpenIsEnded) {
    SetEnvironmentVariableW(L"FAKE_RUNTIME", L"hold-output");
    // Runs on its own thread so that the wait can be timed. The destructor of a future from
    // std::async waits for its task, so even a failed check below returns only once the query has
    // finished.
    std::future<RuntimeInfo> query = std::async(std::launch::async, [] { return query_runtime_info(FAKE_RUNTIME_EXE); });
    // Far beyond the query's own limit; without one it waits for the fake's minute.
    ASSERT_EQ(query.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    const RuntimeInfo info = query.get();
    EXPECT_EQ(info.version, "(not found)");
    // The digest comes from the program file and not from its output, so it is present even though
    // the version is not: 32 bytes as 64 hex digits.
    EXPECT_EQ(info.sha256.size(), 64u);
}

TEST(RuntimeInfoFile, MissingProgramAndNonProgramFile) {
    ScratchDir dir;
    // Neither the program nor its folder exists. Both fields then carry their own form of
    // "nothing": a fixed text for the version, an empty string for the digest.
    const RuntimeInfo missing = query_runtime_info(dir / "runtime" / "orvand-runtime.exe");
    EXPECT_EQ(missing.version, "(not found)");
    EXPECT_EQ(missing.sha256, "");

    dir.write("runtime/orvand-runtime.exe", "abc");
    const RuntimeInfo text = query_runtime_info(dir / "runtime" / "orvand-runtime.exe");
    EXPECT_EQ(text.version, "(not found)");
    // The SHA-256 of the three bytes "abc". A file that cannot be run is still hashed, so the
    // digest does not depend on a successful start.
    EXPECT_EQ(text.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A folder in the program's place: nothing to run and nothing to hash.
    fs::create_directories(dir / "folder" / "orvand-runtime.exe");
    const RuntimeInfo folder = query_runtime_info(dir / "folder" / "orvand-runtime.exe");
    EXPECT_EQ(folder.version, "(not found)");
    EXPECT_EQ(folder.sha256, "");
}

} // namespace
} // namespace tundra::launcher
