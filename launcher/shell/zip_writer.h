#pragma once

// A small ZIP writer for the diagnostic report: stored entries (no
// compression), UTF-8 names, one fixed date, assembled in memory and written in
// one atomic step, so that a report file is either complete or not there. No
// ZIP64, no data descriptors, no encryption.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tundra::launcher {

// CRC-32 (the ZIP and PNG polynomial 0xEDB88320, reflected) of the bytes.
std::uint32_t crc32(const std::string& data);

// Whether an entry of data_bytes may follow an archive of archive_bytes: both
// below 2 GiB, so that every size and offset fits its 32-bit field.
bool zip_entry_fits(std::uint64_t archive_bytes, std::uint64_t data_bytes);

class ZipWriter {
public:
    struct Entry {
        std::string name; // UTF-8, "/" as separator
        std::uint32_t crc;
        std::uint32_t size;
        std::uint32_t offset; // of the entry's local header
    };

    // Touches no file; nothing is written unless finish() runs.
    explicit ZipWriter(const std::filesystem::path& target);

    // Appends one entry. Throws std::runtime_error "report too large" when the
    // data or the archive so far holds 2 GiB or more (every size and offset
    // must fit its 32-bit field); nothing is appended then.
    void add(const std::string& name, const std::string& data);

    // Appends the central directory and the end record and writes the archive
    // through write_file_atomic, whose errors it passes on. Called once.
    void finish();

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::string archive_;
    std::filesystem::path target_;
};

} // namespace tundra::launcher
