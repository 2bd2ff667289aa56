#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/shell/settings.h"

// The pure side of a play session: the runtime's command line and environment,
// the session folders, session.json and the wording of how a session ended.
// No window and no process here; the launcher window drives them.
namespace tundra::launcher {

// Exit codes the launcher gives meaning to beyond the runtime's own 0..8.
inline constexpr unsigned long kEndedByLauncherCode = 0xE0000001; // TerminateProcess by the launcher
inline constexpr std::uint64_t kKeptSessions = 30;

// How one session ended, in words.
struct ExitInfo {
    bool normal = false;
    std::string headline;
    std::string detail; // empty for normal ends
};

// The last end shown on the Play page.
struct LastExit {
    bool shown = false;
    bool normal = false;
    std::string headline;
    std::string detail;
    std::filesystem::path session_dir;
    std::string when;
};

// The argument as one token of a Windows command line: unchanged when it needs
// no quotes, else quoted so that the standard parser reads it back exactly.
std::wstring quote_arg(const std::wstring& arg);

// The paths a runtime command line names.
struct RuntimePaths {
    std::filesystem::path runtime_exe;
    std::filesystem::path boot;         // prepared folder\boot-linked.bin
    std::filesystem::path game_root;    // the checked game folder
    std::filesystem::path user_dir;
    std::filesystem::path shader_cache; // data folder\shader-cache
};

// The complete command line of a session. `lobby_arg` is the --lobby-peer
// value (digits, dots, colons and commas), passed when online is on and it is
// not empty.
std::wstring runtime_command_line(const RuntimePaths& paths, const Settings& s, const std::string& lobby_arg);

// The runtime's environment block from the launcher's (a GetEnvironmentStringsW
// block, null for none): every entry whose name does not begin with ORVAND_
// or OGPU_TR in any letter case, then the confirm button and the player name.
// Each entry ends with NUL, the block with one more.
std::wstring runtime_environment(const wchar_t* launcher_block, const Settings& s);

// A name of the session form: longer than 14 bytes, a digit first and "-"
// ninth ("%Y%m%d-%H%M%S", maybe with "-N" appended).
bool is_session_name(const std::string& name);

// The newest session folder directly in `sessions` (session-form names only,
// ordered by stamp and then by the number after it), or nothing.
std::optional<std::filesystem::path> latest_session(const std::filesystem::path& sessions);

// The newest `count` session folders in the same order, oldest of them first.
std::vector<std::filesystem::path> newest_sessions(const std::filesystem::path& sessions, std::size_t count);

// Removes the oldest session folders until at most `keep` remain; other
// entries are never touched and removal errors are ignored.
void prune_sessions(const std::filesystem::path& sessions, std::uint64_t keep);

// How a session ended, from its exit code and its runtime log (the last
// 4 MiB are read; a missing log reads as empty). Never fails.
ExitInfo describe_exit(unsigned code, const std::filesystem::path& log, bool ended_by_launcher);

// What session.json says about the session besides how it ended.
struct SessionRecord {
    std::string runtime_version;
    std::string runtime_sha256;
    std::string title_id;
    std::string version;
    std::string supported_build;
    std::string settings_json; // one-line object
    std::string command_line;  // UTF-8
    std::string started_utc;
};

// How a session ended, for the ended form of session.json.
struct SessionEnd {
    std::string ended_utc;
    std::uint64_t duration_seconds = 0;
    unsigned long code = 0;
    bool ended_by_launcher = false;
    const ExitInfo* info = nullptr; // null: result "problem", empty explanation
};

// session.json's text: the running form without `end`, else the ended form.
std::string session_json(const SessionRecord& record, const SessionEnd* end);

// "at HH:MM UTC (exit code N)" from a "%Y-%m-%dT%H:%M:%SZ" stamp.
std::string exit_when(const std::string& utc_stamp_extended, unsigned long code);

// The last exit recorded in the newest session folder, as a launcher start
// shows it; not shown when that folder holds no ended record.
LastExit restore_last_exit(const std::filesystem::path& sessions);

} // namespace tundra::launcher
