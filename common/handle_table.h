#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/types.h"

namespace Core::FileSys {

// What a GPU-side handle names.
enum class HandleKind : u8 {
    None = 0,
    EventQueue = 4,
};

// The small record behind one handle, zeroed at creation.
struct File {
    HandleKind kind{};
};

// Guest descriptors for GPU-side objects (event queues). Numbers come from the
// host's one descriptor table, so they never collide with guest files. One per
// process (Common::Singleton<HandleTable>); any thread may call it.
class HandleTable {
public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A new descriptor with a zeroed record, or -1 (and no record) when the
    // host has no free descriptor.
    int CreateHandle();

    // Forgets the record and gives the descriptor back to the host; a
    // descriptor this table does not hold is left alone.
    void DeleteHandle(int fd);

    // The record of `fd`, or null when there is none.
    File* GetFile(int fd);

private:
    std::mutex m_mutex;
    std::unordered_map<int, std::unique_ptr<File>> m_files;
};

} // namespace Core::FileSys
