#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tundra::launcher {

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The launcher's choices, kept in launcher.ini. A plain value: the UI thread
// owns the one in use and workers get copies. Loading and the sanitisers keep
// every field within the bounds that load_settings accepts.
struct Settings {
    std::string game_folder;
    WindowSize window{1280, 720}; // 640..7680 x 360..4320
    bool sound = true;
    int volume = 100; // percent
    bool keyboard = true;
    std::string confirm_button = "cross"; // or "circle"
    std::string player_name = "Player";   // 1 to 16 bytes, no control bytes
    bool online = false;
    bool upnp = true;
    std::string lobby_peers; // at most 8 peers, joined by ", "
    int frame_rate = 30;     // or 60
    bool fullscreen = false;
    bool widescreen = false;
    bool match_refresh = true;
    bool fsr = true;
};

// Reads launcher.ini tolerantly: a missing file gives the defaults, and each
// rejected value keeps the earlier one and appends "settings: ignored invalid
// value for <key>" to `warnings` (optional). Later lines win.
Settings load_settings(const std::filesystem::path& file, std::vector<std::string>* warnings);

// Writes the whole file (sixteen LF lines) through write_file_atomic, whose
// std::runtime_error it lets through.
void save_settings(const std::filesystem::path& file, const Settings& s);

// The sizes the Settings page offers, smallest first.
const std::vector<WindowSize>& window_sizes();

// Control bytes dropped, cut to 16 bytes without a broken UTF-8 sequence at
// the end, blanks trimmed; "Player" when nothing is left.
std::string sanitize_player_name(const std::string& name);

// The first eight entries between "," and ";" that online::decode_peer accepts,
// spelled as typed without the white space around them, joined by ", ".
std::string sanitize_lobby_peers(const std::string& peers);

// One-line JSON object of the settings a report may show (no folder, name,
// UPnP switch or peers).
std::string diagnostic_settings_json(const Settings& s);

// First run only: takes the window size from an earlier version's
// config\settings.ini under the data folder when it is one of window_sizes(),
// and logs it. True when the size was taken.
bool import_earlier_window_size(const std::filesystem::path& data_dir, Settings& s);

} // namespace tundra::launcher
