/*
 * Decides whether a folder holds a supported build, and runs that check and the later preparation
 * as worker bodies that report through one posted message. The check goes from cheap to costly:
 * folder, validation, linked modules, then hashing; a failing stage returns early with its status,
 * summary and lines. Only then are the digests compared with the table rows. The prepared data is
 * looked up only for a ready folder. Each worker hands its heap record to the receiver when the
 * post succeeds and frees it when the post fails.
 */
#include "launcher/prep/game_check.h"

#include <exception>
#include <system_error>
#include <utility>

#include "launcher/launcher_core.h"
#include "launcher/prep/game_validate.h"

// The supported build's digests are not part of the sources: the build passes
// them in (empty when it has none).
#ifndef ORVAND_SUPPORTED_EBOOT_SHA256
#define ORVAND_SUPPORTED_EBOOT_SHA256 ""
#endif
#ifndef ORVAND_SUPPORTED_LIBC_SHA256
#define ORVAND_SUPPORTED_LIBC_SHA256 ""
#endif
#ifndef ORVAND_SUPPORTED_FIOS_SHA256
#define ORVAND_SUPPORTED_FIOS_SHA256 ""
#endif

namespace tundra::launcher {
namespace {

namespace fs = std::filesystem;

// With an error code the query does not throw for a missing or unreadable path; such a path just
// counts as no directory. is_file works the same way.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Lowercase only, because digests are compared as plain text: the same value written in capitals
// would never be equal.
bool is_digest(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The first direct child that holds the game files, for the one-level-too-deep hint.
void add_subfolder_hint(GameCheck& c) {
    std::error_code ec;
    // A failed open or step sets ec and ends the scan, so an unreadable folder yields no hint
    // instead of an exception.
    for (fs::directory_iterator it(c.folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path child = it->path();
        if (!is_dir(child) || !is_file(child / "eboot.bin") || !is_file(child / "sce_sys" / "param.sfo")) continue;
        c.lines.push_back("Hint: the game files seem to be in the subfolder \"" + u8(child.filename()) +
                          "\". Choose that folder instead: " + u8(child));
        return;
    }
}

// Gives an empty text when no input has that path. This cannot pass as a match, because rows are
// compared only after has_digests has required 64 digits in each digest.
std::string sha_of(const GameCheck& c, const std::string& rel) {
    for (const prep::InputFile& in : c.inputs) {
        if (in.path == rel) return in.digest;
    }
    return {};
}

} // namespace

bool SupportedBuild::has_digests() const {
    return is_digest(eboot_sha256) && is_digest(libc_sha256) && is_digest(fios_sha256);
}

const std::vector<SupportedBuild>& supported_builds() {
    // Built on the first call and kept until the program ends, so the row pointer stored in
    // GameCheck::build stays valid after the check returns. The outer braces are the vector's, the
    // inner ones its single row.
    static const std::vector<SupportedBuild> table{{
        "CUSA04826",
        "01.02",
        "Orvand Clash Arena+ (US, version 01.02)",
        ORVAND_SUPPORTED_EBOOT_SHA256,
        ORVAND_SUPPORTED_LIBC_SHA256,
        ORVAND_SUPPORTED_FIOS_SHA256,
    }};
    return table;
}

GameCheck check_game_folder(const fs::path& folder, std::stop_token stop) {
    return check_game_folder(folder, std::move(stop), supported_builds());
}

GameCheck check_game_folder(const fs::path& folder, std::stop_token stop, const std::vector<SupportedBuild>& builds) {
    GameCheck c;
    c.folder = folder;
    if (folder.empty()) {
        c.summary = "Choose your game folder to get started.";
        return c;
    }
    if (!is_dir(folder)) {
        c.status = CheckStatus::folder_missing;
        c.summary = "The game folder was not found. Choose it again on the Game folder page.";
        c.lines.push_back("Problem: the folder does not exist or cannot be opened: " + u8(folder));
        return c;
    }

    const setup::GameValidation v = setup::validate_game_folder(folder, {}, stop);
    c.title = v.title;
    c.title_id = v.title_id;
    c.app_ver = v.app_ver;
    c.content_id = v.content_id;
    // Problems are copied before the test below, so they stand ahead of the param.sfo line and the
    // subfolder hint.
    for (const std::string& p : v.problems) c.lines.push_back("Problem: " + p);
    if (!v.problems.empty()) {
        c.status = CheckStatus::problem;
        c.summary = "This folder is not a usable game dump. See the Game folder page for details.";
        if (!v.param_sfo_present) {
            c.lines.push_back(
                "Problem: sce_sys/param.sfo is missing - choose the folder that contains eboot.bin and sce_sys.");
        }
        add_subfolder_hint(c);
        return c;
    }

    if (!c.title.empty()) c.lines.push_back("OK: game title: " + c.title);
    c.lines.push_back("OK: title ID " + c.title_id + ", version " + c.app_ver);
    // Another kind adds no line and does not stop the check here; the digest comparison decides
    // later.
    if (v.executable.kind == setup::ExecutableKind::elf || v.executable.kind == setup::ExecutableKind::self) {
        c.lines.push_back(std::string("OK: eboot.bin is a readable ") +
                          (v.executable.kind == setup::ExecutableKind::elf ? "ELF" : "SELF") + " executable");
    }
    // The loop goes on after a missing module, so that one check lists all of them.
    for (const std::string& module : prep::linked_modules()) {
        if (is_file(folder / "sce_module" / from_u8(module))) continue;
        c.status = CheckStatus::problem;
        c.lines.push_back("Problem: sce_module/" + module + " is missing (it is part of the game dump and is required).");
    }
    // An earlier problem has already returned, so this status can only come from the module loop.
    if (c.status == CheckStatus::problem) {
        c.summary = "Required game files are missing. See the Game folder page.";
        return c;
    }

    // A std::exception raised while hashing becomes a problem status with its message; title,
    // version and the lines gathered so far are kept.
    try {
        c.inputs = prep::hash_inputs(folder, stop);
    } catch (const std::exception& e) {
        c.status = CheckStatus::problem;
        c.summary = "The game files could not be read. See the Game folder page.";
        c.lines.push_back(std::string("Problem: ") + e.what());
        return c;
    }

    // Remembers a row with the right title and version but incomplete digests. It only selects the
    // message at the end; a full match in another row still wins.
    const SupportedBuild* undigested = nullptr;
    for (const SupportedBuild& row : builds) {
        // A folder that reports CUSA04826 version 01.00 skips the 01.02 row here, so both pointers
        // stay null and the result is the unsupported-version message.
        if (row.title_id != c.title_id || row.app_ver != c.app_ver) continue;
        if (!row.has_digests()) {
            undigested = &row;
            continue;
        }
        if (sha_of(c, "eboot.bin") == row.eboot_sha256 && sha_of(c, "sce_module/libc.prx") == row.libc_sha256 &&
            sha_of(c, "sce_module/libSceFios2.prx") == row.fios_sha256) {
            // Points into the caller's table, not to a copy, so that table must not be changed or
            // destroyed while the result is in use.
            c.build = &row;
        }
    }
    // Set before the outcome is known, so an unsupported build has its icon too.
    if (is_file(folder / "sce_sys" / "icon0.png")) c.icon = folder / "sce_sys" / "icon0.png";

    if (c.build != nullptr) {
        c.status = CheckStatus::ready;
        c.lines.push_back("OK: matches the supported build: " + c.build->label);
        c.lines.push_back("OK: bundled modules libc.prx and libSceFios2.prx match that build");
        c.lines.push_back("Note: the game folder is only read; nothing is written to it.");
        c.summary = "Ready.";
        return c;
    }
    c.status = CheckStatus::unsupported_build;
    if (undigested != nullptr) {
        // Title and version match, but this copy cannot prove the files are the
        // supported ones; say so instead of calling the build untested.
        c.summary = "This copy of OrvandTundra cannot confirm your game files (it was built without the "
                    "supported build's SHA-256 digests).";
        c.lines.push_back("Note: this launcher was built without the SHA-256 digests of " + undigested->label +
                          ", so no game folder can be confirmed as ready. Your folder: " + c.title_id + " version " +
                          c.app_ver + ".");
    } else {
        c.summary = "This game version is not supported yet (only Orvand Clash Arena+ CUSA04826 version 01.02 is).";
        c.lines.push_back("Problem: this exact build has not been tested with OrvandTundra. Supported: CUSA04826 "
                          "version 01.02 (the game with its 01.02 update applied). Your folder: " +
                          c.title_id + " version " + c.app_ver + ".");
    }
    c.lines.push_back("Note: eboot.bin SHA-256 " + sha_of(c, "eboot.bin"));
    return c;
}

GameCheck failed_check(const std::string& message) {
    GameCheck c;
    c.status = CheckStatus::problem;
    c.summary = "The game folder could not be checked.";
    c.lines.push_back("Problem: " + message);
    return c;
}

void run_check(const fs::path& folder, const fs::path& data_dir, std::stop_token stop, const PostMessageFn& post,
               const std::vector<SupportedBuild>& builds) {
    // A raw pointer, because ownership travels through the message's lParam.
    auto* result = new CheckResult;
    try {
        result->check = check_game_folder(folder, stop, builds);
        if (result->check.status == CheckStatus::ready) {
            std::string state;
            // The state text is used only when the data is not valid, as the first half of the
            // sentence shown.
            result->prepared_valid =
                prepared_valid(prepared_dir(data_dir, result->check), result->check.inputs, &state);
            result->prepared_text = result->prepared_valid ? "ready (made from exactly these game files)."
                                                           : state + "; it is created when you press Play.";
        }
    } catch (const std::exception& e) {
        // A throw from the check itself leaves the record's check empty.
        result->check.status = CheckStatus::problem;
        // If the throw came from the prepared-data lookup, the check is already filled: its
        // earlier lines and inputs stay, while ready is replaced by problem.
        result->check.summary = "The game folder could not be checked.";
        result->check.lines.push_back(std::string("Problem: ") + e.what());
        result->prepared_valid = false;
        result->prepared_text.clear();
    }
    // After a successful post the receiver may already have deleted the record, so it must not be
    // touched here again.
    if (!post(WM_CHECK_DONE, 0, reinterpret_cast<std::intptr_t>(result))) delete result;
}

void run_prepare(const GameCheck& check, const fs::path& dir, std::stop_token stop, const prep::Progress& progress,
                 const PostMessageFn& post) {
    // Null means success; a text is allocated only when the preparation throws, and deleting null
    // after a failed post does nothing.
    std::string* error = nullptr;
    try {
        prepare_game(check, dir, progress, stop);
    } catch (const std::exception& e) {
        error = new std::string(e.what());
    }
    if (!post(WM_PREPARE_DONE, 0, reinterpret_cast<std::intptr_t>(error))) delete error;
}

} // namespace tundra::launcher
