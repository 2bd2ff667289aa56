#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Storage {

// Kinds of blob; each has its own file extension.
enum class BlobType : u32 {
    ShaderMeta = 0,   // ".meta"
    ShaderBinary = 1, // ".spv"
    PipelineKey = 2,  // ".key"
    ShaderProfile = 3, // ".bin"
    // 4 and above: ".blob"
};

[[nodiscard]] std::string_view BlobExtension(BlobType type);

// Size of the device profile record ("profile.bin") that marks a folder as
// one of this cache's.
inline constexpr std::size_t ProfileRecordSize = 64;

// The on-disk pipeline and shader cache: one file per blob in a folder of its
// own, written on a background thread so that callers never wait for the disk.
// The process has one (Common::Singleton); it is off unless
// ORVAND_SHADER_CACHE is set and not empty when it is created. Save may be
// called from any thread; Open, Close, Load and ForEachBlob only from the
// thread that runs the warm-up.
class DataBase {
public:
    DataBase();
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    // Creates the cache folder (Common::FS::GetUserPath of the shader-cache
    // kind), removes stale caches beside it and the ".tmp" files a write cut
    // short left inside it, and starts the writer thread.
    // Stays closed when the cache is off or the folder cannot be made.
    void Open();

    // Writes everything still queued, ends the writer thread and logs the
    // counters.
    void Close();

    [[nodiscard]] bool IsOpened() const {
        return opened_;
    }

    // Blobs queued or being written; 0 when closed. Callable from any thread:
    // an exit waits for it to reach 0.
    [[nodiscard]] std::size_t PendingWrites();

    // Queues the bytes for writing as the blob `name` of `type`; false when
    // closed. A blob whose file exists already is never rewritten.
    bool Save(BlobType type, std::string_view name, std::vector<u8>&& bytes);
    bool Save(BlobType type, std::string_view name, const std::vector<u32>& words);

    // The whole blob, or empty when closed, missing, empty or unreadable.
    // The word form drops 1 to 3 trailing bytes.
    void Load(BlobType type, std::string_view name, std::vector<u8>& out) const;
    void Load(BlobType type, std::string_view name, std::vector<u32>& out) const;

    // Calls fn with the bytes of every non-empty blob of `type`, in directory
    // order.
    void ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& fn) const;

    // Called after the warm-up has preloaded; nothing is left to do then.
    void FinishPreload() {}

private:
    struct PendingWrite {
        std::filesystem::path path;
        std::vector<u8> bytes;
    };

    [[nodiscard]] std::filesystem::path BlobPath(BlobType type, std::string_view name) const;
    void WriterLoop();
    void WriteOne(PendingWrite& entry);

    bool configured_ = false;
    u32 write_delay_ms_ = 0;
    std::atomic<bool> opened_{false}; // read by Save on other threads
    std::filesystem::path folder_;
    std::thread writer_;

    std::mutex mutex_; // guards queue_, writing_ and stop_; never held during file work
    std::condition_variable cv_;
    std::deque<PendingWrite> queue_;
    bool writing_ = false; // the writer holds an entry taken off the queue
    bool stop_ = false;
    // Changed only by the writer thread; read after it has ended.
    u32 written_ = 0;
    u32 failed_ = 0;
};

} // namespace Storage
