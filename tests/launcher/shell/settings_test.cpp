// launcher.ini: loading, the two sanitisers, saving, the report's JSON line and
// the import of an earlier version's window size.
#include "launcher/shell/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/launcher_core.h"
#include "tests/launcher/support/temp_dir.h"

namespace {

using namespace tundra::launcher;
namespace fs = std::filesystem;

using launcher_test::TempDir;

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every field, printable, so that a failing case shows the whole record.
std::string describe(const Settings& s) {
    std::ostringstream out;
    out << "game_folder=[" << s.game_folder << "] window=" << s.window.width << "x" << s.window.height
        << " sound=" << s.sound << " volume=" << s.volume << " keyboard=" << s.keyboard << " confirm_button=["
        << s.confirm_button << "] player_name=[" << s.player_name << "] online=" << s.online << " upnp=" << s.upnp
        << " lobby_peers=[" << s.lobby_peers << "] frame_rate=" << s.frame_rate << " fullscreen=" << s.fullscreen
        << " widescreen=" << s.widescreen << " match_refresh=" << s.match_refresh << " fsr=" << s.fsr;
    return out.str();
}

std::string ignored(const std::string& key) { return "settings: ignored invalid value for " + key; }

TEST(ValueParsers, IntegersAndFlags) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } ints[] = {{"0", true, 0},     {"100", true, 100}, {"007", true, 7},      {"-1", false, 0},
                {"+5", false, 0},   {" 5", false, 0},   {"1e3", false, 0},     {"", false, 0},
                {"101", false, 0},  {"0x10", false, 0}, {"1234567890", false, 0}};
    for (const auto& c : ints) {
        int out = -7;
        EXPECT_EQ(parse_int(c.text, 0, 100, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -7) << c.text;
    }
    int wide = 0;
    EXPECT_TRUE(parse_int("0640", 0, 999999999, wide));
    EXPECT_EQ(wide, 640);
    EXPECT_TRUE(parse_int("999999999", 0, 999999999, wide));
    EXPECT_EQ(wide, 999999999);

    const struct {
        const char* text;
        bool ok;
        bool value;
    } flags[] = {{"1", true, true},    {"true", true, true}, {"0", true, false}, {"false", true, false},
                 {"TRUE", false, false}, {"yes", false, false}, {" 1", false, false}, {"", false, false}};
    for (const auto& c : flags) {
        for (const bool start : {false, true}) {
            bool out = start;
            EXPECT_EQ(parse_bool(c.text, out), c.ok) << c.text;
            EXPECT_EQ(out, c.ok ? c.value : start) << c.text;
        }
    }
}

TEST(JsonEscape, Bytes) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"C:\\Users\\x", "C:\\\\Users\\\\x"},
        {std::string("\x01", 1), "\\u0001"},
        {"\x1b", "\\u001b"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"\x7f", "\x7f"},                                 // DEL passes
        {"gr\xc3\xbc\xc3\x9f \xe2\x9c\x93", "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93"}, // UTF-8 passes
        {std::string("a\0b", 3), "a\\u0000b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_escape(c.text), c.escaped) << c.text;
}

TEST(LoadSettings, FileTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Settings&)> change; // applied to the defaults
        std::vector<std::string> warnings;
    };
    const auto none = [](Settings&) {};
    const Case cases[] = {
        {"empty", "", none, {}},
        {"comment only", "# OrvandTundra launcher settings (written by the launcher; UTF-8)\n", none, {}},
        {"offered window", "window=1920x1080\n", [](Settings& s) { s.window = {1920, 1080}; }, {}},
        {"other window in bounds", "window=1000x500", [](Settings& s) { s.window = {1000, 500}; }, {}},
        {"window bounds", "window=640x360\nwindow=7680x4320\n", [](Settings& s) { s.window = {7680, 4320}; }, {}},
        {"bad windows", "window=1920X1080\nwindow=1920x\nwindow=639x480\nwindow=800x4321\nwindow= x720\n", none,
         {ignored("window"), ignored("window"), ignored("window"), ignored("window"), ignored("window")}},
        {"volume 0", "volume=0", [](Settings& s) { s.volume = 0; }, {}},
        {"volume 100 after 50", "volume=50\nvolume=100", none, {}},
        {"bad volumes", "volume=101\nvolume=-1\nvolume=+5\n", none,
         {ignored("volume"), ignored("volume"), ignored("volume")}},
        {"later valid volume wins", "volume=40\nvolume=60\n", [](Settings& s) { s.volume = 60; }, {}},
        {"later invalid volume warns", "volume=40\nvolume=abc\n", [](Settings& s) { s.volume = 40; },
         {ignored("volume")}},
        {"frame rates", "frame_rate=60\nframe_rate=45\n", [](Settings& s) { s.frame_rate = 60; },
         {ignored("frame_rate")}},
        {"confirm button case matters", "confirm_button=circle\nconfirm_button=Circle\n",
         [](Settings& s) { s.confirm_button = "circle"; }, {ignored("confirm_button")}},
        {"blanks around key and value", "  sound = 0  \n", [](Settings& s) { s.sound = false; }, {}},
        {"flag words", "sound=no\nkeyboard=TRUE\n", none, {ignored("sound"), ignored("keyboard")}},
        {"every flag",
         "sound=false\nkeyboard=0\nonline=true\nupnp=0\nfullscreen=1\nwidescreen=true\nmatch_refresh=false\nfsr=0\n",
         [](Settings& s) {
             s.sound = s.keyboard = s.upnp = s.match_refresh = s.fsr = false;
             s.online = s.fullscreen = s.widescreen = true;
         },
         {}},
        {"CR LF line ends", "sound=0\r\nvolume=55\r\nplayer_name=Ann\r\n",
         [](Settings& s) {
             s.sound = false;
             s.volume = 55;
             s.player_name = "Ann";
         },
         {}},
        {"silent lines", "unknown=1\n=5\n  = 7\njust text\n; volume=1\n# volume=2\nVolume=3\n\n   \n", none, {}},
        {"value holding =", "game_folder=C:\\Games\\a=b\n", [](Settings& s) { s.game_folder = "C:\\Games\\a=b"; }, {}},
        {"names and peers cleaned",
         "player_name=\nlobby_peers=10.0.0.2;junk,, 10.0.0.3:5000\n",
         [](Settings& s) { s.lobby_peers = "10.0.0.2, 10.0.0.3:5000"; }, {}},
        {"folder FF FE", "game_folder=C:\\ok\ngame_folder=C:\\\xFF\xFE\n", [](Settings& s) { s.game_folder = "C:\\ok"; },
         {ignored("game_folder")}},
        {"folder with a lone continuation byte", "game_folder=C:\\ok\ngame_folder=C:\\a\x80z\n",
         [](Settings& s) { s.game_folder = "C:\\ok"; }, {ignored("game_folder")}},
        {"folder cut inside a sequence", "game_folder=C:\\ok\ngame_folder=C:\\caf\xC3\n",
         [](Settings& s) { s.game_folder = "C:\\ok"; }, {ignored("game_folder")}},
        {"folder not ASCII", "game_folder=D:\\Spiele\\Caf\xC3\xA9 \xE6\xB8\xB8\xE6\x88\xB2 \xF0\x9F\x8E\xAE\n",
         [](Settings& s) { s.game_folder = "D:\\Spiele\\Caf\xC3\xA9 \xE6\xB8\xB8\xE6\x88\xB2 \xF0\x9F\x8E\xAE"; }, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write(dir.path() / "launcher.ini", c.text);
        std::vector<std::string> warnings{"earlier"};
        const Settings loaded = load_settings(dir.path() / "launcher.ini", &warnings);
        Settings expected;
        c.change(expected);
        EXPECT_EQ(describe(loaded), describe(expected)) << c.name;
        std::vector<std::string> expected_warnings{"earlier"};
        expected_warnings.insert(expected_warnings.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(warnings, expected_warnings) << c.name;
        // The warnings are optional.
        EXPECT_EQ(describe(load_settings(dir.path() / "launcher.ini", nullptr)), describe(expected)) << c.name;
    }
}

TEST(LoadSettings, MissingFileGivesTheDefaults) {
    TempDir dir;
    std::vector<std::string> warnings;
    EXPECT_EQ(describe(load_settings(dir.path() / "launcher.ini", &warnings)), describe(Settings{}));
    EXPECT_TRUE(warnings.empty());
}

TEST(SanitizePlayerName, Table) {
    const std::string letters20 = "ABCDEFGHIJKLMNOPQRST";
    const std::string letters15 = letters20.substr(0, 15);
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"", "Player"},
        {"   ", "Player"},
        {"\x01\x1F\x7F", "Player"},
        {letters20, letters20.substr(0, 16)},
        {letters15 + "\xC3\xA9", letters15},                   // two-byte character cut after its lead byte
        {letters15.substr(0, 14) + "\xC3\xA9", letters15.substr(0, 14) + "\xC3\xA9"},
        {letters15 + euro, letters15},                          // cut after one byte
        {letters15.substr(0, 14) + euro, letters15.substr(0, 14)}, // cut after two bytes
        {letters15.substr(0, 13) + euro, letters15.substr(0, 13) + euro},
        {"   " + letters20, letters20.substr(0, 13)},           // leading blanks count, then go
        {"A\tB\nC\rD\x7F" "E", "ABCDE"},                         // control bytes dropped, not counted
        {"\x80\x80", "Player"},                                  // continuation bytes without a lead
        {" Ann \xF0\x9F\x8E\xAE ", "Ann \xF0\x9F\x8E\xAE"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_player_name(c.name), c.expected) << c.name;
}

TEST(SanitizeLobbyPeers, Table) {
    std::string nine;
    std::string eight;
    for (int i = 1; i <= 9; ++i) {
        const std::string peer = "10.0.0." + std::to_string(i);
        nine += (i > 1 ? ";" : "") + peer;
        if (i <= 8) eight += (i > 1 ? ", " : "") + peer;
    }
    const struct {
        std::string peers;
        std::string expected;
    } cases[] = {
        {"", ""},
        {",;,", ""},
        {"10.0.0.2;junk,, 10.0.0.3:5000\n", "10.0.0.2, 10.0.0.3:5000"},
        {nine, eight},
        {"10.0.0.2 10.0.0.3", ""},                       // blanks do not separate: one piece, refused
        {" 60n00-gne8z1 ;\t192.168.1.10:3658\t", "60n00-gne8z1, 192.168.1.10:3658"}, // spelled as written
        {"10.0.0.1:0,10.0.0.256,60N00-GNE8Z2", ""},
        {"10.0.0.\n2,10.0.0.3", "10.0.0.3"},             // a line break inside would split the file's line
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_lobby_peers(c.peers), c.expected) << c.peers;
}

TEST(WindowSizes, OfferedList) {
    const std::vector<WindowSize> expected{{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    EXPECT_EQ(window_sizes(), expected);
    EXPECT_EQ(&window_sizes(), &window_sizes());
}

Settings changed_settings() {
    Settings s;
    s.game_folder = "E:\\PS4\\CUSA04826 \xC3\xA9";
    s.window = {2560, 1440};
    s.sound = false;
    s.volume = 7;
    s.keyboard = false;
    s.confirm_button = "circle";
    s.player_name = "Zo\xC3\xAB";
    s.online = true;
    s.upnp = false;
    s.lobby_peers = "60N00-GNE8Z1, 10.0.0.3:5000";
    s.frame_rate = 60;
    s.fullscreen = true;
    s.widescreen = true;
    s.match_refresh = false;
    s.fsr = false;
    return s;
}

TEST(SaveSettings, WritesTheFileByteForByte) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher.ini";
    save_settings(file, Settings{});
    EXPECT_EQ(read_text(file, 1 << 20, false),
              "# OrvandTundra launcher settings (written by the launcher; UTF-8)\n"
              "game_folder=\nwindow=1280x720\nsound=1\nvolume=100\nkeyboard=1\nconfirm_button=cross\n"
              "player_name=Player\nonline=0\nupnp=1\nlobby_peers=\nframe_rate=30\nfullscreen=0\nwidescreen=0\n"
              "match_refresh=1\nfsr=1\n");
    save_settings(file, changed_settings());
    EXPECT_EQ(read_text(file, 1 << 20, false),
              "# OrvandTundra launcher settings (written by the launcher; UTF-8)\n"
              "game_folder=E:\\PS4\\CUSA04826 \xC3\xA9\nwindow=2560x1440\nsound=0\nvolume=7\nkeyboard=0\n"
              "confirm_button=circle\nplayer_name=Zo\xC3\xAB\nonline=1\nupnp=0\n"
              "lobby_peers=60N00-GNE8Z1, 10.0.0.3:5000\nframe_rate=60\nfullscreen=1\nwidescreen=1\n"
              "match_refresh=0\nfsr=0\n");
    EXPECT_FALSE(fs::exists(dir.path() / "launcher.ini.tmp"));
}

TEST(SaveSettings, RoundTripsEveryField) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher.ini";
    const Settings original = changed_settings();
    save_settings(file, original);
    std::vector<std::string> warnings;
    EXPECT_EQ(describe(load_settings(file, &warnings)), describe(original));
    EXPECT_TRUE(warnings.empty());

    // Texts set in memory without cleaning come back cleaned; a folder's outer
    // blanks and tabs come back trimmed.
    Settings raw = original;
    raw.game_folder = " \tE:\\Games \t";
    raw.player_name = "\x01  A very long player name";
    raw.lobby_peers = "junk;10.0.0.9 ,60N00-GNE8Z1";
    save_settings(file, raw);
    Settings expected = original;
    expected.game_folder = "E:\\Games";
    expected.player_name = "A very long pl";
    expected.lobby_peers = "10.0.0.9, 60N00-GNE8Z1";
    EXPECT_EQ(describe(load_settings(file, &warnings)), describe(expected));
    EXPECT_TRUE(warnings.empty());
}

TEST(SaveSettings, FailedReplaceKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir.path() / "launcher.ini";
    save_settings(file, Settings{});
    const std::string before = read_text(file, 1 << 20, false);
    // Open without delete sharing: the file cannot be replaced meanwhile.
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        save_settings(file, changed_settings());
        ADD_FAILURE() << "the save reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot replace " + u8(file));
    }
    CloseHandle(held);
    EXPECT_EQ(read_text(file, 1 << 20, false), before);
    EXPECT_FALSE(fs::exists(dir.path() / "launcher.ini.tmp"));
}

TEST(DiagnosticSettingsJson, GoldenLines) {
    EXPECT_EQ(diagnostic_settings_json(Settings{}),
              "{\"window\": \"1280x720\", \"sound\": true, \"volume\": 100, \"keyboard\": true, "
              "\"confirm_button\": \"cross\", \"online\": false, \"frame_rate\": 30, \"fullscreen\": false, "
              "\"match_refresh\": true, \"fsr\": true, \"widescreen\": false}");
    EXPECT_EQ(diagnostic_settings_json(changed_settings()),
              "{\"window\": \"2560x1440\", \"sound\": false, \"volume\": 7, \"keyboard\": false, "
              "\"confirm_button\": \"circle\", \"online\": true, \"frame_rate\": 60, \"fullscreen\": true, "
              "\"match_refresh\": false, \"fsr\": false, \"widescreen\": true}");
    Settings odd;
    odd.confirm_button = "Circle";
    EXPECT_NE(diagnostic_settings_json(odd).find("\"confirm_button\": \"cross\""), std::string::npos);
}

TEST(ImportEarlierWindowSize, FirstRunImport) {
    const struct {
        const char* name;
        const char* text; // nullptr: no file
        bool taken;
        WindowSize window;
    } cases[] = {
        {"offered size", "[video]\r\nwidth=1920\r\nheight=1080\r\n", true, {1920, 1080}},
        {"last line wins", "width=800\nheight=600\nwidth=3840\nheight=2160abc\n", true, {3840, 2160}},
        {"size not offered", "width=1000\nheight=700\n", false, {1280, 720}},
        {"no number", "width=\nheight=x\n", false, {1280, 720}},
        {"indented lines do not count", " width=1920\n height=1080\n", false, {1280, 720}},
        {"missing file", nullptr, false, {1280, 720}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        set_log_folder(dir.path() / "logs");
        if (c.text) write(dir.path() / "config" / "settings.ini", c.text);
        Settings s;
        EXPECT_EQ(import_earlier_window_size(dir.path(), s), c.taken) << c.name;
        EXPECT_EQ(s.window, c.window) << c.name;
        const std::string log = read_text(dir.path() / "logs" / "launcher.log", 1 << 20, false);
        const std::string line = "Z first run: window size imported from 0.2.2 settings\n";
        if (c.taken) {
            ASSERT_GE(log.size(), line.size()) << c.name;
            EXPECT_EQ(log.substr(log.size() - line.size()), line) << c.name;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name;
        } else {
            EXPECT_EQ(log, "") << c.name;
        }
        if (c.text) {
            EXPECT_EQ(read_text(dir.path() / "config" / "settings.ini", 1 << 20, false), c.text) << c.name;
        }
        set_log_folder({});
    }
}

} // namespace
