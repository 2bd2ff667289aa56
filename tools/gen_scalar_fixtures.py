#!/usr/bin/env python3
"""Assembles the GCN programs of the scalar ALU, scalar memory and flow-control
translation tests with llvm-mc's amdgcn assembler (-mcpu=bonaire), in the
form of tools/gen_frontend_fixtures.py (a line is text, or (text, patches)).

The ALU tests read 32-bit sources from s10 and s11, 64-bit ones from s[12:13]
and s[14:15], and results from s20 (s[20:21] when 64-bit, s[20:22] for the
96-bit add).

Usage: tools/gen_scalar_fixtures.py [OUTPUT_ROOT]
Writes tests/shader_recompiler/frontend/translate/scalar_programs.inc under
OUTPUT_ROOT (the repository by default; the freshness test passes a scratch
folder).
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_frontend_fixtures  # noqa: E402  (its writer and llvm-mc driver)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join("tests", "shader_recompiler", "frontend", "translate", "scalar_programs.inc")

PROGRAMS = {}


def family(name, lines):
    """One program per line, named <name><index>."""
    for i, line in enumerate(lines):
        PROGRAMS[f"{name}{i}"] = [line] if not isinstance(line, list) else line


CMP_KINDS = ("eq", "lg", "gt", "ge", "lt", "le")

family("Sop2", [
    "s_add_u32 s20, s10, s11", "s_sub_u32 s20, s10, s11", "s_add_i32 s20, s10, s11",
    "s_sub_i32 s20, s10, s11", "s_addc_u32 s20, s10, s11", "s_subb_u32 s20, s10, s11",
    "s_min_i32 s20, s10, s11", "s_min_u32 s20, s10, s11", "s_max_i32 s20, s10, s11",
    "s_max_u32 s20, s10, s11", "s_cselect_b32 s20, s10, s11", "s_and_b32 s20, s10, s11",
    "s_andn2_b32 s20, s10, s11", "s_nand_b32 s20, s10, s11", "s_or_b32 s20, s10, s11",
    "s_xor_b32 s20, s10, s11", "s_lshl_b32 s20, s10, s11", "s_lshr_b32 s20, s10, s11",
    "s_ashr_i32 s20, s10, s11", "s_bfm_b32 s20, s10, s11", "s_mul_i32 s20, s10, s11",
    "s_bfe_u32 s20, s10, s11", "s_bfe_i32 s20, s10, s11", "s_absdiff_i32 s20, s10, s11",
    "s_add_u32 s20, s10, 0x12345678", "s_add_u32 s20, -1, s11",
])
family("Sop2Wide", [
    "s_cselect_b64 s[20:21], s[12:13], s[14:15]", "s_and_b64 s[20:21], s[12:13], s[14:15]",
    "s_andn2_b64 s[20:21], s[12:13], s[14:15]", "s_nand_b64 s[20:21], s[12:13], s[14:15]",
    "s_or_b64 s[20:21], s[12:13], s[14:15]", "s_orn2_b64 s[20:21], s[12:13], s[14:15]",
    "s_nor_b64 s[20:21], s[12:13], s[14:15]", "s_xor_b64 s[20:21], s[12:13], s[14:15]",
    "s_xnor_b64 s[20:21], s[12:13], s[14:15]", "s_lshl_b64 s[20:21], s[12:13], s11",
    "s_ashr_i64 s[20:21], s[12:13], s11", "s_and_b64 s[20:21], exec, s[12:13]",
])
family("Sop1", [
    "s_mov_b32 s20, s10", "s_mov_b32 s20, 0x12345678", "s_not_b32 s20, s10",
    "s_brev_b32 s20, s10", "s_bcnt1_i32_b32 s20, s10", "s_ff1_i32_b32 s20, s10",
    "s_flbit_i32_b32 s20, s10", "s_bitset0_b32 s20, s11", "s_bitset1_b32 s20, s11",
    "s_abs_i32 s20, s10", "s_bcnt1_i32_b64 s20, s[12:13]", "s_ff1_i32_b64 s20, s[12:13]",
    "s_flbit_i32_b64 s20, s[12:13]",
])
family("Sop1Wide", [
    "s_mov_b64 s[20:21], s[12:13]", "s_not_b64 s[20:21], s[12:13]",
    "s_wqm_b64 s[20:21], s[12:13]", "s_bitset0_b64 s[20:21], s11",
    "s_bitset1_b64 s[20:21], s11", "s_and_saveexec_b64 s[20:21], s[12:13]",
    "s_orn2_saveexec_b64 s[20:21], s[12:13]", "s_mov_b64 s[20:21], exec",
])
# EXEC as the destination: no D, the new mask per lane.
family("ExecDst", [
    "s_mov_b64 exec, s[12:13]", "s_and_b64 exec, exec, s[12:13]",
    "s_andn2_b64 exec, s[12:13], exec",
])
family("Sopk", [
    "s_movk_i32 s20, 0x8000", "s_movk_i32 s20, 0x1234", "s_cmovk_i32 s20, 0x8000",
    "s_addk_i32 s20, 0x8000", "s_addk_i32 s20, 0x7fff", "s_mulk_i32 s20, 0x8000",
] + [f"s_cmpk_{k}_{t} s20, 0x8000" for t in ("i32", "u32") for k in CMP_KINDS]
  + ["s_cmpk_lt_i32 s20, 5", "s_cmpk_gt_u32 s20, 0x7fff"])
family("Sopc", [f"s_cmp_{k}_{t} s10, s11" for t in ("i32", "u32") for k in CMP_KINDS] + [
    "s_bitcmp0_b32 s10, s11", "s_bitcmp1_b32 s10, s11", "s_bitcmp0_b64 s[12:13], s11",
    "s_bitcmp1_b64 s[12:13], s11",
])
# Multiword adds: s[20:21] = s[12:13] + s[14:15]; s[20:22] = (s10, s11, s14)
# + (s12, s13, s15).
family("Chain", [
    ["s_add_u32 s20, s12, s14", "s_addc_u32 s21, s13, s15"],
    ["s_add_u32 s20, s10, s12", "s_addc_u32 s21, s11, s13", "s_addc_u32 s22, s14, s15"],
    ["s_sub_u32 s20, s12, s14", "s_subb_u32 s21, s13, s15"],
])
family("Missing", [
    "s_orn2_b32 s20, s10, s11", "s_nor_b32 s20, s10, s11", "s_xnor_b32 s20, s10, s11",
    "s_lshr_b64 s[20:21], s[12:13], s11", "s_bfm_b64 s[20:21], s10, s11",
    "s_bfe_u64 s[20:21], s[12:13], s11", "s_bfe_i64 s[20:21], s[12:13], s11",
    "s_cmov_b32 s20, s10", "s_cmov_b64 s[20:21], s[12:13]", "s_wqm_b32 s20, s10",
    "s_brev_b64 s[20:21], s[12:13]", "s_bcnt0_i32_b32 s20, s10",
    "s_bcnt0_i32_b64 s20, s[12:13]", "s_ff0_i32_b32 s20, s10", "s_ff0_i32_b64 s20, s[12:13]",
    "s_flbit_i32 s20, s10", "s_flbit_i32_i64 s20, s[12:13]", "s_sext_i32_i8 s20, s10",
    "s_sext_i32_i16 s20, s10", "s_or_saveexec_b64 s[20:21], s[12:13]",
    "s_xor_saveexec_b64 s[20:21], s[12:13]", "s_andn2_saveexec_b64 s[20:21], s[12:13]",
    "s_nand_saveexec_b64 s[20:21], s[12:13]", "s_nor_saveexec_b64 s[20:21], s[12:13]",
    "s_xnor_saveexec_b64 s[20:21], s[12:13]", "s_quadmask_b32 s20, s10",
    "s_quadmask_b64 s[20:21], s[12:13]", "s_movrels_b32 s20, s10",
    "s_movrels_b64 s[20:21], s[12:13]", "s_movreld_b32 s20, s10",
    "s_movreld_b64 s[20:21], s[12:13]",
])
# Scalar memory: s[2:3] holds a memory address, s[4:7] a buffer descriptor.
family("Smrd", [
    "s_load_dwordx4 s[20:23], s[2:3], 0x4", "s_load_dword s20, s[2:3], s10",
    "s_buffer_load_dword s20, s[4:7], s10", "s_buffer_load_dwordx2 s[20:21], s[4:7], 0x100",
    "s_buffer_load_dword s20, s[4:7], vcc_lo", "s_buffer_load_dword s20, s[4:7], m0",
    "s_memtime s[20:21]", "s_buffer_load_dwordx16 s[80:95], s[4:7], 0x0",
    # SMRD sdst is bits 15-21: into s90, past the last register.
    ("s_buffer_load_dwordx16 s[88:103], s[4:7], 0x0", [(0, 15, 7, 90)]),
    # Offset field 126 (EXEC_LO) with imm clear: no register to read.
    ("s_buffer_load_dword s20, s[4:7], s10", [(0, 0, 8, 126)]),
])
family("Flow", [
    "s_sendmsg 0x22", "s_sendmsg 0x12", "s_sendmsg 0x2", "s_sendmsg 0x3",
    "s_sendmsg 0x32", "s_sendmsg 0x1", "s_getpc_b64 s[20:21]", "s_barrier",
    ["s_setprio 1", "s_mov_b32 s20, 5"], ["s_trap 2", "s_mov_b32 s20, 5"],
    ["s_nop 0", "s_waitcnt 0", "s_branch 0", "s_cbranch_scc0 0", "s_cbranch_scc1 0",
     "s_cbranch_vccz 0", "s_cbranch_vccnz 0", "s_cbranch_execz 0", "s_cbranch_execnz 0",
     "s_setpc_b64 s[0:1]", "s_endpgm"],
])
# Flow-control rows that stop translation.
family("FlowFatal", [
    "s_getreg_b32 s20, hwreg(HW_REG_MODE)", "s_setreg_b32 hwreg(HW_REG_MODE), s10",
    "s_setreg_imm32_b32 hwreg(HW_REG_MODE), 0x1", "s_sleep 1", "s_sendmsghalt 0x22",
    "s_icache_inv", "s_swappc_b64 s[20:21], s[12:13]",
])


def main(output_root):
    gen_frontend_fixtures.write_programs(PROGRAMS, output_root, OUTPUT,
                                         "tools/gen_scalar_fixtures.py")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ROOT)
