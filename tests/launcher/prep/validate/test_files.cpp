#include "tests/launcher/prep/validate/test_files.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>

#include <windows.h>

namespace tundra::setup::test {

namespace fs = std::filesystem;

PsfRawEntry psf_text(std::string key, std::string value) {
    const auto length = static_cast<std::uint32_t>(value.size() + 1);
    return {std::move(key), 0x0204, std::move(value), length, (length + 3) & ~3u};
}

PsfRawEntry psf_int(std::string key, std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return {std::move(key), 0x0404, bytes, 4, 4};
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    if (b.size() < at + 8) b.resize(at + 8);
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes make_psf(const std::vector<PsfRawEntry>& entries) {
    Bytes keys;
    Bytes data;
    Bytes index;
    for (const PsfRawEntry& e : entries) {
        const std::size_t at = index.size();
        put16(index, at, static_cast<std::uint16_t>(keys.size()));
        put16(index, at + 2, e.format);
        put32(index, at + 4, e.length);
        put32(index, at + 8, e.max_length);
        put32(index, at + 12, static_cast<std::uint32_t>(data.size()));
        keys.insert(keys.end(), e.key.begin(), e.key.end());
        keys.push_back(0);
        Bytes value(e.max_length, 0);
        std::copy_n(e.value.begin(), std::min<std::size_t>(e.value.size(), value.size()), value.begin());
        data.insert(data.end(), value.begin(), value.end());
    }
    Bytes file;
    const auto key_start = static_cast<std::uint32_t>(20 + index.size());
    put32(file, 0, 0x46535000);
    put32(file, 4, 0x101);
    put32(file, 8, key_start);
    put32(file, 12, static_cast<std::uint32_t>(key_start + keys.size()));
    put32(file, 16, static_cast<std::uint32_t>(entries.size()));
    file.insert(file.end(), index.begin(), index.end());
    file.insert(file.end(), keys.begin(), keys.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

Bytes game_psf(std::string_view title_id, std::string_view app_ver, std::string_view category) {
    return make_psf({
        psf_text("APP_VER", std::string(app_ver)),
        psf_text("CATEGORY", std::string(category)),
        psf_text("CONTENT_ID", "UP0000-" + std::string(title_id) + "_00-ORVANDCLASHARENA"),
        psf_int("SYSTEM_VER", 0x05050000),
        psf_text("TITLE", "Orvand Clash Arena+"),
        psf_text("TITLE_ID", std::string(title_id)),
    });
}

Bytes elf_header(std::uint8_t elf_class, std::uint8_t data, std::uint16_t type, std::uint16_t machine) {
    Bytes b(64, 0);
    b[0] = 0x7F;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = elf_class;
    b[5] = data;
    b[6] = 1;
    put16(b, 16, type);
    put16(b, 18, machine);
    return b;
}

Bytes self_image(const std::vector<std::uint64_t>& segment_flags, const Bytes& embedded) {
    Bytes b(32, 0);
    put32(b, 0, 0x1D3D154F);
    put16(b, 24, static_cast<std::uint16_t>(segment_flags.size()));
    for (const std::uint64_t flags : segment_flags) {
        const std::size_t at = b.size();
        b.resize(at + 32, 0);
        put64(b, at, flags);
        put64(b, at + 8, 0x1000 * (at / 32)); // offset: anything
    }
    b.insert(b.end(), embedded.begin(), embedded.end());
    return b;
}

Bytes self_declaring(std::uint16_t count, std::size_t total) {
    Bytes b(total, 0);
    put32(b, 0, 0x1D3D154F);
    put16(b, 24, count);
    return b;
}

namespace {

std::atomic<unsigned> g_scratch_serial{0};

} // namespace

ScratchDir::ScratchDir() {
    root_ = fs::temp_directory_path() /
            ("orvand-validate-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(g_scratch_serial++));
    remove_tree(root_);
    fs::create_directories(root_);
}

ScratchDir::~ScratchDir() {
    remove_tree(root_);
}

void ScratchDir::write(const fs::path& rel, const Bytes& bytes) const {
    const fs::path target = root_ / rel;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test file");
}

void ScratchDir::write(const fs::path& rel, std::string_view text) const {
    write(rel, Bytes(text.begin(), text.end()));
}

void ScratchDir::mkdir(const fs::path& rel) const {
    fs::create_directories(root_ / rel);
}

bool ScratchDir::link(const fs::path& rel, const fs::path& target, bool directory) const {
    const fs::path at = root_ / rel;
    fs::create_directories(at.parent_path());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) return true;
    // Older systems refuse the unprivileged flag itself.
    flags &= ~static_cast<DWORD>(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) return true;
    return false;
}

void remove_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data{};
        const fs::path pattern = path / L"*";
        HANDLE find = FindFirstFileW(pattern.c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..") remove_tree(path / name);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    if (directory) {
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

} // namespace tundra::setup::test
