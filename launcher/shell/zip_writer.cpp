/*
 * Builds a ZIP archive of stored entries in one string and writes it out at the end. Each add()
 * appends a local header, the name and the data, and remembers the entry; finish() walks the
 * remembered entries to write the central directory and the end record, so it must come last. Both
 * header kinds take their common fields from put_common, which keeps them identical.
 */
#include "launcher/shell/zip_writer.h"

#include <array>
#include <stdexcept>

#include "launcher/launcher_core.h"

namespace tundra::launcher {
namespace {

constexpr std::uint64_t kSizeLimit = 2147483648ull; // 2 GiB: sizes and offsets are 32-bit
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Name = 0x0800;         // general purpose bit 11
// Packed as year since 1980 << 9, month << 5, day: 0 + 32 + 1 = 0x0021. A month or day of zero
// would be no valid date.
constexpr std::uint16_t kDate19800101 = 0x0021;     // the earliest MS-DOS date

// Low byte first, whatever the host's byte order; bits above 15 are dropped.
void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

// Low half first: 0x04034B50 becomes the bytes 50 4B 03 04, "PK" and two numbers.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // One step per bit, low bit first. For n = 128 seven shifts leave 1, and the eighth
            // gives t[128] = 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// The fields that the local and the central header share, from the version
// needed to extract through the name length.
void put_common(std::string& out, const ZipWriter::Entry& e) {
    put16(out, kVersion);
    put16(out, kUtf8Name);
    put16(out, 0); // stored
    put16(out, 0); // 00:00:00
    put16(out, kDate19800101);
    put32(out, e.crc);
    put32(out, e.size); // compressed
    put32(out, e.size); // uncompressed
    put16(out, std::uint32_t(e.name.size()));
    put16(out, 0); // extra field length
}

} // namespace

std::uint32_t crc32(const std::string& data) {
    const auto& table = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    // The cast keeps bytes of 0x80 and above from being sign-extended. Empty data leaves the start
    // value, which the final inversion turns into 0.
    for (const char byte : data) c = table[(c ^ std::uint8_t(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool zip_entry_fits(std::uint64_t archive_bytes, std::uint64_t data_bytes) {
    return archive_bytes < kSizeLimit && data_bytes < kSizeLimit;
}

ZipWriter::ZipWriter(const std::filesystem::path& target) : target_(target) {}

void ZipWriter::add(const std::string& name, const std::string& data) {
    if (!zip_entry_fits(archive_.size(), data.size())) throw std::runtime_error("report too large");
    // The offset is taken before anything is appended, so it points at this entry's local header.
    const Entry e{name, crc32(data), std::uint32_t(data.size()), std::uint32_t(archive_.size())};
    put32(archive_, 0x04034B50);
    put_common(archive_, e);
    archive_ += name;
    archive_ += data;
    entries_.push_back(e);
}

void ZipWriter::finish() {
    // Where the directory starts, read before its first record goes in. One entry "a.txt" of 3
    // bytes takes 30 + 5 + 3 = 38 bytes, so the directory starts at 38, is 46 + 5 = 51 long, and
    // the 22-byte end record makes 111.
    const std::uint32_t directory = std::uint32_t(archive_.size());
    for (const Entry& e : entries_) {
        put32(archive_, 0x02014B50);
        put16(archive_, kVersion); // made by: MS-DOS attribute conventions
        put_common(archive_, e);
        put16(archive_, 0); // comment length
        put16(archive_, 0); // disk number start
        put16(archive_, 0); // internal attributes
        put32(archive_, 0); // external attributes
        put32(archive_, e.offset);
        archive_ += e.name;
    }
    const std::uint32_t directory_size = std::uint32_t(archive_.size()) - directory;
    put32(archive_, 0x06054B50);
    // This disk's number and the disk where the directory starts: both 0 for a single-file
    // archive, which is also why the entry count follows twice.
    put16(archive_, 0);
    put16(archive_, 0);
    put16(archive_, std::uint32_t(entries_.size()));
    put16(archive_, std::uint32_t(entries_.size()));
    put32(archive_, directory_size);
    put32(archive_, directory);
    put16(archive_, 0);
    write_file_atomic(target_, archive_);
}

} // namespace tundra::launcher
