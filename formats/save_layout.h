#pragma once

// Where the game's system save lives under the user folder: the runtime's
// save-data service writes it there and the launcher's save tools read and
// replace it. Plain data only: both programs include this header.

#include <cstdint>

namespace tundra::save_layout {

inline constexpr char kTitleId[] = "CUSA04826";
// <user folder>/savedata/<user id>/<title id>/<save directory>
inline constexpr char kSaveDataFolder[] = "savedata";
inline constexpr int kUserId = 1;
inline constexpr char kUserIdText[] = "1";
inline constexpr char kSystemSaveDir[] = "SYSTEM-DATA";
inline constexpr char kSaveFileName[] = "SAVE-DATA.DAT";
// The parameter file of a save directory.
inline constexpr char kParamFolder[] = "sce_sys";
inline constexpr char kParamFileName[] = "param.bin";

// A save of the game is exactly this long.
inline constexpr std::uint64_t kSaveBytes = 200000;

} // namespace tundra::save_layout
