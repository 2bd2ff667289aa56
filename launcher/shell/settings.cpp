/*
 * Turns launcher.ini into a Settings value and back, and holds the fields to their bounds on the
 * way. Loading goes line by line: load_settings splits and trims, apply_setting finds the field
 * for a key and parses the value, and a rejected value costs no more than a warning. Saving passes
 * the player name and the peer list through the same sanitisers as loading, so both directions
 * agree on what those two may hold. A separate JSON form serves reports, and a first-run import
 * takes over an older window size.
 */
#include "launcher/shell/settings.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "launcher/launcher_core.h"
#include "launcher/saves/online.h"

namespace tundra::launcher {
namespace {

// launcher.ini is a few hundred bytes; the limit only bounds a damaged file.
constexpr std::uint64_t kSettingsReadLimit = 1048576;
constexpr std::uint64_t kEarlierSettingsReadLimit = 65536;
// Counted in bytes of UTF-8, not in characters: sixteen ASCII letters fit, but only four
// characters of four bytes each.
constexpr std::size_t kPlayerNameBytes = 16;

// The eight flags, in file order.
constexpr std::pair<const char*, bool Settings::*> kFlags[] = {
    {"sound", &Settings::sound},           {"keyboard", &Settings::keyboard},
    {"online", &Settings::online},         {"upnp", &Settings::upnp},
    {"fullscreen", &Settings::fullscreen}, {"widescreen", &Settings::widescreen},
    {"match_refresh", &Settings::match_refresh}, {"fsr", &Settings::fsr},
};

// The part after the last line feed counts as a line even when it is empty, so the result has at
// least one element. A carriage return stays at the end of its line and is left to the callers.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos, and end - start is then at least the length of the rest,
        // so substr takes all that remains.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

bool parse_window(const std::string& value, WindowSize& out) {
    const std::size_t x = value.find('x');
    if (x == std::string::npos) return false;
    // Parsed into a local first: "1920x100" has a good width but a height below 360, and must
    // leave out as it was.
    WindowSize size;
    if (!parse_int(value.substr(0, x), 640, 7680, size.width) ||
        !parse_int(value.substr(x + 1), 360, 4320, size.height)) {
        return false;
    }
    out = size;
    return true;
}

// Only rejected leads to a warning in load_settings; a key that is not known here is passed over
// silently.
enum class Applied { taken, rejected, unknown_key };

Applied taken_if(bool ok) { return ok ? Applied::taken : Applied::rejected; }

// Sets the one field that key names. Keys and the confirm button's values are compared exactly, so
// a different letter case does not match.
Applied apply_setting(Settings& s, const std::string& key, const std::string& value) {
    for (const auto& [name, flag] : kFlags) {
        if (key == name) return taken_if(parse_bool(value, s.*flag));
    }
    if (key == "game_folder") {
        // The folder becomes a path at every start; text that is not UTF-8
        // would fail there each time.
        try {
            from_u8(value);
        } catch (const std::exception&) {
            return Applied::rejected;
        }
        s.game_folder = value;
        return Applied::taken;
    }
    if (key == "window") return taken_if(parse_window(value, s.window));
    if (key == "volume") return taken_if(parse_int(value, 0, 100, s.volume));
    if (key == "confirm_button") {
        if (value != "cross" && value != "circle") return Applied::rejected;
        s.confirm_button = value;
        return Applied::taken;
    }
    if (key == "player_name") {
        // Name and peers are cleaned rather than rejected: an unusable name becomes "Player", and
        // unusable peers drop out of the list.
        s.player_name = sanitize_player_name(value);
        return Applied::taken;
    }
    if (key == "lobby_peers") {
        s.lobby_peers = sanitize_lobby_peers(value);
        return Applied::taken;
    }
    if (key == "frame_rate") {
        int rate = 0;
        // The range alone would let 45 through, so the two permitted rates are tested as well.
        if (!parse_int(value, 30, 60, rate) || (rate != 30 && rate != 60)) return Applied::rejected;
        s.frame_rate = rate;
        return Applied::taken;
    }
    return Applied::unknown_key;
}

std::string window_text(const WindowSize& w) { return std::to_string(w.width) + "x" + std::to_string(w.height); }
const char* flag_text(bool on) { return on ? "1" : "0"; }
const char* json_bool(bool on) { return on ? "true" : "false"; }

// The leading decimal digits of text, 0 when there are none; saturates instead
// of overflowing.
int leading_number(const std::string& text) {
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value is at most 10000009 before the cap applies and a long
        // run of digits cannot overflow.
        if (value > 1000000) return 1000000;
    }
    return static_cast<int>(value);
}

} // namespace

Settings load_settings(const std::filesystem::path& file, std::vector<std::string>* warnings) {
    Settings s;
    for (const std::string& raw : split_lines(read_text(file, kSettingsReadLimit, false))) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // Split at the first "=" only, so a folder such as E:\a=b keeps its own equals sign in the
        // value.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        if (apply_setting(s, key, trim(line.substr(eq + 1))) == Applied::rejected && warnings) {
            warnings->push_back("settings: ignored invalid value for " + key);
        }
    }
    return s;
}

void save_settings(const std::filesystem::path& file, const Settings& s) {
    // The leading "#" makes load_settings skip this line as a comment.
    std::string text = "# OrvandTundra launcher settings (written by the launcher; UTF-8)\n";
    const auto add = [&](const char* key, const std::string& value) {
        text += key;
        text += "=";
        text += value;
        text += "\n";
    };
    add("game_folder", s.game_folder);
    add("window", window_text(s.window));
    add("sound", flag_text(s.sound));
    add("volume", std::to_string(s.volume));
    add("keyboard", flag_text(s.keyboard));
    add("confirm_button", s.confirm_button);
    // Cleaned again here because Settings is a plain struct whose fields can be set without
    // passing through load_settings.
    add("player_name", sanitize_player_name(s.player_name));
    add("online", flag_text(s.online));
    add("upnp", flag_text(s.upnp));
    add("lobby_peers", sanitize_lobby_peers(s.lobby_peers));
    add("frame_rate", std::to_string(s.frame_rate));
    add("fullscreen", flag_text(s.fullscreen));
    add("widescreen", flag_text(s.widescreen));
    add("match_refresh", flag_text(s.match_refresh));
    add("fsr", flag_text(s.fsr));
    write_file_atomic(file, text);
}

const std::vector<WindowSize>& window_sizes() {
    static const std::vector<WindowSize> sizes{
        {1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    return sizes;
}

std::string sanitize_player_name(const std::string& name) {
    std::string kept;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        // Tested after the control bytes are skipped, so they do not use up any of the sixteen
        // bytes.
        if (kept.size() == kPlayerNameBytes) break;
        kept += c;
    }
    kept = trim(kept);
    // The cut may have split a UTF-8 sequence: drop a sequence that is shorter
    // than its lead byte announces, and a lone lead byte at the end.
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // Steps back from the end to the lead byte and compares the bytes present with the length it
    // announces. With 14 ASCII letters and a three-byte character, the cut leaves 16 bytes: lead
    // is 14, announced is 3, only 2 are there, so the name shrinks to 14. Continuation bytes with
    // no lead before them clear the name.
    while (!kept.empty() && continuation(kept.back())) {
        std::size_t lead = kept.size() - 1;
        while (lead > 0 && continuation(kept[lead])) --lead;
        if (continuation(kept[lead])) {
            kept.clear();
            break;
        }
        const auto byte = static_cast<unsigned char>(kept[lead]);
        const std::size_t announced = byte > 0xEF ? 4 : byte > 0xDF ? 3 : byte >= 0xC0 ? 2 : 1;
        if (kept.size() - lead >= announced) break;
        kept.resize(lead);
    }
    // The loop above looks only at names that end in a continuation byte. With 15 letters and a
    // two-byte character the cut leaves just the lead byte, which goes here.
    if (!kept.empty() && static_cast<unsigned char>(kept.back()) >= 0xC0) kept.pop_back();
    return kept.empty() ? "Player" : kept;
}

std::string sanitize_lobby_peers(const std::string& peers) {
    std::string result;
    int kept = 0;
    std::size_t start = 0;
    // When the last entry has been read, start becomes peers.size() + 1 and the loop ends.
    // Cleaning a finished list again splits it at the same commas.
    while (start <= peers.size() && kept < ::online::kMaxLobbyPeers) {
        std::size_t end = peers.find_first_of(",;", start);
        if (end == std::string::npos) end = peers.size();
        const std::string piece = ::online::trim(peers.substr(start, end - start));
        start = end + 1;
        // A line break inside an entry would split its line in launcher.ini.
        bool control = false;
        for (const char c : piece) control = control || static_cast<unsigned char>(c) < 0x20;
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        // Skipped entries do not raise kept, so a bad entry takes no place from a good one further
        // on.
        if (piece.empty() || control || !::online::decode_peer(piece, &ip, &port)) continue;
        if (!result.empty()) result += ", ";
        result += piece;
        ++kept;
    }
    return result;
}

std::string diagnostic_settings_json(const Settings& s) {
    std::string json;
    const auto add = [&](const char* name, const std::string& value) {
        // Values arrive as finished JSON, with their quotes where needed; the first call opens the
        // object and later ones add the comma.
        json += json.empty() ? "{\"" : ", \"";
        json += name;
        json += "\": ";
        json += value;
    };
    add("window", "\"" + window_text(s.window) + "\"");
    add("sound", json_bool(s.sound));
    add("volume", std::to_string(s.volume));
    add("keyboard", json_bool(s.keyboard));
    // Writes one of two fixed words instead of the field itself, so no text here needs JSON
    // escaping.
    add("confirm_button", s.confirm_button == "circle" ? "\"circle\"" : "\"cross\"");
    add("online", json_bool(s.online));
    add("frame_rate", std::to_string(s.frame_rate));
    add("fullscreen", json_bool(s.fullscreen));
    add("match_refresh", json_bool(s.match_refresh));
    add("fsr", json_bool(s.fsr));
    add("widescreen", json_bool(s.widescreen));
    return json + "}";
}

bool import_earlier_window_size(const std::filesystem::path& data_dir, Settings& s) {
    // Starts at 0 x 0, which is not an offered size, so a missing file or a missing width or
    // height ends in false with s unchanged.
    WindowSize size;
    const std::string text = read_text(data_dir / "config" / "settings.ini", kEarlierSettingsReadLimit, true);
    for (const std::string& line : split_lines(text)) {
        // leading_number stops at a carriage return, so a line of a CRLF file, "width=1280" plus
        // the return, still gives 1280.
        if (line.rfind("width=", 0) == 0) size.width = leading_number(line.substr(6));
        if (line.rfind("height=", 0) == 0) size.height = leading_number(line.substr(7));
    }
    for (const WindowSize& offered : window_sizes()) {
        if (offered == size) {
            s.window = size;
            log_line("first run: window size imported from 0.2.2 settings");
            return true;
        }
    }
    return false;
}

} // namespace tundra::launcher
