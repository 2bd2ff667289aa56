#pragma once

#include <filesystem>
#include <string>

#include <windows.h>

// Starting the runtime as a child of the launcher, for a play session and for
// the runtime-information query alike.
namespace tundra::launcher {

// Starts `program` with `command`, no standard input and its standard output
// and error on `out` and `err` (one handle may be both), in `folder`, without
// a console. Only those handles are inherited: without a handle list the child
// would get every handle of the launcher that is inheritable at that moment.
// `environment` is a UTF-16 block, or null for the launcher's own. Returns 0
// and fills `pi`, or the error of the failed start.
DWORD start_child_process(const std::filesystem::path& program, const std::wstring& command, wchar_t* environment,
                          const std::filesystem::path& folder, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi);

} // namespace tundra::launcher
