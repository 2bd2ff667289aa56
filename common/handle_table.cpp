#include "common/handle_table.h"

#include "common/host_hooks.h"

namespace Core::FileSys {

int HandleTable::CreateHandle() {
    // The host callback may take its own lock; call it outside ours.
    const int fd = Common::Host::FdAlloc();
    if (fd < 0) {
        return -1;
    }
    std::scoped_lock lock{m_mutex};
    auto& file = m_files[fd];
    if (file) {
        *file = File{};
    } else {
        file = std::make_unique<File>();
    }
    return fd;
}

void HandleTable::DeleteHandle(int fd) {
    bool held = false;
    {
        std::scoped_lock lock{m_mutex};
        held = m_files.erase(fd) != 0;
    }
    // Freeing a number we never held would release a guest file's descriptor.
    if (held) {
        Common::Host::FdFree(fd);
    }
}

File* HandleTable::GetFile(int fd) {
    std::scoped_lock lock{m_mutex};
    const auto it = m_files.find(fd);
    return it == m_files.end() ? nullptr : it->second.get();
}

} // namespace Core::FileSys
