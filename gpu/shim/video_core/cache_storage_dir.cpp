/*
 * Keeps each blob as one file in a single folder and leaves the disk writes to one background
 * thread. Open cleans up leftovers before it starts that thread. Save only builds a path and
 * queues the bytes under the mutex, then WriterLoop takes entries off one at a time and WriteOne
 * brings each to disk through a temporary file and a rename. Load and ForEachBlob read the folder
 * directly, so a blob that is still queued does not show up there. Close lets the queue drain and
 * joins the thread before it reads the counters.
 */
#include "gpu/shim/video_core/cache_storage_dir.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include <windows.h>

#include "common/log.h"
#include "common/path_util.h"
#include "common/string_util.h"

namespace Storage {

namespace {

namespace fs = std::filesystem;

// Opens at the end so that the first tellg gives the size. A missing, empty or unreadable file
// gives the same empty result, so callers cannot tell these apart.
std::vector<u8> ReadBlob(const fs::path& path) {
    std::ifstream file{path, std::ios::binary | std::ios::ate};
    if (!file) {
        return {};
    }
    const std::streamoff size = file.tellg();
    // tellg returns -1 on failure, so one test covers an error and an empty file.
    if (size < 1) {
        return {};
    }
    std::vector<u8> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    // A short read sets the fail state, so a blob that arrives only in part is dropped whole.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return {};
    }
    return bytes;
}

bool IsHexRun(std::wstring_view text) {
    if (text.empty()) {
        return false;
    }
    for (const wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

// "osc-<hex>-<hex>" as the folder name of a cache is written (lower case).
bool IsCacheFolderName(std::wstring_view name) {
    if (!name.starts_with(L"osc-")) {
        return false;
    }
    // For "osc-1a-2b" this leaves "1a-2b" with the dash at 2, and both runs are hex. "osc-1-2-3"
    // fails because its second run is "2-3".
    const std::wstring_view rest = name.substr(4);
    const std::size_t dash = rest.find(L'-');
    return dash != std::wstring_view::npos && IsHexRun(rest.substr(0, dash)) &&
           IsHexRun(rest.substr(dash + 1));
}

// std::filesystem does not see every junction as a link here, so the
// attributes decide: anything with a reparse point is never entered.
bool IsPlainDirectory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsPlainFile(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Only the size of profile.bin is compared, not its content. The high word must be 0, or a file of
// 4 GiB plus 64 bytes would pass on its low word alone.
bool HoldsProfileRecord(const fs::path& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const fs::path profile = folder / L"profile.bin";
    if (!GetFileAttributesExW(profile.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    return IsPlainFile(data.dwFileAttributes) && data.nFileSizeHigh == 0 &&
           data.nFileSizeLow == ProfileRecordSize;
}

// Calls fn(name, attributes) for every entry of `folder` but "." and "..".
template <class Fn>
void ForEachEntry(const fs::path& folder, Fn&& fn) {
    WIN32_FIND_DATAW data{};
    const fs::path pattern = folder / L"*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    // FindFirstFileW has already delivered the first entry, so it is handled before FindNextFileW
    // is asked for another.
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") {
            fn(name, data.dwFileAttributes);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// A cache holds only blob files: a folder with anything else in it is left
// whole.
void RemoveCacheFolder(const fs::path& folder) {
    // Paths are gathered first and deleted later: an unexpected entry may come last in the
    // listing, and by then nothing may be gone.
    std::vector<fs::path> files;
    bool only_files = true;
    ForEachEntry(folder, [&](std::wstring_view name, DWORD attributes) {
        if (IsPlainFile(attributes)) {
            files.push_back(folder / name);
        } else {
            only_files = false;
        }
    });
    if (!only_files) {
        return;
    }
    for (const fs::path& file : files) {
        DeleteFileW(file.c_str());
    }
    // Succeeds only on an empty folder, so a file that could not be deleted keeps its folder in
    // place.
    RemoveDirectoryW(folder.c_str());
}

// Deletes the caches of other builds beside `current`: folders named
// "osc-<hex>-<hex>" that hold a profile record, never `current` itself, and
// never through a link or junction. Failures are ignored.
void RemoveStaleCaches(const fs::path& current) {
    const fs::path parent = current.parent_path();
    const std::wstring own_name = current.filename().wstring();
    std::vector<fs::path> stale;
    ForEachEntry(parent, [&](std::wstring_view name, DWORD attributes) {
        // Cache names are lower case, so another spelling of the current
        // folder's name is no cache name at all.
        if (!IsPlainDirectory(attributes) || !IsCacheFolderName(name) || name == own_name) {
            return;
        }
        const fs::path folder = parent / name;
        // The attributes are read again from the path itself, so the listing and the entry must
        // both say plain directory before profile.bin is looked at.
        if (IsPlainDirectory(GetFileAttributesW(folder.c_str())) && HoldsProfileRecord(folder)) {
            stale.push_back(folder);
        }
    });
    for (const fs::path& folder : stale) {
        RemoveCacheFolder(folder);
    }
}

// A write the process ended in the middle of leaves its temporary file; the
// blob itself was never renamed into place, so the next write starts afresh.
void RemoveTemporaryFiles(const fs::path& folder) {
    std::vector<fs::path> temporary;
    ForEachEntry(folder, [&](std::wstring_view name, DWORD attributes) {
        // Matches the names WriteOne gives its temporary files, such as "x.spv.tmp".
        if (IsPlainFile(attributes) && name.ends_with(L".tmp")) {
            temporary.push_back(folder / name);
        }
    });
    for (const fs::path& file : temporary) {
        DeleteFileW(file.c_str());
    }
}

} // namespace

std::string_view BlobExtension(BlobType type) {
    switch (type) {
    case BlobType::ShaderMeta:
        return ".meta";
    case BlobType::ShaderBinary:
        return ".spv";
    case BlobType::PipelineKey:
        return ".key";
    case BlobType::ShaderProfile:
        return ".bin";
    default:
        return ".blob";
    }
}

DataBase::DataBase() {
    const char* root = std::getenv("ORVAND_SHADER_CACHE");
    // Only presence counts here: "0" turns the cache on as well, and the folder comes from
    // GetUserPath, not from this value.
    configured_ = root != nullptr && root[0] != '\0';
    // Holds every write between its file and its rename, so that a test can
    // end the process while writes are in flight.
    if (const char* delay = std::getenv("ORVAND_SHADER_CACHE_WRITE_DELAY_MS")) {
        // Text without leading digits converts to 0, which means no delay.
        write_delay_ms_ = static_cast<u32>(std::strtoul(delay, nullptr, 10));
    }
}

DataBase::~DataBase() {
    // Destroying a std::thread that is still joinable ends the process, so the writer has to be
    // joined here at the latest.
    Close();
}

void DataBase::Open() {
    if (opened_ || !configured_) {
        return;
    }
    const fs::path folder = Common::FS::GetUserPath(Common::FS::PathType::ShaderCache);
    if (folder.empty()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        LOG_WARNING(Render, "shader cache: cannot create {}: {}; running without it",
                    Common::FS::PathToUTF8String(folder),
                    ec ? ec.message() : std::string{"not a folder"});
        return;
    }
    // Both cleanups run before the writer starts, so no temporary file of a write in progress here
    // can be deleted.
    RemoveStaleCaches(folder);
    RemoveTemporaryFiles(folder);
    folder_ = folder;
    {
        std::scoped_lock lock{mutex_};
        // Needed when the cache is opened again after Close: with the flag still set, the new
        // writer would end as soon as it found the queue empty.
        stop_ = false;
    }
    writer_ = std::thread{[this] { WriterLoop(); }};
    // Set after folder_, so a Save on another thread that reads true here also sees the finished
    // path.
    opened_ = true;
    LOG_INFO(Render, "shader cache: {}", Common::FS::PathToUTF8String(folder_));
}

void DataBase::Close() {
    if (!opened_) {
        return;
    }
    {
        std::scoped_lock lock{mutex_};
        stop_ = true;
        cv_.notify_all();
    }
    // Joined without the mutex, since WriterLoop needs it to take the remaining entries; holding
    // it here would deadlock.
    writer_.join();
    opened_ = false;
    LOG_INFO(Render, "shader cache: closed ({} blobs written, {} failed)", written_, failed_);
}

fs::path DataBase::BlobPath(BlobType type, std::string_view name) const {
    std::string file_name{name};
    file_name += BlobExtension(type);
    return folder_ / Common::UTF8ToUTF16W(file_name);
}

std::size_t DataBase::PendingWrites() {
    std::scoped_lock lock{mutex_};
    // The entry being written has already left the queue, so it is added back: three queued and
    // one in progress give 4.
    return queue_.size() + (writing_ ? 1 : 0);
}

bool DataBase::Save(BlobType type, std::string_view name, std::vector<u8>&& bytes) {
    if (!opened_) {
        return false;
    }
    PendingWrite entry{BlobPath(type, name), std::move(bytes)};
    {
        std::scoped_lock lock{mutex_};
        queue_.push_back(std::move(entry));
    }
    cv_.notify_one();
    return true;
}

bool DataBase::Save(BlobType type, std::string_view name, const std::vector<u32>& words) {
    std::vector<u8> bytes(words.size() * sizeof(u32));
    // An empty vector may hand out a null pointer, which memcpy must not get even for 0 bytes.
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), words.data(), bytes.size());
    }
    return Save(type, name, std::move(bytes));
}

void DataBase::Load(BlobType type, std::string_view name, std::vector<u8>& out) const {
    out.clear();
    if (opened_) {
        out = ReadBlob(BlobPath(type, name));
    }
}

void DataBase::Load(BlobType type, std::string_view name, std::vector<u32>& out) const {
    std::vector<u8> bytes;
    Load(type, name, bytes);
    // Integer division drops the tail: 10 bytes become 2 words.
    out.resize(bytes.size() / sizeof(u32));
    if (!out.empty()) {
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(u32));
    }
}

void DataBase::ForEachBlob(BlobType type,
                           const std::function<void(std::vector<u8>&&)>& fn) const {
    if (!opened_) {
        return;
    }
    const fs::path extension = Common::UTF8ToUTF16W(BlobExtension(type));
    std::error_code ec;
    for (fs::directory_iterator it{folder_, ec}, end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        // A temporary file has the extension ".tmp", so a blob still being written is skipped.
        if (!it->is_regular_file(status_ec) || it->path().extension() != extension) {
            continue;
        }
        std::vector<u8> bytes = ReadBlob(it->path());
        if (!bytes.empty()) {
            fn(std::move(bytes));
        }
    }
}

void DataBase::WriterLoop() {
    for (;;) {
        PendingWrite entry;
        {
            std::unique_lock lock{mutex_};
            // Cleared only on the next round, after WriteOne has returned, so PendingWrites counts
            // the entry until its work is done.
            writing_ = false;
            cv_.wait(lock, [this] { return !queue_.empty() || stop_; });
            // After the wait an empty queue means stop_ is set. With entries left the loop goes
            // on, which is how Close gets everything written.
            if (queue_.empty()) {
                return;
            }
            entry = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
        }
        WriteOne(entry);
    }
}

void DataBase::WriteOne(PendingWrite& entry) {
    std::error_code ec;
    const fs::file_status status = fs::status(entry.path, ec);
    if (fs::exists(status)) {
        return; // blobs are never rewritten, and a drop is not counted
    }
    fs::path temporary = entry.path;
    temporary += ".tmp";
    bool ok = false;
    {
        std::ofstream file{temporary, std::ios::binary | std::ios::trunc};
        if (file) {
            file.write(reinterpret_cast<const char*>(entry.bytes.data()),
                       static_cast<std::streamsize>(entry.bytes.size()));
            // Closed before the test because buffered bytes may fail only when flushed, and before
            // the rename so that the file is no longer open.
            file.close();
            ok = !file.fail();
        }
    }
    if (ok && write_delay_ms_ != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds{write_delay_ms_});
    }
    if (ok) {
        // The blob's final name appears only with its full content, so readers do not meet half a
        // file.
        fs::rename(temporary, entry.path, ec);
        ok = !ec;
    }
    if (!ok) {
        ++failed_;
        fs::remove(temporary, ec);
        return;
    }
    ++written_;
}

} // namespace Storage
