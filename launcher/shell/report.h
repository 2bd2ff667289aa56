#pragma once

// The diagnostic report: a ZIP of a summary, the launcher log and the three
// newest sessions' logs, with every identifying string the launcher knows of
// replaced by "<redacted>". Built and written on the UI thread; never uploaded.

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_core.h"
#include "launcher/shell/settings.h"

namespace tundra::launcher {

// Every occurrence of a secret replaced by "<redacted>": paths with either
// separator and in their JSON-escaped form, ASCII letter case ignored, secrets
// of one or two bytes only as whole words, the longest match first.
std::string redact(std::string text, const std::vector<std::string>& secrets);

// What the secrets are made of besides this PC's profile folder, user name and
// computer name.
struct PrivacySources {
    std::filesystem::path launcher_dir, data_dir, user_dir, check_folder;
    Settings settings;
};

// The identifying strings, longest first.
std::vector<std::string> privacy_secrets(const PrivacySources& sources);

// Whether a chosen save place lies inside the game folder (which is only ever
// read): the same folder or below it, in any letter case.
bool inside_game_folder(const std::filesystem::path& chosen, const std::filesystem::path& game_folder);

// report.txt's lines as the launcher's state gives them.
struct ReportSummary {
    std::string created;           // utc_stamp(false)
    std::string runtime_version, runtime_sha256;
    bool vulkan_loader = false;
    std::string game_folder;        // the setting as stored
    std::string check_summary;
    std::vector<std::string> check_lines;
    std::string prepared_text;
    std::string settings_json;
    std::string last_session;       // empty when no session ended since the start
};
std::string report_text(const ReportSummary& summary);

// "Windows <major>.<minor> build <build>" from RtlGetVersion (zeros when it is
// not found).
std::string windows_version_text();

// Builds the archive (report.txt, launcher.log, sessions/N/...) and writes it
// atomically to target. Throws std::runtime_error ("report too large", or a
// write error); the target is then unchanged.
void write_report(const std::filesystem::path& target, const std::string& summary_text,
                  const std::filesystem::path& logs_dir, const std::filesystem::path& sessions_dir,
                  const std::vector<std::string>& secrets);

} // namespace tundra::launcher
