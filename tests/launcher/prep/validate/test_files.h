#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Crafted PARAM.SFO and executable images, and scratch game folders, for the
// validation tests.
namespace tundra::setup::test {

using Bytes = std::vector<std::uint8_t>;

// One index entry of a crafted PARAM.SFO. The value is copied into a reserved
// area of max_length bytes (zero-padded); length and max_length are written as
// given, so inconsistent entries can be made.
struct PsfRawEntry {
    std::string key;
    std::uint16_t format = 0x0204;
    std::string value;
    std::uint32_t length = 0;
    std::uint32_t max_length = 0;
};

PsfRawEntry psf_text(std::string key, std::string value);  // 0x0204, NUL counted
PsfRawEntry psf_int(std::string key, std::uint32_t value); // 0x0404, 4/4

// Header, index, key table (keys NUL-terminated, in order) and data table.
Bytes make_psf(const std::vector<PsfRawEntry>& entries);
// The usual keys of a game: TITLE_ID, APP_VER, CATEGORY, CONTENT_ID, TITLE,
// SYSTEM_VER.
Bytes game_psf(std::string_view title_id, std::string_view app_ver, std::string_view category);

void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put32(Bytes& b, std::size_t at, std::uint32_t v);
void put64(Bytes& b, std::size_t at, std::uint64_t v);

// A 64-byte ELF header: class, data encoding, e_type and e_machine set.
Bytes elf_header(std::uint8_t elf_class = 2, std::uint8_t data = 1, std::uint16_t type = 0xFE10,
                 std::uint16_t machine = 62);
// SELF container with one segment entry per flags word and, when given, the
// bytes of an embedded ELF header right after the entries.
Bytes self_image(const std::vector<std::uint64_t>& segment_flags, const Bytes& embedded = {});
// SELF header alone declaring `count` segments, padded to `total` bytes.
Bytes self_declaring(std::uint16_t count, std::size_t total);

// A scratch folder under the temporary folder, removed with everything in it
// (links removed as links, never followed) when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

    void write(const std::filesystem::path& rel, const Bytes& bytes) const;
    void write(const std::filesystem::path& rel, std::string_view text) const;
    void mkdir(const std::filesystem::path& rel) const;
    // A symbolic link at rel to target (absolute); false when the system
    // cannot make one.
    bool link(const std::filesystem::path& rel, const std::filesystem::path& target,
              bool directory) const;

private:
    std::filesystem::path root_;
};

// Deletes a tree without following reparse points.
void remove_tree(const std::filesystem::path& path);

} // namespace tundra::setup::test
