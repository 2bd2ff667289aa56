#include "common/io_file.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <io.h>
#include <share.h>
#include <windows.h>

#include "common/assert.h"
#include "common/error.h"
#include "common/host_hooks.h"
#include "common/log.h"
#include "common/path_util.h"
#include "common/string_util.h"

namespace Common::FS {

namespace {

int ShareFlag(FileShareFlag flag) {
    switch (flag) {
    case FileShareFlag::ShareReadOnly:
        return _SH_DENYWR;
    case FileShareFlag::ShareWriteOnly:
        return _SH_DENYRD;
    case FileShareFlag::ShareReadWrite:
        return _SH_DENYNO;
    default:
        return _SH_DENYRW;
    }
}

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

int SeekOriginValue(SeekOrigin origin) {
    switch (origin) {
    case SeekOrigin::SetOrigin:
        return SEEK_SET;
    case SeekOrigin::CurrentPosition:
        return SEEK_CUR;
    case SeekOrigin::End:
        return SEEK_END;
    }
    UNREACHABLE_MSG("Impossible SeekOrigin {}", static_cast<u32>(origin));
}

// A read-write section of the whole file, through the host's CreateFileMapping2
// when it gives one.
HANDLE CreateReadWriteSection(HANDLE file) {
    if (Host::create_file_mapping_callback) {
        // Both rights: a section with map-write only cannot be mapped for reading.
        return Host::create_file_mapping_callback(file, nullptr, FILE_MAP_READ | FILE_MAP_WRITE,
                                                  PAGE_READWRITE, SEC_COMMIT, 0, nullptr,
                                                  nullptr, 0);
    }
    return CreateFileMappingW(file, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 0, nullptr);
}

std::filesystem::path PathFromUTF8(std::string_view path) {
    return std::filesystem::path(UTF8ToUTF16W(path));
}

} // namespace

const wchar_t* AccessModeString(FileAccessMode mode, FileType type) {
    const bool binary = type == FileType::BinaryFile;
    switch (mode) {
    case FileAccessMode::Read:
        return binary ? L"rb" : L"r";
    case FileAccessMode::ReadWrite:
    case FileAccessMode::ReadWriteMap:
        return binary ? L"r+b" : L"r+";
    case FileAccessMode::Append:
        return binary ? L"ab" : L"a";
    case FileAccessMode::ReadAppend:
        return binary ? L"a+b" : L"a+";
    case FileAccessMode::Write:
        return binary ? L"wb" : L"w";
    }
    return L"";
}

IOFile::IOFile() = default;

IOFile::IOFile(const std::string& path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(PathFromUTF8(path), mode, type, flag) {}

IOFile::IOFile(std::string_view path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(PathFromUTF8(path), mode, type, flag) {}

IOFile::IOFile(const std::filesystem::path& path, FileAccessMode mode, FileType type,
               FileShareFlag flag)
    : file_access_mode{mode}, file_type{type} {
    Open(path, mode, type, flag);
}

IOFile::~IOFile() {
    Close();
}

IOFile::IOFile(IOFile&& other) noexcept
    : file{std::exchange(other.file, nullptr)}, file_path{std::move(other.file_path)},
      file_access_mode{other.file_access_mode}, file_type{other.file_type},
      file_mapping{std::exchange(other.file_mapping, nullptr)} {
    other.file_path.clear();
}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    if (this != &other) {
        Close();
        file = std::exchange(other.file, nullptr);
        file_path = std::move(other.file_path);
        other.file_path.clear();
        file_access_mode = other.file_access_mode;
        file_type = other.file_type;
        file_mapping = std::exchange(other.file_mapping, nullptr);
    }
    return *this;
}

int IOFile::Open(const std::filesystem::path& path, FileAccessMode mode, FileType type,
                 FileShareFlag flag) {
    Close();
    file_path = path;
    file_access_mode = mode;
    file_type = type;

    const wchar_t* mode_string = AccessModeString(mode, type);
    errno = 0;
    int result = 0;
    if (mode_string[0] == L'\0') {
        // The C runtime treats an empty mode as an invalid parameter, which
        // ends the process on Windows instead of failing the open.
        result = EINVAL;
    } else if (flag == FileShareFlag::ShareNone) {
        result = _wfopen_s(&file, path.c_str(), mode_string);
    } else {
        file = _wfsopen(path.c_str(), mode_string, ShareFlag(flag));
        result = file ? 0 : errno;
    }
    if (!file) {
        if (result == 0) {
            result = EINVAL;
        }
        LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
                  PathToUTF8String(file_path), ErrorText(result));
        return result;
    }
    return 0;
}

void IOFile::Close() {
    if (!file) {
        return;
    }
    errno = 0;
    if (std::fclose(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to close the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
    }
    file = nullptr;
    // Only a section is ours to close; other modes store the file's handle.
    if (file_mapping && file_access_mode == FileAccessMode::ReadWriteMap) {
        CloseHandle(file_mapping);
    }
    file_mapping = nullptr;
}

bool IOFile::Flush() const {
    if (!file) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to flush the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (!file) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0 || _commit(_fileno(file)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to commit the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ErrorText(errno));
        return false;
    }
    return true;
}

bool IOFile::SetSize(u64 size) const {
    if (!file) {
        return false;
    }
    errno = 0;
    // A size beyond the signed range would reach the C runtime as a negative
    // one, an invalid parameter that ends the process.
    const errno_t result = size > static_cast<u64>(std::numeric_limits<s64>::max())
                               ? EINVAL
                               : _chsize_s(_fileno(file), static_cast<long long>(size));
    if (result != 0) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUTF8String(file_path), size, ErrorText(result));
        return false;
    }
    return true;
}

u64 IOFile::GetSize() const {
    if (!file) {
        return 0;
    }
    // The directory entry lags behind buffered writes.
    if (!Flush()) {
        return 0;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_path, ec);
    if (ec) {
        LOG_ERROR(Common_Filesystem, "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUTF8String(file_path), ec.message());
        return 0;
    }
    return static_cast<u64>(size);
}

bool IOFile::Seek(s64 offset, SeekOrigin origin) const {
    const int whence = SeekOriginValue(origin);
    if (!file) {
        return false;
    }
    errno = 0;
    if (_fseeki64(file, offset, whence) != 0) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUTF8String(file_path), offset, static_cast<u32>(origin),
                  ErrorText(errno));
        return false;
    }
    return true;
}

s64 IOFile::Tell() const {
    if (!file) {
        return 0;
    }
    return _ftelli64(file);
}

std::string IOFile::ReadString(u64 length) const {
    std::string string(static_cast<std::size_t>(length), '\0');
    ReadAll(string.data(), string.size());
    return string;
}

std::size_t IOFile::WriteString(std::string_view string) const {
    return WriteAll(string.data(), string.size());
}

std::size_t IOFile::ReadBytes(void* data, std::size_t size) const {
    if (!file || size == 0) {
        return 0;
    }
    return std::fread(data, 1, size, file);
}

std::size_t IOFile::WriteBytes(const void* data, std::size_t size) const {
    if (!file || size == 0) {
        return 0;
    }
    return std::fwrite(data, 1, size, file);
}

std::size_t IOFile::ReadAll(void* data, std::size_t size) const {
    errno = 0;
    const std::size_t read = file ? ReadBytes(data, size) : 0;
    ASSERT_MSG(read == size, "Failed to read file, error = {}", ErrorText(errno));
    return read;
}

std::size_t IOFile::WriteAll(const void* data, std::size_t size) const {
    if (!file) {
        return 0;
    }
    errno = 0;
    const std::size_t written = WriteBytes(data, size);
    ASSERT_MSG(written == size, "Failed to write to file, error = {}", ErrorText(errno));
    Flush();
    return written;
}

void* IOFile::GetFileMapping() {
    if (file_mapping) {
        return file_mapping;
    }
    HANDLE handle = file ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))) : nullptr;
    if (handle == INVALID_HANDLE_VALUE) {
        handle = nullptr;
    }
    if (handle && file_access_mode == FileAccessMode::ReadWriteMap) {
        handle = CreateReadWriteSection(handle);
    }
    ASSERT_MSG(handle != nullptr, "{}", GetLastErrorMsg());
    file_mapping = handle;
    return file_mapping;
}

void IOFile::Unlink() {
    if (!file) {
        return;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
        LOG_ERROR(Common_Filesystem, "Failed to unlink the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
    }
}

u64 GetDirectorySize(const std::filesystem::path& dir) {
    u64 total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) {
                total += static_cast<u64>(size);
            }
        }
    }
    return total;
}

} // namespace Common::FS
