/*
 * Covers a play session's text and folders: the runtime's command line and environment, the JSON
 * record, and the reading of a finished session's exit code and log. The folder functions share
 * one listing, sorted oldest first, so the newest session is its last entry and pruning starts at
 * its front. describe_exit turns an exit code and log lines into player text. session_json writes
 * a member layout that restore_last_exit searches as plain text in the newest folder, so the two
 * must change together. No state is kept between calls; the folders on disk are the only memory.
 */
#include "launcher/shell/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <tuple>
#include <vector>

#include <windows.h>

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLogTail = 4u << 20;
constexpr std::uint64_t kRecordTail = 65536;

// The first line holding `needle`, without the runtime's "[time] " prefix, trimmed.
std::string first_line_with(const std::string& text, const std::string& needle) {
    // Only the first match counts; no match gives an empty string, which callers read as "not in
    // the log".
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return {};
    // A match at 0 has no line before it, and at - 1 would wrap to the largest value and make
    // rfind search the whole text.
    const std::size_t lf_before = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const std::size_t begin = lf_before == std::string::npos ? 0 : lf_before + 1;
    const std::size_t lf_after = text.find('\n', at);
    std::string line = text.substr(begin, (lf_after == std::string::npos ? text.size() : lf_after) - begin);
    // "[12.5] FAULT at x" becomes "FAULT at x"; a line that opens with a bracket but has no "] "
    // stays whole.
    if (line.size() > 1 && line[0] == '[') {
        const std::size_t close = line.find("] ");
        if (close != std::string::npos) line.erase(0, close + 2);
    }
    return trim(std::move(line));
}

// Sort key of a session-form name: its stamp, then the number after it (none
// first), then the name itself, so that "-10" comes after "-2".
struct SessionFolder {
    std::string stamp;
    std::uint64_t suffix = 0;
    std::string name;
    fs::path path;

    bool operator<(const SessionFolder& o) const {
        return std::tie(stamp, suffix, name) < std::tie(o.stamp, o.suffix, o.name);
    }
};

// A missing or unreadable sessions folder gives an empty list; an error midway ends the listing
// and keeps what was found so far.
std::vector<SessionFolder> session_folders(const fs::path& sessions) {
    std::vector<SessionFolder> found;
    std::error_code ec;
    fs::directory_iterator it(sessions, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // is_directory of the entry follows links and asks when the listing did not tell.
        if (!it->is_directory(type_ec)) continue;
        std::string name;
        try {
            name = u8(it->path().filename());
        } catch (const std::exception&) {
            // A name that cannot be converted is passed over, so one odd folder does not stop the
            // others from being listed.
            continue;
        }
        if (!is_session_name(name)) continue;
        // is_session_name has made sure of at least 15 characters. "20250102-030405-10" gives the
        // stamp "20250102-030405" and, below, the suffix 10.
        SessionFolder f{name.substr(0, 15), 0, name, it->path()};
        if (name.size() > 16 && name[15] == '-') {
            std::uint64_t n = 0;
            bool digits = true;
            for (std::size_t i = 16; i < name.size() && digits; ++i) {
                // The limit on n is tested before multiplying, so n * 10 + 9 still fits in 64
                // bits.
                if (name[i] < '0' || name[i] > '9' || n > (UINT64_MAX - 9) / 10) digits = false;
                else n = n * 10 + static_cast<std::uint64_t>(name[i] - '0');
            }
            // A suffix that is no number, or too large for one, sorts after the numbered folders
            // of the same stamp.
            f.suffix = digits ? n : UINT64_MAX;
        } else if (name.size() > 15) {
            // Reached by a lone trailing "-" or by other text directly after the stamp.
            f.suffix = UINT64_MAX;
        }
        found.push_back(std::move(f));
    }
    // Callers rely on this order: latest_session takes the back, prune_sessions deletes from the
    // front.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// Quotes one argument by the rules Windows programs use to split a command line: backslashes are
// literal unless a run of them ends at a quote mark.
std::wstring quote_arg(const std::wstring& arg) {
    // Without blanks or quotes the text can go in bare, even with a trailing backslash. An empty
    // argument needs the quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;;) {
        std::size_t n = 0;
        while (i + n < arg.size() && arg[i + n] == L'\\') ++n;
        if (i + n == arg.size()) {
            out.append(2 * n, L'\\');
            break;
        }
        if (arg[i + n] == L'"') {
            // Doubled for the run itself, plus one more to escape the quote mark: two backslashes
            // before a quote become five.
            out.append(2 * n + 1, L'\\');
        } else {
            out.append(n, L'\\');
        }
        out += arg[i + n];
        i += n + 1;
    }
    out += L'"';
    return out;
}

std::wstring runtime_command_line(const RuntimePaths& paths, const Settings& s, const std::string& lobby_arg) {
    std::wstring c = quote_arg(paths.runtime_exe.wstring());
    const auto item = [&c](const std::wstring& text) { c += L' ' + text; };
    item(L"--boot " + quote_arg(paths.boot.wstring()));
    item(L"--game-root " + quote_arg(paths.game_root.wstring()));
    item(L"--user-dir " + quote_arg(paths.user_dir.wstring()));
    // These names are relative, so where the files land depends on the working directory the
    // process is started with.
    item(L"--log game.log --gpu-dir gpu --capture-dir captures --frame-stats");
    item(L"--window " + std::to_wstring(s.window.width) + L"x" + std::to_wstring(s.window.height));
    item(s.sound ? L"--volume " + std::to_wstring(s.volume) : std::wstring(L"--no-audio"));
    if (!s.keyboard) item(L"--no-keyboard");
    // Any other frame rate adds no option and leaves the choice to the runtime.
    if (s.frame_rate == 60) item(L"--frame-rate 60");
    item(L"--shader-cache " + quote_arg(paths.shader_cache.wstring()));
    if (s.fsr) item(L"--fsr");
    if (s.fullscreen) item(L"--fullscreen");
    // match_refresh has no effect while fullscreen is off, even if the setting is still stored as
    // on.
    if (s.fullscreen && s.match_refresh) item(L"--match-refresh");
    if (s.widescreen) item(L"--widescreen");
    // A lobby argument is dropped without notice when online play is off.
    if (s.online) {
        item(L"--online --trace-np --experiment online-probe");
        if (!lobby_arg.empty()) item(L"--lobby-peer " + W(lobby_arg));
    }
    return c;
}

// The block is a row of NUL-ended NAME=value entries closed by one more NUL. A null launcher_block
// yields just the two entries added here.
std::wstring runtime_environment(const wchar_t* launcher_block, const Settings& s) {
    std::wstring block;
    for (const wchar_t* entry = launcher_block; entry != nullptr && *entry != L'\0';) {
        const std::wstring text(entry);
        entry += text.size() + 1;
        std::wstring prefix = text.substr(0, 7);
        CharUpperBuffW(prefix.data(), static_cast<DWORD>(prefix.size()));
        // Inherited variables with these seven-character beginnings are left out, so the
        // launcher's own environment cannot steer the runtime or duplicate the entries added
        // below. Upper case is compared because Windows ignores case in variable names.
        if (prefix == L"ORVAND_" || prefix == L"OGPU_TR") continue;
        block += text;
        block += L'\0';
    }
    block += L"ORVAND_ENTER_BUTTON=" + W(s.confirm_button);
    block += L'\0';
    block += L"ORVAND_USER_NAME=" + W(sanitize_player_name(s.player_name));
    block += L'\0';
    // The extra NUL ends the block; without it a reader would run on past the last entry.
    block += L'\0';
    return block;
}

// Tests just the length, the first digit and the hyphen at index 8. Folders that pass can be
// deleted by prune_sessions, so loosening this widens what gets removed.
bool is_session_name(const std::string& name) {
    return name.size() > 14 && name[0] >= '0' && name[0] <= '9' && name[8] == '-';
}

// Newest by the stamp in the name, not by file times, so touching or copying a folder does not
// change the answer.
std::optional<fs::path> latest_session(const fs::path& sessions) {
    std::vector<SessionFolder> folders = session_folders(sessions);
    if (folders.empty()) return std::nullopt;
    return folders.back().path;
}

std::vector<fs::path> newest_sessions(const fs::path& sessions, std::size_t count) {
    const std::vector<SessionFolder> folders = session_folders(sessions);
    std::vector<fs::path> newest;
    // Five folders and a count of 3 start at index 2, and the result stays oldest first. The
    // comparison keeps the unsigned subtraction from wrapping when there are fewer folders than
    // asked for.
    for (std::size_t i = folders.size() > count ? folders.size() - count : 0; i < folders.size(); ++i)
        newest.push_back(folders[i].path);
    return newest;
}

void prune_sessions(const fs::path& sessions, std::uint64_t keep) {
    std::vector<SessionFolder> folders = session_folders(sessions);
    std::uint64_t left = folders.size();
    // left drops even when a removal fails, so a locked old folder does not cost a newer one its
    // place. With 12 folders and keep 10, indexes 0 and 1 are tried.
    for (std::size_t i = 0; left > keep && i < folders.size(); ++i, --left) {
        std::error_code ec;
        fs::remove_all(folders[i].path, ec);
    }
}

ExitInfo describe_exit(unsigned code, const fs::path& log, bool ended_by_launcher) {
    const std::string text = read_text(log, kLogTail, true);
    const auto line = [&text](const char* needle) { return first_line_with(text, needle); };
    const auto problem = [](std::string headline, std::string detail) {
        return ExitInfo{false, std::move(headline), std::move(detail)};
    };
    // Tested before the code, because a session ended by force says nothing about the game through
    // its exit code.
    if (ended_by_launcher) {
        return problem("You ended the game session.",
                       "The game was not responding to a normal close, so it was ended at your request. Unsaved "
                       "progress is lost.");
    }
    const bool guest_exit = !line("guest called _exit(").empty();
    // A logged guest exit counts as normal whatever the code is, so a game that returns 4 from its
    // own exit is not reported as a crash.
    if (code == 0 || guest_exit) {
        const bool closed = !line("game window closed by the player").empty();
        return {true, guest_exit && !closed ? "The game ended by itself." : "Game closed.", {}};
    }
    // Larger values do not come from the list below; Windows exception codes such as 0xC0000005
    // arrive here, hence the hexadecimal form.
    if (code > 8) {
        char headline[96];
        std::snprintf(headline, sizeof headline, "The game ended unexpectedly (exit code 0x%08X).", code);
        return problem(headline, "The session log may have more details.");
    }
    const auto or_else = [](std::string found, const char* fallback) {
        return found.empty() ? std::string(fallback) : found;
    };
    switch (code) {
    case 1:
        // Code 1 has two readings: with this line in the log the runtime had got as far as
        // logging, without it the options are taken as refused.
        if (!line("OrvandTundra runtime").empty()) {
            return problem("The game process was ended unexpectedly (exit code 1).",
                           "This happens when it is ended from outside, for example with Task Manager. If you did "
                           "not do that, please create a diagnostic report.");
        }
        return problem("The game runtime rejected its start options.",
                       "This is a launcher problem; please create a diagnostic report.");
    case 2: {
        std::string fatal = line("FATAL:");
        if (fatal.find("boot file") != std::string::npos || fatal.find("import-names") != std::string::npos) {
            fatal += " The prepared data seems damaged: use Troubleshooting > Delete prepared data, then press Play "
                     "again.";
        }
        return problem("The game could not start.", or_else(fatal, "The session log has the details."));
    }
    case 3: {
        const std::string import = line("UNIMPLEMENTED IMPORT");
        // The first bracket is the function's, since first_line_with has already cut the "[time] "
        // prefix.
        const std::size_t open = import.find('[');
        const std::size_t close = open == std::string::npos ? open : import.find(']', open);
        std::string detail = "The session log names the missing function.";
        // Empty brackets or a missing "]" keep the general sentence instead of naming nothing.
        if (close != std::string::npos && close > open + 1) {
            detail = "Missing function: " + import.substr(open + 1, close - open - 1) +
                     ". This was stopped safely; nothing was damaged.";
        }
        return problem("The game stopped: it asked for a console feature this version does not support yet.", detail);
    }
    case 4:
        return problem("The game crashed.",
                       or_else(line("FAULT"), "An unexpected error stopped the game. The session log has the details."));
    case 5:
        return problem("The game stopped because of a graphics error.",
                       or_else(line("GPU FATAL"), "The session log has the details."));
    case 6:
        return problem("Graphics could not start.",
                       "OrvandTundra needs a GPU with a Vulkan 1.3 driver. Update your graphics driver and try again.");
    case 7:
        return problem("The session ended at a test time limit.",
                       "This only happens in diagnostic runs; normal play has no time limit. Please report it with a "
                       "diagnostic report.");
    // Only 8 is left here: 0 and everything above 8 returned earlier.
    default: // 8
        return problem("The game stopped after detecting memory corruption (stack check).",
                       or_else(line("__stack_chk_fail"), "The session log has the details."));
    }
}

std::string session_json(const SessionRecord& r, const SessionEnd* end) {
    // The second of each pair is finished JSON, so text must pass through string() while numbers,
    // true/false and objects go in as they are.
    std::vector<std::pair<std::string, std::string>> members;
    const auto string = [](const std::string& text) { return "\"" + json_escape(text) + "\""; };
    members.emplace_back("launcher_version", string("0.5.4"));
    members.emplace_back("runtime_version", string(r.runtime_version));
    members.emplace_back("runtime_sha256", string(r.runtime_sha256));
    members.emplace_back("game", "{\"title_id\": " + string(r.title_id) + ", \"version\": " + string(r.version) +
                                     ", \"supported_build\": " + string(r.supported_build) + "}");
    // Inserted unescaped, so settings_json must itself be a valid JSON value.
    members.emplace_back("settings", r.settings_json);
    members.emplace_back("mode",
                         string("normal play: live input (controller/keyboard), no scripted input, no time limit, no "
                                "capture"));
    members.emplace_back("command_line", string(r.command_line));
    members.emplace_back("started_utc", string(r.started_utc));
    // A running record has no exit_code member, and restore_last_exit therefore returns an empty
    // result for it.
    if (end == nullptr) {
        members.emplace_back("status", string("running"));
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", end->code);
        std::string explanation;
        if (end->info != nullptr) {
            explanation = end->info->headline;
            if (!end->info->detail.empty()) explanation += " " + end->info->detail;
        }
        members.emplace_back("ended_utc", string(end->ended_utc));
        members.emplace_back("duration_seconds", std::to_string(end->duration_seconds));
        members.emplace_back("exit_code", std::to_string(end->code));
        members.emplace_back("exit_code_hex", string(hex));
        members.emplace_back("ended_by_launcher", end->ended_by_launcher ? "true" : "false");
        // Without an ExitInfo the result is "problem", with an empty explanation.
        members.emplace_back("result", string(end->info != nullptr && end->info->normal ? "normal" : "problem"));
        members.emplace_back("explanation", string(explanation));
    }
    std::string text = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        text += "  \"" + members[i].first + "\": " + members[i].second + (i + 1 < members.size() ? ",\n" : "\n");
    }
    return text + "}\n";
}

// Needs the extended stamp: "2025-01-02T03:04:05Z" gives "03:04". A text shorter than 11
// characters makes substr throw.
std::string exit_when(const std::string& utc_stamp_extended, unsigned long code) {
    return "at " + utc_stamp_extended.substr(11, 5) + " UTC (exit code " + std::to_string(code) + ")";
}

LastExit restore_last_exit(const fs::path& sessions) {
    const std::optional<fs::path> folder = latest_session(sessions);
    if (!folder) return {};
    const std::string text = read_text(*folder / L"session.json", kRecordTail, true);
    // The closing quote keeps exit_code_hex from matching. The 13 added below is the length of
    // this text, so strtoul starts at the first digit and stops at the comma.
    const std::size_t at = text.find("\"exit_code\": ");
    if (at == std::string::npos) return {};
    const unsigned long code = std::strtoul(text.c_str() + at + 13, nullptr, 10);
    const bool ended = text.find("\"ended_by_launcher\": true") != std::string::npos;
    // The wording is worked out again from game.log rather than taken from the record, so a
    // changed message also applies to older sessions.
    const ExitInfo info = describe_exit(static_cast<unsigned>(code), *folder / L"game.log", ended);
    return {true, info.normal, info.headline, info.detail, *folder,
            "in an earlier launcher session (exit code " + std::to_string(code) + ")"};
}

} // namespace tundra::launcher
