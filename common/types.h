#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-width names used across the GPU side.
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;
using f32 = float;
using f64 = double;
using uptr = std::uintptr_t;

// Functions the guest calls, and callbacks it passes, use the guest's System V
// calling convention. Under mingw gcc 12 such a function cannot need local
// clean-up: keep it a thin wrapper around a [[gnu::noinline]] host function.
#define SYSV_ABI __attribute__((sysv_abi))
