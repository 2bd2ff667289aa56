#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "launcher/prep/prepare.h"

// The game check: whether a chosen folder holds the one supported build, and
// the two background workers (check and preparation) that report to the
// launcher window by posted messages with heap records.
namespace tundra::launcher {

// Messages the workers post to the launcher window (WM_APP is 0x8000).
inline constexpr unsigned WM_CHECK_DONE = 0x8001;       // lParam: CheckResult*
inline constexpr unsigned WM_PREPARE_PROGRESS = 0x8002; // no data: read the progress fields
inline constexpr unsigned WM_PREPARE_DONE = 0x8003;     // lParam: null, or std::string* error
inline constexpr unsigned WM_GAME_EXITED = 0x8004;      // wParam: exit code
inline constexpr unsigned WM_RUNTIME_INFO = 0x8005;     // lParam: RuntimeInfo*
inline constexpr unsigned WM_ONLINE_DONE = 0x8006;      // lParam: OnlineSetupResult*

enum class CheckStatus : std::int32_t {
    none = 0, // no folder chosen
    folder_missing = 1,
    problem = 2,
    unsupported_build = 3,
    ready = 4,
};

// A build the launcher plays: the three digests prove the user's files are it.
struct SupportedBuild {
    std::string title_id;
    std::string app_ver;
    std::string label;
    std::string eboot_sha256;
    std::string libc_sha256;
    std::string fios_sha256;

    // All three digests are known (this copy was built with them).
    bool has_digests() const;
};

// The launcher's table: one row, built once. Its digests are build settings
// without default; a build without them can never report "ready".
const std::vector<SupportedBuild>& supported_builds();

struct GameCheck {
    CheckStatus status = CheckStatus::none;
    std::filesystem::path folder;
    std::string title;
    std::string title_id;
    std::string app_ver;
    std::string content_id;
    std::string summary;
    std::vector<std::string> lines; // each begins with "OK: ", "Problem: ", "Hint: " or "Note: "
    std::vector<prep::InputFile> inputs;
    const SupportedBuild* build = nullptr; // into the table the check matched against; owns nothing
    std::filesystem::path icon;            // sce_sys\icon0.png when it is a regular file
};

// Checks a folder against supported_builds(). Throws only what the validation
// lets pass: a requested stop and file-name conversion errors.
GameCheck check_game_folder(const std::filesystem::path& folder, std::stop_token stop = {});
// The same against the given rows (they must outlive the result's build pointer).
GameCheck check_game_folder(const std::filesystem::path& folder, std::stop_token stop,
                            const std::vector<SupportedBuild>& builds);

// A check whose folder could not be examined at all.
GameCheck failed_check(const std::string& message);

// Posted with WM_CHECK_DONE; the window takes it over and deletes it.
struct CheckResult {
    GameCheck check;
    bool prepared_valid = false;
    std::string prepared_text;
};

// Posts a message to the window; false when the post failed (the caller then
// still owns what lParam points to).
using PostMessageFn = std::function<bool(unsigned message, std::uintptr_t wparam, std::intptr_t lparam)>;

// The check worker's body: checks the folder, looks at its prepared data and
// posts WM_CHECK_DONE. Never throws; a failed post frees the record here.
void run_check(const std::filesystem::path& folder, const std::filesystem::path& data_dir,
               std::stop_token stop, const PostMessageFn& post,
               const std::vector<SupportedBuild>& builds = supported_builds());

// The preparation worker's body: prepares the check's folder into dir, passing
// progress to `progress` (which stores it and posts WM_PREPARE_PROGRESS), then
// posts WM_PREPARE_DONE. Never throws; a failed post frees the text here.
void run_prepare(const GameCheck& check, const std::filesystem::path& dir, std::stop_token stop,
                 const prep::Progress& progress, const PostMessageFn& post);

} // namespace tundra::launcher
