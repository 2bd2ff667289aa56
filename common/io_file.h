#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/types.h"

namespace Common::FS {

enum class FileAccessMode : u32 {
    Read = 1,
    ReadWrite = 2,       // an existing file
    ReadWriteMap = 3,    // an existing file; GetFileMapping makes a section
    Append = 4,
    ReadAppend = 5,
    Write = 8,           // creates or truncates
};

enum class FileType : u32 {
    BinaryFile = 0,
    TextFile = 1,
};

enum class FileShareFlag : u32 {
    ShareNone = 0,      // exclusive
    ShareReadOnly = 1,  // others may read, not write
    ShareWriteOnly = 2, // others may write, not read
    ShareReadWrite = 3, // others may do both
};

enum class SeekOrigin : u32 {
    SetOrigin = 0,
    CurrentPosition = 1,
    End = 2,
};

// The C-runtime stream mode for an access mode and file type; "" for an
// access mode that has none (the open then fails).
[[nodiscard]] const wchar_t* AccessModeString(FileAccessMode mode, FileType type);

// Owner of one open C-runtime stream on a wide path. Failures are logged
// (class "Common.Filesystem") and reported by the results; a failed mapping
// or a short read of a whole string is fatal. One thread at a time.
class IOFile final {
public:
    IOFile();
    explicit IOFile(const std::string& path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(std::string_view path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(const std::filesystem::path& path, FileAccessMode mode,
                    FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    // The C-runtime error number, 0 on success.
    int Open(const std::filesystem::path& path, FileAccessMode mode,
             FileType type = FileType::BinaryFile,
             FileShareFlag flag = FileShareFlag::ShareReadOnly);
    void Close();

    [[nodiscard]] bool IsOpen() const noexcept {
        return file != nullptr;
    }
    [[nodiscard]] const std::filesystem::path& GetPath() const noexcept {
        return file_path;
    }
    [[nodiscard]] FileAccessMode GetAccessMode() const noexcept {
        return file_access_mode;
    }
    [[nodiscard]] FileType GetType() const noexcept {
        return file_type;
    }

    bool Flush() const;
    // Flushes and commits the data to the disk.
    bool Commit() const;
    bool SetSize(u64 size) const;
    // 0 for a closed file or when the size cannot be read.
    [[nodiscard]] u64 GetSize() const;
    bool Seek(s64 offset, SeekOrigin origin = SeekOrigin::SetOrigin) const;
    [[nodiscard]] s64 Tell() const;

    // Exactly `length` bytes; a short read is fatal.
    [[nodiscard]] std::string ReadString(u64 length) const;
    // Writes the whole text; a failed write is fatal. Nothing when closed.
    std::size_t WriteString(std::string_view string) const;

    // `count` objects of T (bytes by default); the number moved, 0 when
    // closed. Errors go to the caller.
    template <typename T = u8>
        requires std::is_trivially_copyable_v<T>
    std::size_t ReadRaw(void* data, std::size_t count) const {
        return ReadBytes(data, count * sizeof(T)) / sizeof(T);
    }
    template <typename T = u8>
        requires std::is_trivially_copyable_v<T>
    std::size_t WriteRaw(const void* data, std::size_t count) const {
        return WriteBytes(data, count * sizeof(T)) / sizeof(T);
    }

    // Whole spans; a short transfer is fatal. Reading a closed file is a
    // short read; writing one does nothing.
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    std::size_t ReadSpan(std::span<T> data) const {
        return ReadAll(data.data(), data.size_bytes()) / sizeof(T);
    }
    template <typename T>
        requires std::is_trivially_copyable_v<T>
    std::size_t WriteSpan(std::span<const T> data) const {
        return WriteAll(data.data(), data.size_bytes()) / sizeof(T);
    }

    // For ReadWriteMap a section of the whole file (released by Close); for
    // other modes the file's own host handle. A null handle is fatal.
    void* GetFileMapping();

    // Marks the open file for deletion when its last handle closes.
    void Unlink();

private:
    std::size_t ReadBytes(void* data, std::size_t size) const;
    std::size_t WriteBytes(const void* data, std::size_t size) const;
    std::size_t ReadAll(void* data, std::size_t size) const;
    std::size_t WriteAll(const void* data, std::size_t size) const;

    std::FILE* file = nullptr;
    std::filesystem::path file_path;
    FileAccessMode file_access_mode{};
    FileType file_type{};
    void* file_mapping = nullptr;
};

// Sum of the sizes of the regular files below `dir`, recursively.
[[nodiscard]] u64 GetDirectorySize(const std::filesystem::path& dir);

} // namespace Common::FS
