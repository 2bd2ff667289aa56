#pragma once

#include "common/types.h"

// The Gnm builders that bind one shader stage: the program address and
// resource words into SH registers and the stage's context registers. The
// Update forms write each context-register write as a register-update NOP of
// the same length, which the command processor skips. Every sequence ends
// with a filler NOP of which only the header and first body dword are written.
namespace Libraries::GnmDriver {

// The programs the library carries, 256-byte aligned: two pixel shaders and
// one vertex shader, each GCN code with its binary-info footer and register
// words.
extern const u32 ps0_code[29];
extern const u32 ps1_code[27];
extern const u32 shader_code[32];

SYSV_ABI s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 shader_modifier);
SYSV_ABI s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs,
                                  u32 shader_modifier);
SYSV_ABI s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
SYSV_ABI s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
SYSV_ABI s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
SYSV_ABI s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
SYSV_ABI s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs);
SYSV_ABI s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs,
                                           u32 modifier);
SYSV_ABI s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 shader_modifier);
SYSV_ABI s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
SYSV_ABI s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
SYSV_ABI s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 param4);
SYSV_ABI s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
SYSV_ABI s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 shader_modifier);
SYSV_ABI s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 shader_modifier);
SYSV_ABI s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 shader_modifier);

} // namespace Libraries::GnmDriver
