#pragma once

#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace AmdGpu {

// Rounding of a shader stage's float operations: the 2-bit fields of the
// program resource register's float mode.
enum class FpRoundMode : u32 {
    NearestEven = 0,
    PlusInf = 1,
    MinInf = 2,
    ToZero = 3,
};

constexpr std::string_view NameOf(FpRoundMode mode) {
    switch (mode) {
    case FpRoundMode::NearestEven:
        return "NearestEven";
    case FpRoundMode::PlusInf:
        return "PlusInf";
    case FpRoundMode::MinInf:
        return "MinInf";
    case FpRoundMode::ToZero:
        return "ToZero";
    }
    return "Unknown";
}

} // namespace AmdGpu

template <>
struct fmt::formatter<AmdGpu::FpRoundMode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(AmdGpu::FpRoundMode mode, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(mode), ctx);
    }
};
