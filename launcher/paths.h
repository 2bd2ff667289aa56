#pragma once

#include <filesystem>

namespace tundra {

// %LOCALAPPDATA%\OrvandTundra. Creates nothing; throws std::runtime_error
// "Cannot resolve the per-user Local AppData folder" when the known folder is unknown.
std::filesystem::path default_data_dir();

namespace launcher {

// The folder of the launcher's executable; empty when the module path is unreadable.
std::filesystem::path exe_dir();

} // namespace launcher
} // namespace tundra
