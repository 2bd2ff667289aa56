#pragma once

#include <span>

#include "common/types.h"

// The Gnm builders of draws, dispatches, markers, the flip wait, the VGT
// control register and the default hardware and context state. Each writes
// exactly the dwords the game reserved (a filler NOP closes the rest: only its
// header and first body dword are written) and nothing when it refuses an
// argument (-1; the default-state builders answer 0 and otherwise the dwords
// written).
namespace Libraries::GnmDriver {

// The per-frame initial state sequences and the default-state tables.
extern const u32 InitSequence[117];
extern const u32 InitSequence175[117];
extern const u32 InitSequence200[120];
extern const u32 InitSequence200Neo[133];
extern const u32 InitSequence350[126];
extern const u32 InitSequence350Neo[136];
extern const u32 CtxInitSequence[15];
extern const u32 CtxInitSequenceNeo[19];
extern const u32 CtxInitSequence400[98];
extern const u32 CtxInitSequence400Neo[102];

// The initial sequence of a frame for an SDK version and console model.
std::span<const u32> InitialSequence(u32 sdk_version, bool neo);

SYSV_ABI s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr, u32 flags,
                             u32 type);
SYSV_ABI s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags);
SYSV_ABI s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count,
                                   u32 flags);
SYSV_ABI s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage,
                                     u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                     u32 flags);
SYSV_ABI s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 stage,
                                u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
SYSV_ABI s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                          u32 stage, u32 vertex_sgpr_offset,
                                          u32 instance_sgpr_offset, u32 flags);
SYSV_ABI s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                     u32 stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                     u32 flags);
SYSV_ABI s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset,
                                               u32 max_count, u64 count_addr, u32 stage,
                                               u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                               u32 flags);
SYSV_ABI s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y,
                                  u32 threads_z, u32 flags);
SYSV_ABI s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags);
SYSV_ABI s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 modifier);
// Fatal after their log lines: no packet form is known.
SYSV_ABI s32 sceGnmDrawIndexMultiInstanced();
SYSV_ABI s32 sceGnmDrawIndirectCountMulti();

SYSV_ABI s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker);
SYSV_ABI s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker);
SYSV_ABI s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker, u32 color);
SYSV_ABI s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle, u32 buf_idx);
SYSV_ABI s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_sz_minus_one,
                                 u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop_mode);

SYSV_ABI s32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size);
SYSV_ABI s32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size);
// Forwards to one of the two above by the SDK version.
SYSV_ABI s32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size);

} // namespace Libraries::GnmDriver
