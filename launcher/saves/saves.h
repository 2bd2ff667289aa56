#pragma once

// The game's system save (SAVE-DATA.DAT) as the launcher reads and edits it,
// and the save tools of the Saves page: import, backup, restore and the
// unlock-all edit. Everything runs on the UI thread while no session runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace saves {

using Bytes = std::vector<std::uint8_t>;

// ---- the file -----------------------------------------------------------------
// Layout: u32 at 0 the checksum sum >> 8, u32 at 4 its low 8 bits; the sum runs
// over the 16-bit little-endian words from offset 8. Flag runs count bit i as
// bit (i mod 8) of byte start + i / 8; the high bits of a run's last byte are
// other data.

struct SaveInfo {
    bool ok = false;       // 200000 bytes and the checksum record matches
    std::string problem;   // why not ok; empty when ok
    std::uint32_t points = 0;
    std::int32_t owned = 0; // of the 46 battle characters
    bool all_unlocked = false;
};

std::uint64_t checksum_sum(const Bytes& save);
bool checksum_ok(const Bytes& save);
// Rewrites bytes 0-7 from the sum; the data must hold at least 8 bytes.
void fix_checksum(Bytes& save);
// Sets the four flag runs, raises both counters to 999999 and fixes the
// checksum; for a save that inspects as ok.
void unlock_all(Bytes& save);
SaveInfo inspect(const Bytes& save);

// ---- the tools ----------------------------------------------------------------

// What a changing operation did, for the user; backup_dir is the backup made
// before the change (empty when none was made and on every failure).
struct Result {
    bool ok = false;
    std::string message;
    std::filesystem::path backup_dir;
};

// The wall clock of backup names; tests pin it.
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_now();

// <user>\savedata\1\CUSA04826\SYSTEM-DATA and its SAVE-DATA.DAT.
std::filesystem::path save_dir(const std::filesystem::path& user);
std::filesystem::path save_file(const std::filesystem::path& user);

// Copies the save folder into a new folder of the backups root named
// stamp + "-" + reason (+ "-n" when taken).
Result backup(const std::filesystem::path& user, const std::filesystem::path& backups_root,
              const std::string& reason, const Clock& clock = system_now);
Result import_save(const std::filesystem::path& file, const std::filesystem::path& user,
                   const std::filesystem::path& backups_root);
Result unlock_all_characters(const std::filesystem::path& user,
                             const std::filesystem::path& backups_root);
Result restore(const std::filesystem::path& backup_folder, const std::filesystem::path& user,
               const std::filesystem::path& backups_root);

// The save file to import from a chosen file or folder; empty when there is
// none, with the reason written to *problem when given.
std::filesystem::path find_importable(const std::filesystem::path& chosen, std::string* problem);

// The backup folders of the root (those holding SYSTEM-DATA\SAVE-DATA.DAT),
// newest first.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& backups_root);

// Reads a file whole when it is no longer than a save plus one byte, else its
// first 200001 bytes: a save needs no more, and a huge file must not exhaust
// memory. *size (when given) receives the file's real size. False when the
// file cannot be opened or read; the vector is then untouched.
bool read_all(const std::filesystem::path& path, Bytes& bytes, std::uint64_t* size = nullptr);
// Replaces target through target + ".orvand-tmp" and one move: the target is
// either untouched or wholly replaced.
bool write_all(const std::filesystem::path& target, const Bytes& bytes);
// "%Y%m%d-%H%M%S-mmm" of the local time.
std::string stamp(std::chrono::system_clock::time_point now);

} // namespace saves
