#pragma once

#include "common/types.h"

// The platform's kernel errors: 0x80020000 plus the errno number.
namespace Libraries::Kernel {

constexpr s32 ORBIS_OK = 0;
constexpr s32 ORBIS_KERNEL_ERROR_ENOENT = static_cast<s32>(0x80020002);
constexpr s32 ORBIS_KERNEL_ERROR_EBADF = static_cast<s32>(0x80020009);
constexpr s32 ORBIS_KERNEL_ERROR_ENOMEM = static_cast<s32>(0x8002000C);
constexpr s32 ORBIS_KERNEL_ERROR_EFAULT = static_cast<s32>(0x8002000E);
constexpr s32 ORBIS_KERNEL_ERROR_EINVAL = static_cast<s32>(0x80020016);
constexpr s32 ORBIS_KERNEL_ERROR_ETIMEDOUT = static_cast<s32>(0x8002003C);
constexpr s32 ORBIS_KERNEL_ERROR_ENAMETOOLONG = static_cast<s32>(0x8002003F);

// errno numbers of the two POSIX entry points.
constexpr int POSIX_ENOENT = 2;
constexpr int POSIX_EBADF = 9;
constexpr int POSIX_ENOMEM = 12;

} // namespace Libraries::Kernel
