/*
 * Builds the diagnostic report: a summary text plus recent logs, packed into a zip with personal
 * strings replaced by a marker. privacy_secrets collects those strings from the system and the
 * settings, report_text formats the summary, and write_report passes the content of every entry
 * through redact before it reaches the archive. inside_game_folder is a separate test for whether
 * a chosen path lies in the game's folder.
 */
#include "launcher/shell/report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <system_error>

#include <windows.h>
#include <shlobj.h>

#include "launcher/saves/online.h"
#include "launcher/shell/session.h"
#include "launcher/shell/zip_writer.h"

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

constexpr char kRedacted[] = "<redacted>";
// Read limits per file: 1 MiB of the launcher log, 8 MiB of a session file and 256 KiB for the
// startup part. report_text repeats the session limits and the number of sessions in words, so
// both places must change together.
constexpr std::uint64_t kLauncherLogBytes = 1ull << 20;
constexpr std::uint64_t kSessionFileBytes = 8ull << 20;
constexpr std::uint64_t kStartupLogBytes = 256ull << 10;
constexpr std::size_t kReportedSessions = 3;

// Changes only ASCII letters and keeps the length, so multi-byte UTF-8 stays intact. redact's
// lookup table must fold case in the same way, or candidates would not match.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return text;
}

std::string with_separator(std::string text, char separator) {
    const char other = separator == '\\' ? '/' : '\\';
    std::replace(text.begin(), text.end(), other, separator);
    return text;
}

// Letters, digits, "_" and every byte of a multi-byte UTF-8 sequence belong to a word.
bool word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The system's own UTF-16 to UTF-8 conversion (it differs from u8 only for
// malformed UTF-16).
std::string system_utf8(const wchar_t* text) {
    // The count includes the terminator, so 0 means failure and 1 an empty text.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(std::size_t(bytes - 1));
    return out;
}

void add_path(std::vector<std::string>& secrets, const fs::path& p) {
    if (p.empty()) return;
    try {
        // u8 throws for a name that is not valid UTF-16; the system's conversion then still yields
        // a form to search for.
        secrets.push_back(u8(p));
    } catch (const std::exception&) {
        secrets.push_back(system_utf8(p.c_str()));
    }
}

void add_entry(ZipWriter& zip, const std::string& name, const std::string& data,
               const std::vector<std::string>& secrets) {
    // Only the content is redacted, not the entry's name, so names must not be built from personal
    // data.
    zip.add(name, redact(data, secrets));
}

} // namespace

// Replaces each occurrence of a secret in one pass, ignoring ASCII case. Where several secrets
// start at the same byte, the longest one wins.
std::string redact(std::string text, const std::vector<std::string>& secrets) {
    std::vector<std::string> candidates;
    for (const std::string& secret : secrets) {
        // An empty candidate has no first byte to index by and would match everywhere without
        // moving forward.
        if (secret.empty()) continue;
        // Logs write one path in several ways, so each secret is searched with both separators,
        // plain and JSON-escaped: D:\Data\Log is also found as D:/Data/Log and D:\\Data\\Log.
        for (const char separator : {'\\', '/'}) {
            const std::string form = with_separator(secret, separator);
            candidates.push_back(ascii_lower(form));
            candidates.push_back(ascii_lower(json_escape(form)));
        }
    }
    // Longest first, so that D:\Data\Log is taken whole; if D:\Data came first, \Log would remain
    // readable. The alphabetical order among equal lengths puts duplicates side by side for
    // unique.
    std::sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Indexed by first byte, in list order: a scan over ~100 MiB looks only at
    // the candidates that can start where it stands.
    std::array<std::vector<const std::string*>, 256> by_first;
    // These pointers refer into candidates, which must not change from here on.
    for (const std::string& c : candidates) by_first[std::uint8_t(c[0])].push_back(&c);

    // The text is compared through a lower-case table instead of a lowered
    // copy of ~100 MiB.
    std::array<std::uint8_t, 256> lower{};
    for (int b = 0; b < 256; ++b) lower[b] = std::uint8_t(b >= 'A' && b <= 'Z' ? b + 32 : b);
    const auto at_byte = [&](std::size_t i) { return lower[std::uint8_t(text[i])]; };
    std::array<bool, 256> may_start{};
    // Filled for both cases of a letter, so the raw byte can be looked up without folding it
    // first.
    for (int b = 0; b < 256; ++b) may_start[b] = !by_first[lower[b]].empty();
    // The first two bytes of some candidate (any second byte after a one-byte
    // candidate's first): most starting bytes of a log are ruled out here.
    std::vector<bool> pair(65536, false);
    for (const std::string& c : candidates) {
        const unsigned first = std::uint8_t(c[0]);
        if (c.size() == 1) {
            for (unsigned second = 0; second < 256; ++second) pair[first * 256 + second] = true;
        } else {
            pair[first * 256 + std::uint8_t(c[1])] = true;
        }
    }
    const auto matches = [&](std::size_t at, const std::string& c) {
        // Written as a subtraction so nothing overflows; at never exceeds the text's size.
        if (c.size() > text.size() - at) return false;
        // Starts at the second byte, as the first is already known to match from the by_first
        // list.
        for (std::size_t k = 1; k < c.size(); ++k)
            if (at_byte(at + k) != std::uint8_t(c[k])) return false;
        return true;
    };
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t copied = 0; // text before this has gone to out
    for (std::size_t at = 0; at < n;) {
        if (!may_start[std::uint8_t(text[at])]) {
            ++at;
            continue;
        }
        const std::string* match = nullptr;
        // The last byte of the text has no successor to look up, so it goes straight to the
        // candidates.
        if (at + 1 >= n || pair[at_byte(at) * 256u + at_byte(at + 1)]) {
            for (const std::string* c : by_first[at_byte(at)]) {
                if (matches(at, *c)) {
                    match = c;
                    break;
                }
            }
        }
        bool counts = match != nullptr;
        // Secrets of one or two bytes count only as whole words, or they would eat into ordinary
        // text: "Al" is replaced in "user Al," but not in "Also", where the next byte belongs to a
        // word.
        if (counts && match->size() < 3) {
            const std::size_t end = at + match->size();
            counts = (at == 0 || !word_byte(std::uint8_t(text[at - 1]))) &&
                     (end >= n || !word_byte(std::uint8_t(text[end])));
        }
        if (!counts) {
            ++at;
            continue;
        }
        // Text between matches is copied in one piece, up to the start of this match.
        out.append(text, copied, at - copied);
        out += kRedacted;
        // Scanning resumes behind the match, so matches cannot overlap and the inserted marker is
        // never searched.
        at += match->size();
        copied = at;
    }
    out.append(text, copied, n - copied);
    return out;
}

std::vector<std::string> privacy_secrets(const PrivacySources& sources) {
    std::vector<std::string> secrets;
    PWSTR profile = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile)) && profile && profile[0]) {
        add_path(secrets, fs::path(profile));
        secrets.push_back(system_utf8(profile));
    }
    CoTaskMemFree(profile);
    wchar_t name[256];
    DWORD size = 256;
    if (GetUserNameW(name, &size) && name[0]) secrets.push_back(system_utf8(name));
    // The call above stored the name's length here, so the buffer's size must be set again.
    size = 256;
    if (GetComputerNameW(name, &size) && name[0]) secrets.push_back(system_utf8(name));
    add_path(secrets, sources.launcher_dir);
    if (!sources.launcher_dir.empty()) add_path(secrets, sources.launcher_dir / "runtime");
    add_path(secrets, sources.data_dir);
    add_path(secrets, sources.user_dir);
    add_path(secrets, sources.check_folder);
    if (!sources.settings.game_folder.empty()) secrets.push_back(sources.settings.game_folder);
    // The name Player is left out because redact ignores case and would blank that ordinary word
    // throughout the logs and in the report's own text.
    if (sources.settings.player_name != "Player") secrets.push_back(sources.settings.player_name);
    // Includes both the stored spelling and the form handed to the lobby, since either may turn up
    // in a log. Commas and semicolons then become spaces, so the loop splits only at white space.
    std::string peers = sources.settings.lobby_peers + "," +
                        online::peers_to_lobby_arg(sources.settings.lobby_peers, nullptr);
    std::replace(peers.begin(), peers.end(), ',', ' ');
    std::replace(peers.begin(), peers.end(), ';', ' ');
    std::size_t at = 0;
    while (at < peers.size()) {
        while (at < peers.size() && std::isspace(std::uint8_t(peers[at]))) ++at;
        std::size_t end = at;
        while (end < peers.size() && !std::isspace(std::uint8_t(peers[end]))) ++end;
        if (end > at) {
            const std::string word = peers.substr(at, end - at);
            secrets.push_back(word);
            const std::size_t colon = word.find(':');
            // The part before the port is a secret of its own: "peer:7000" adds both "peer:7000"
            // and "peer".
            if (colon != std::string::npos) secrets.push_back(word.substr(0, colon));
        }
        at = end;
    }
    // Failed conversions and a peer that begins with a colon leave empty strings, which are
    // dropped here.
    secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

bool inside_game_folder(const fs::path& chosen, const fs::path& game_folder) {
    const auto canonical = [](const fs::path& p) {
        std::error_code ec;
        // weakly_canonical accepts a path whose last parts do not exist yet, such as a file about
        // to be created. If it fails, the path is compared as given.
        const fs::path c = fs::weakly_canonical(p, ec);
        return ec ? p.native() : c.native();
    };
    std::wstring game = canonical(game_folder);
    while (game.size() > 3 && (game.back() == L'\\' || game.back() == L'/')) game.pop_back();
    const std::wstring path = canonical(chosen);
    if (path.size() < game.size()) return false;
    // Compares the first part of the path with the game folder, ignoring case as Windows file
    // names do.
    if (CompareStringOrdinal(path.data(), int(game.size()), game.data(), int(game.size()), TRUE) != CSTR_EQUAL)
        return false;
    if (path.size() == game.size()) return true;
    // An equal beginning is not enough: with D:\Game, the path D:\Game\logs is inside, but
    // D:\Game2 has a 2 where the separator should be and is not.
    const wchar_t next = path[game.size()];
    // "E:\" keeps its separator, so a drive root covers everything below it.
    return next == L'\\' || next == L'/' || game.back() == L'\\' || game.back() == L'/';
}

std::string windows_version_text() {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    // RtlGetVersion is looked up at run time and reports the real version, whereas GetVersionEx
    // depends on the program's manifest. ntdll is loaded in every process, so its handle needs no
    // release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<RtlGetVersion>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    // On failure the numbers are zeroed and the text reads "Windows 0.0 build 0".
    if (get == nullptr || get(&info) != 0) info = RTL_OSVERSIONINFOW{};
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
           " build " + std::to_string(info.dwBuildNumber);
}

// Puts paths and settings into the text as they are; they are redacted only when write_report adds
// the text to the archive.
std::string report_text(const ReportSummary& s) {
    std::string t;
    const auto line = [&](const std::string& text) { t += text + "\n"; };
    line("OrvandTundra diagnostic report");
    line("created: " + s.created);
    line("launcher: 0.5.4");
    line("runtime: " + s.runtime_version + " sha256 " + s.runtime_sha256);
    line("os: " + windows_version_text());
    line(std::string("vulkan loader present: ") + (s.vulkan_loader ? "yes" : "no"));
    line("");
    line("game folder: " + s.game_folder);
    line("status: " + s.check_summary);
    for (const std::string& l : s.check_lines) line("  " + l);
    line("prepared data: " + s.prepared_text);
    line("");
    line("current launcher settings: " + s.settings_json);
    line("For each run's settings, use its session.json. Window size is not the game's internal render resolution.");
    line("");
    line("Contents: launcher log, and for the newest three sessions: session.json, startup.log (first 256 KiB), "
         "game.log, stdout.txt, stderr.txt (last 8 MiB each).");
    line("Not included: game files, prepared data, saves, GPU command dumps, captures. Known user/computer/player "
         "names, local roots and configured peers are redacted.");
    line("Review the report before sharing: other text in third-party logs may contain identifying information.");
    line("This report is not uploaded anywhere.");
    if (!s.last_session.empty()) {
        line("");
        line("last session: " + s.last_session);
    }
    return t;
}

void write_report(const fs::path& target, const std::string& summary_text, const fs::path& logs_dir,
                  const fs::path& sessions_dir, const std::vector<std::string>& secrets) {
    ZipWriter zip(target);
    add_entry(zip, "report.txt", summary_text, secrets);
    // The last argument of read_text selects the end of the file when true and its beginning when
    // false. A log's end holds the latest events.
    add_entry(zip, "launcher.log", read_text(logs_dir / "launcher.log", kLauncherLogBytes, true), secrets);

    const std::vector<fs::path> sessions = newest_sessions(sessions_dir, kReportedSessions);

    for (std::size_t n = 0; n < sessions.size(); ++n) {
        const fs::path& dir = sessions[n];
        // Entries are numbered from 1 in the order of newest_sessions, so folder names on disk do
        // not appear in the archive's entry names.
        const std::string prefix = "sessions/" + std::to_string(n + 1) + "/";
        // Read once and kept, as it serves both as the game.log entry and for the comparison with
        // stderr.txt.
        const std::string game_log = read_text(dir / "game.log", kSessionFileBytes, true);
        // Taken from the beginning of game.log, because a long log's start would be lost in the
        // entry that keeps only the last 8 MiB.
        add_entry(zip, prefix + "startup.log", read_text(dir / "game.log", kStartupLogBytes, false), secrets);
        for (const char* file : {"session.json", "game.log", "stdout.txt", "stderr.txt"}) {
            std::error_code exists;
            // A file that is absent or cannot be examined gets no entry, and the other files still
            // go in.
            if (!fs::exists(dir / file, exists)) continue;
            std::string content = std::string(file) == "game.log"
                                      ? game_log
                                      : read_text(dir / file, kSessionFileBytes, true);
            // Both texts are cut to the same limit, so equal files still compare equal when they
            // are longer than 8 MiB. An empty game.log is excluded, so an empty stderr.txt is not
            // described as its copy.
            if (std::string(file) == "stderr.txt" && !game_log.empty() && content == game_log)
                content = "(identical to game.log)\n";
            add_entry(zip, prefix + file, content, secrets);
        }
    }
    zip.finish();
}

} // namespace tundra::launcher
