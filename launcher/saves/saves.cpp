/*
 * Reads, checks, edits and swaps the game's fixed-size save file. Import, unlock and restore share
 * one path: read_all loads the bytes, inspect_read refuses a wrong size or checksum, backup copies
 * the current save folder, and write_all replaces the file. The backup must succeed before the
 * write, and edited bytes need fix_checksum before they are written. find_importable and
 * list_backups only search the disk and supply paths for import and restore.
 */
#include "launcher/saves/saves.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#include <windows.h>

#include "formats/save_layout.h"
#include "launcher/launcher_core.h"

namespace saves {
namespace {

namespace fs = std::filesystem;
using tundra::launcher::u8;
using tundra::launcher::write_whole_file;
using namespace tundra::save_layout;

// One byte more than a save, so the truncated buffer of a larger file still has a length that
// inspect refuses.
constexpr std::size_t kReadLimit = kSaveBytes + 1;

// Offsets of the fields the launcher touches.
constexpr std::size_t kUnlockFlags = 0x5C40;    // 52 flags
constexpr std::size_t kExtraFlagsA = 0x5C48;    // 13 flags
constexpr std::size_t kSecondPoints = 0x5C58;   // u32
constexpr std::size_t kPoints = 0x5C5C;         // u32, the O-Points
constexpr std::size_t kOwnedFlags = 0x5C6C;     // 46 flags, one per battle character
constexpr std::size_t kExtraFlagsB = 0x269B8;   // 13 flags
// 52 flags fill six bytes and the low four bits of a seventh; 46 fill five bytes and six bits, and
// 13 fill one byte and five bits.
constexpr int kUnlockCount = 52;
constexpr int kExtraCount = 13;
constexpr int kCharacters = 46;
constexpr std::uint32_t kPointsAfterUnlock = 999999;

// Reads little-endian at any alignment; the caller must ensure that four bytes exist from at. The
// casts come before the shifts because a byte would otherwise be promoted to signed int, where a
// shift by 24 can reach the sign bit.
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

bool flag(const Bytes& b, std::size_t run, int i) {
    return (b[run + std::size_t(i / 8)] >> (i % 8)) & 1;
}

// Only ORs bits in, so the neighbouring data in the last byte survives. With a count of 13 the
// first byte becomes 0xFF and the second gains 0x1F, keeping its upper three bits.
void set_flags(Bytes& b, std::size_t run, int count) {
    for (int i = 0; i < count; ++i) b[run + std::size_t(i / 8)] |= std::uint8_t(1u << (i % 8));
}

// Sets a floor: 500 becomes 999999 when that is the least, but 1200000 stays as it is.
void raise_to(Bytes& b, std::size_t at, std::uint32_t least) {
    if (get_u32(b, at) < least) put_u32(b, at, least);
}

std::string wrong_size(std::uint64_t length) {
    return "this is not a Orvand Clash Arena+ save (wrong size: " + std::to_string(length) +
           " bytes, expected 200000)";
}

// The inspection of what read_all gave for a file of `size` bytes: a file of
// another size is refused by its real size, which the bounded read may not hold.
SaveInfo inspect_read(const Bytes& bytes, std::uint64_t size) {
    // Tests the size on disk, not bytes.size(), because a huge file arrives cut to 200001 bytes
    // and the message would name that number.
    if (size != kSaveBytes) {
        SaveInfo info;
        info.problem = wrong_size(size);
        return info;
    }
    return inspect(bytes);
}

// Leaves ok false and backup_dir empty, which is what callers expect of every failure.
Result failed(std::string message) {
    Result r;
    r.message = std::move(message);
    return r;
}

// UTF-8 of a path for texts and comparisons; empty for a name that has none
// (an unpaired surrogate), since the tools never raise.
std::string text_of(const fs::path& p) {
    try {
        return u8(p);
    } catch (const std::exception&) {
        return {};
    }
}

std::string name_of(const fs::path& folder) {
    return text_of(folder.filename());
}

fs::path param_file(const fs::path& save_folder) {
    return save_folder / kParamFolder / kParamFileName;
}

// A path that cannot be queried counts as missing, and nothing is thrown.
bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through unaltered.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return text;
}

} // namespace

// ---- the file -----------------------------------------------------------------

std::uint64_t checksum_sum(const Bytes& save) {
    // Needs 64 bits: a full save has 99996 words, which at 65535 each add up to 6553237860, beyond
    // 32 bits.
    std::uint64_t sum = 0;
    if (save.size() < 10) return 0;
    // Starts at 8 because bytes 0 to 7 hold the checksum record itself. The bytes 0x12 0x34 count
    // as 0x3412, and an odd last byte is left out.
    for (std::size_t k = 8; k + 1 < save.size(); k += 2) sum += save[k] + 256u * save[k + 1];
    return sum;
}

// A sum of 0x12345 is stored as 0x123 at offset 0 and 0x45 at offset 4. The size test also keeps
// both reads inside the data.
bool checksum_ok(const Bytes& save) {
    if (save.size() <= 15) return false;
    const std::uint64_t s = checksum_sum(save);
    return get_u32(save, 0) == std::uint32_t(s >> 8) && get_u32(save, 4) == (s & 0xFF);
}

// Writing the record does not alter the sum, which begins after it, so one pass is enough.
void fix_checksum(Bytes& save) {
    const std::uint64_t s = checksum_sum(save);
    put_u32(save, 0, std::uint32_t(s >> 8));
    put_u32(save, 4, std::uint32_t(s & 0xFF));
}

void unlock_all(Bytes& save) {
    set_flags(save, kUnlockFlags, kUnlockCount);
    set_flags(save, kExtraFlagsA, kExtraCount);
    set_flags(save, kExtraFlagsB, kExtraCount);
    set_flags(save, kOwnedFlags, kCharacters);
    raise_to(save, kPoints, kPointsAfterUnlock);
    raise_to(save, kSecondPoints, kPointsAfterUnlock);
    // Must stay last, since every edit above changes the sum and inspect would refuse the save
    // with the old record.
    fix_checksum(save);
}

SaveInfo inspect(const Bytes& save) {
    SaveInfo info;
    // The size is settled first because the field offsets below are fixed and are read without
    // further bounds checks.
    if (save.size() != kSaveBytes) {
        info.problem = wrong_size(save.size());
        return info;
    }
    if (!checksum_ok(save)) {
        info.problem = "the save's checksum does not match: it is damaged, still encrypted, or "
                       "edited without fixing the checksum";
        return info;
    }
    info.ok = true;
    info.points = get_u32(save, kPoints);
    for (int i = 0; i < kCharacters; ++i) info.owned += flag(save, kOwnedFlags, i);
    // Needs all 46 owned flags and then all 52 unlock flags; the loop stops at the first clear
    // one. The two 13-flag runs and the counters have no say here.
    info.all_unlocked = info.owned == kCharacters;
    for (int i = 0; info.all_unlocked && i < kUnlockCount; ++i)
        info.all_unlocked = flag(save, kUnlockFlags, i);
    return info;
}

// ---- files ----------------------------------------------------------------------

std::chrono::system_clock::time_point system_now() {
    return std::chrono::system_clock::now();
}

fs::path save_dir(const fs::path& user) {
    return user / kSaveDataFolder / kUserIdText / kTitleId / kSystemSaveDir;
}

fs::path save_file(const fs::path& user) {
    return save_dir(user) / kSaveFileName;
}

bool read_all(const fs::path& path, Bytes& bytes, std::uint64_t* size) {
    std::error_code ec;
    const std::uint64_t length = fs::file_size(path, ec);
    if (ec) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The length is capped before the buffer is allocated, so the size of the chosen file never
    // decides how much memory is taken.
    Bytes read(std::size_t(std::min<std::uint64_t>(length, kReadLimit)));
    in.read(reinterpret_cast<char*>(read.data()), std::streamsize(read.size()));
    // A file that shrank after its size was taken delivers fewer bytes and counts as unreadable.
    // The caller's vector is assigned only after this test.
    if (std::size_t(in.gcount()) != read.size()) return false;
    bytes = std::move(read);
    if (size) *size = length;
    return true;
}

bool write_all(const fs::path& target, const Bytes& bytes) {
    fs::path tmp = target;
    // The temporary file lies beside the target, hence on the same volume, where the move is a
    // rename; without MOVEFILE_COPY_ALLOWED a move across volumes would fail.
    tmp += ".orvand-tmp";
    // An empty string from write_whole_file is taken as success, anything else as a failure.
    if (!write_whole_file(tmp, [&bytes](std::ostream& out) {
             out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         }).empty())
        return false;
    // MoveFileExW cannot replace a read-only file, so that attribute is cleared first and the
    // others are kept.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

std::string stamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_s(&local, &seconds);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    // The remainder is negative for times before the epoch, so -250 becomes 750. The fixed width
    // of all parts makes the text order of stamps follow the time order, on which list_backups
    // relies.
    std::snprintf(text + n, sizeof text - n, "-%03d", int(ms < 0 ? ms + 1000 : ms));
    return text;
}

// ---- the tools ----------------------------------------------------------------

Result backup(const fs::path& user, const fs::path& backups_root, const std::string& reason,
              const Clock& clock) {
    std::error_code ec;
    const fs::path save = save_file(user);
    // Having no save is a success with an empty backup_dir, so that import and restore can go on
    // when there is nothing to keep.
    if (!fs::exists(save, ec) || ec) {
        Result r;
        r.ok = true;
        r.message = "no save to back up";
        return r;
    }
    fs::path folder = backups_root / (stamp(clock()) + "-" + reason);
    // Counts up from 2 until the name is free, so an existing backup is never merged into. The
    // clock is asked again each round, so the stamp may move on as well.
    for (int n = 2; exists_quiet(folder); ++n)
        folder = backups_root / (stamp(clock()) + "-" + reason + "-" + std::to_string(n));
    const auto could_not_write = [](const std::error_code& error) {
        return failed("the backup could not be written (" + error.message() + "); nothing was changed");
    };
    fs::create_directories(folder, ec);
    if (ec) return could_not_write(ec);
    // Copies the whole folder, not just the save file, because restore may also need the param
    // file from it.
    fs::copy(save_dir(user), folder / kSystemSaveDir, fs::copy_options::recursive, ec);
    if (ec) return could_not_write(ec);
    // A copy of a read-only save stays read-only; a later restore must be able
    // to replace what it copies from here, and the user to delete the folder.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    Result r;
    r.ok = true;
    r.backup_dir = folder;
    r.message = "backed up to " + name_of(folder);
    return r;
}

// All refusals come before the backup, so a rejected file leaves neither a new backup folder nor a
// changed save. The bytes written are the ones inspected; the chosen file is not read a second
// time.
Result import_save(const fs::path& file, const fs::path& user, const fs::path& backups_root) {
    Bytes bytes;
    std::uint64_t size = 0;
    if (!read_all(file, bytes, &size)) return failed("the chosen save could not be read");
    const SaveInfo info = inspect_read(bytes, size);
    if (!info.ok) return failed("Not imported: " + info.problem + ".");
    // The param file is required because import writes only the save file and would not create the
    // rest of the folder.
    if (!exists_quiet(param_file(save_dir(user))))
        return failed("Start the game once first and let it create its save (choose Yes when it "
                      "asks), close it, then import.");
    std::error_code ec;
    // An error in the comparison counts as two different files, and the import goes on.
    if (fs::equivalent(file, save_file(user), ec) && !ec) return failed("That is already the save in use.");
    Result saved = backup(user, backups_root, "before-import");
    if (!saved.ok) return saved;
    if (!write_all(save_file(user), bytes))
        return failed("the save could not be written; your previous save is unchanged");
    Result r;
    r.ok = true;
    r.backup_dir = saved.backup_dir;
    r.message = "Save imported (" + std::to_string(info.points) + " O-Points, " +
                std::to_string(info.owned) + " of " + std::to_string(kCharacters) +
                " characters owned). Your previous save was " + saved.message + ".";
    return r;
}

Result unlock_all_characters(const fs::path& user, const fs::path& backups_root) {
    Bytes bytes;
    std::uint64_t size = 0;
    if (!read_all(save_file(user), bytes, &size))
        return failed("No save yet: start the game once and let it create its save, close it, then "
                      "try again.");
    const SaveInfo info = inspect_read(bytes, size);
    if (!info.ok) return failed("Not changed: " + info.problem + ".");
    // Returns before the backup, so repeating the unlock does not pile up identical copies.
    if (info.all_unlocked) {
        Result r;
        r.ok = true;
        r.message = "Every character is already unlocked.";
        return r;
    }
    Result saved = backup(user, backups_root, "before-unlock");
    if (!saved.ok) return saved;
    // Edits only the copy in memory; the file on disk stays as it was until write_all replaces it.
    unlock_all(bytes);
    if (!write_all(save_file(user), bytes)) return failed("the save could not be written; it is unchanged");
    Result r;
    r.ok = true;
    r.backup_dir = saved.backup_dir;
    r.message = "Every character is unlocked and owned, and O-Points are 999,999. To undo, restore "
                "the backup " +
                name_of(saved.backup_dir) + ".";
    return r;
}

// Reads and checks the kept save before backing up the current one, so a damaged backup changes
// nothing. The save being replaced gets its own backup, which makes a restore reversible in turn.
Result restore(const fs::path& backup_folder, const fs::path& user, const fs::path& backups_root) {
    const fs::path kept = backup_folder / kSystemSaveDir;
    Bytes bytes;
    std::uint64_t size = 0;
    if (!read_all(kept / kSaveFileName, bytes, &size)) return failed("that backup could not be read");
    const SaveInfo info = inspect_read(bytes, size);
    if (!info.ok) return failed("Not restored: " + info.problem + ".");
    Result saved = backup(user, backups_root, "before-restore");
    if (!saved.ok) return saved;
    std::error_code ec;
    // The save folder may be gone altogether. An error here is not reported by itself, but
    // write_all then fails for want of the folder.
    fs::create_directories(save_dir(user), ec);
    if (!write_all(save_file(user), bytes)) return failed("the save could not be written; it is unchanged");
    const fs::path param = param_file(save_dir(user));
    // Copies the param file only where none exists; one already in place is kept. The outcome of
    // this copy does not affect the result.
    if (exists_quiet(param_file(kept)) && !exists_quiet(param)) {
        fs::create_directories(param.parent_path(), ec);
        fs::copy_file(param_file(kept), param, fs::copy_options::none, ec);
    }
    Result r;
    r.ok = true;
    r.backup_dir = saved.backup_dir;
    r.message = "Restored " + name_of(backup_folder) + ". The save you had before is " + saved.message + ".";
    return r;
}

fs::path find_importable(const fs::path& chosen, std::string* problem) {
    const auto fail = [&](const char* text) {
        if (problem) *problem = text;
        return fs::path();
    };
    std::error_code ec;
    if (fs::is_regular_file(chosen, ec)) {
        // Only the size is tested here; the checksum is left to import_save, which gives its own
        // message.
        if (fs::file_size(chosen, ec) == kSaveBytes && !ec) return chosen;
        return fail("the chosen file is not a Orvand save (SAVE-DATA.DAT is 200000 bytes)");
    }
    if (!fs::is_directory(chosen, ec)) return fail("nothing was found at the chosen place");

    struct Candidate {
        fs::path path;
        // True when kTitleId occurs anywhere in the path, including the folders above the chosen
        // one if the path names them.
        bool title;
        fs::file_time_type written;
    };
    std::vector<Candidate> candidates;
    bool encrypted_sign = false;
    constexpr int kMaxDepth = 6;
    fs::recursive_directory_iterator it(chosen, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Entries at the deepest level are looked at but not entered.
        if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
        // Kept apart from ec, because an error in ec ends the whole walk while one unreadable
        // entry should merely be passed over.
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error)) continue;
        const std::string name = lower_ascii(text_of(it->path().filename()));
        if (name == "save-data.dat" && it->file_size(entry_error) == kSaveBytes && !entry_error) {
            std::error_code time_error;
            fs::file_time_type written = it->last_write_time(time_error);
            // A candidate whose time cannot be read ranks as the oldest but remains eligible.
            if (time_error) written = fs::file_time_type::min();
            candidates.push_back({it->path(), text_of(it->path()).find(kTitleId) != std::string::npos, written});
        } else if (name.starts_with("sdimg_") || name == "system-data.bin" || name == "system-data") {
            encrypted_sign = true;
        }
    }
    // Signs of encryption matter only when no candidate was found; a usable save in the same tree
    // wins over them.
    if (candidates.empty()) {
        return fail(encrypted_sign ? "this looks like an encrypted PS4 save. Decrypt it first (for "
                                     "example with Apollo Save Tool on a PS4) and import the "
                                     "decrypted folder"
                                   : "no SAVE-DATA.DAT of 200000 bytes was found in that folder");
    }
    // The comparison puts the better candidate first: a title match beats any newer file without
    // one, and among equals in that respect the latest write time wins.
    const auto first = std::min_element(candidates.begin(), candidates.end(),
                                        [](const Candidate& a, const Candidate& b) {
                                            if (a.title != b.title) return a.title;
                                            return a.written > b.written;
                                        });
    return first->path;
}

std::vector<fs::path> list_backups(const fs::path& backups_root) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    // A missing backups root sets ec at once, so the loop does not run and the list is empty.
    for (fs::directory_iterator it(backups_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_error;
        if (it->is_directory(entry_error) &&
            exists_quiet(it->path() / kSystemSaveDir / kSaveFileName))
            found.emplace_back(text_of(it->path().filename()), it->path());
    }
    // Descending names put the latest stamp first. Under an equal stamp and reason, the name with
    // "-2" sorts ahead of the plain one, which was made earlier.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> result;
    result.reserve(found.size());
    for (auto& [name, path] : found) result.push_back(std::move(path));
    return result;
}

} // namespace saves
