#!/usr/bin/env python3
"""Assembles the GCN programs of the frontend tests (fetch and copy shaders,
the control-flow graph, the translator) with
llvm-mc's amdgcn assembler (-mcpu=bonaire), since the tests run under Wine.

A line is assembly text, or (text, patches) where each patch (word, first bit,
bit count, value) rewrites a field of the assembled words: the tests need a few
registers that llvm-mc refuses to name (s104 and above, export target 20),
literals that it would fold into inline constants, and 16-bit opcodes that no
assembler target places where the decoder reads them. (text, patches, mcpu)
assembles for another target: the packed instructions come from gfx1010, whose
VOP3P words have the decoder's layout.

Usage: tools/gen_frontend_fixtures.py [OUTPUT_ROOT]
Writes tests/shader_recompiler/frontend/gcn_programs.inc under OUTPUT_ROOT (the
repository by default; the freshness test passes a scratch folder).
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_gcn_tables  # noqa: E402  (its llvm-mc driver)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join("tests", "shader_recompiler", "frontend", "gcn_programs.inc")

VCC_HI = "s_mov_b32 vcc_hi, 0x1234"


def copy_soffset(*setup):
    """One ring load at immediate offset 16 plus s4, exported as Param0.x."""
    return [VCC_HI, *setup,
            "buffer_load_dword v0, v1, s[8:11], s4 offen offset:16 glc slc",
            "exp param0 v0, off, off, off done"]


PROGRAMS = {
    # Fetch shaders.
    "Nop": ["s_nop 0"],
    "Setpc": ["s_setpc_b64 s[0:1]"],
    "FetchTwoAttributes": [
        "s_load_dwordx4 s[8:11], s[2:3], 0x0",
        "s_load_dwordx4 s[12:15], s[2:3], 0x4",
        "s_waitcnt lgkmcnt(0)",
        "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen",
        "buffer_load_format_xy v[8:9], v0, s[12:15], 0 idxen",
        "s_setpc_b64 s[0:1]",
    ],
    "FetchOffsets": [
        "s_load_dwordx4 s[8:11], s[2:3], 0x0",
        "v_add_i32 v0, vcc, s6, v0",
        "v_add_i32 v3, vcc, s7, v3",
        "s_waitcnt lgkmcnt(0)",
        "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen",
        "s_setpc_b64 s[0:1]",
    ],
    "FetchOffsetIntoV1": [
        "v_add_i32 v1, vcc, s6, v1",
        "s_setpc_b64 s[0:1]",
    ],
    "FetchFormats": [
        "s_load_dwordx4 s[8:11], s[2:3], 0x8",
        "s_waitcnt lgkmcnt(0)",
        "tbuffer_load_format_xyz v[4:6], v3, s[8:11], 0 "
        "format:[BUF_DATA_FORMAT_32_32_32,BUF_NUM_FORMAT_FLOAT] idxen offset:12",
        "buffer_load_format_xyz v[8:10], v0, s[8:11], 0 idxen offset:20",
        "s_setpc_b64 s[0:1]",
    ],
    "FetchLiteral": [
        "s_mov_b32 s0, 0x12345678",
        "s_setpc_b64 s[0:1]",
    ],
    # The descriptor in s[104:107]: SMRD sdst is bits 15-21.
    "FetchLoadIntoS104": [
        "s_load_dwordx4 s[8:11], s[2:3], 0x4",
        ("s_load_dwordx4 s[100:103], s[2:3], 0x8", [(0, 15, 7, 104)]),
        "s_waitcnt lgkmcnt(0)",
        "buffer_load_format_x v4, v0, s[8:11], 0 idxen",
        "s_setpc_b64 s[0:1]",
    ],
    # Resource field 26 (s[104:107]): MUBUF srsrc is bits 16-20 of word 1.
    "FetchResourceField26": [
        ("buffer_load_format_x v4, v0, s[100:103], 0 idxen", [(1, 16, 5, 26)]),
        "s_setpc_b64 s[0:1]",
    ],
    # Eight dwords of the GS-VS ring per vertex: Position0 from v0-v3, Param0 from v4-v7.
    "CopyEightLoads": [VCC_HI] + [
        f"buffer_load_dword v{i}, v1, s[8:11], 0 offen offset:{256 * i} glc slc"
        for i in range(8)
    ] + [
        "s_waitcnt vmcnt(0)",
        "exp pos0 v0, v1, v2, v3",
        "exp param0 v4, v5, v6, v7 done",
        "s_endpgm",
    ],
    "CopyOffsetRegister": [
        VCC_HI,
        "s_movk_i32 s4, 0x400",
        "buffer_load_dword v0, v1, s[8:11], s4 offen offset:0 glc slc",
        "buffer_load_dword v2, v1, s[8:11], s4 offen offset:256 glc slc",
        "exp param0 v0, v2, off, off done",
    ],
    "CopyEnableMask": [VCC_HI] + [
        f"buffer_load_dword v{i}, v1, s[8:11], 0 offen offset:{256 * i} glc slc"
        for i in range(4)
    ] + ["exp param0 v0, off, v2, off done"],
    "CopyPositionsOnly": [
        VCC_HI,
        "buffer_load_dword v0, v1, s[8:11], 0 offen offset:0 glc slc",
        "buffer_load_dword v1, v1, s[8:11], 0 offen offset:256 glc slc",
        "exp pos0 v0, v1, off, off",
        "exp pos1 v1, off, off, off done",
    ],
    # Param1, then a target of 20 (EXP target is bits 4-9).
    "CopyTarget20": [
        VCC_HI,
        "buffer_load_dword v0, v1, s[8:11], 0 offen offset:0 glc slc",
        "buffer_load_dword v1, v1, s[8:11], 0 offen offset:256 glc slc",
        "exp param1 v0, off, off, off",
        ("exp pos0 v1, off, off, off done", [(0, 4, 6, 20)]),
    ],
    "CopyExportFromV64": [
        VCC_HI,
        "buffer_load_dword v63, v1, s[8:11], 0 offen offset:512 glc slc",
        "exp param0 v63, v64, off, off done",
    ],
    "CopyLoadIntoV64": [
        VCC_HI,
        "buffer_load_dword v64, v1, s[8:11], 0 offen offset:0 glc slc",
    ],
    "CopyWrongFirstWord": [
        "s_mov_b32 vcc_lo, 0x1234",
        "buffer_load_dword v0, v1, s[8:11], 0 offen offset:0 glc slc",
        "exp param0 v0, off, off, off done",
    ],
    "CopyShiftFromRegister": [VCC_HI, "s_lshl_b32 s4, s5, 2"],
    "CopySoffsetUntracked": copy_soffset(),
    "CopySoffsetLiteral": copy_soffset("s_mov_b32 s4, 0x12340"),
    "CopySoffsetInline64": copy_soffset("s_mov_b32 s4, 64"),
    "CopySoffsetInlineNegative": copy_soffset("s_mov_b32 s4, -4"),
    "CopySoffsetInlineFloat": copy_soffset("s_mov_b32 s4, 2.0"),
    "CopySoffsetFromRegister": copy_soffset("s_movk_i32 s5, 0x800", "s_mov_b32 s4, s5"),
    "CopySoffsetFromUntracked": copy_soffset("s_mov_b32 s4, s5"),
    "CopySoffsetAddk": copy_soffset("s_movk_i32 s4, 0x100", "s_addk_i32 s4, 0x10"),
    "CopySoffsetMovkNegative": copy_soffset("s_movk_i32 s4, 0xfff0", "s_addk_i32 s4, 0x20"),
    "CopySoffsetShift33": copy_soffset("s_lshl_b32 s4, 1, 33"),
    "CopySoffsetBfm": copy_soffset("s_bfm_b32 s4, 4, 8"),
    "CopySoffsetBfm36": copy_soffset("s_bfm_b32 s4, 36, 40"),
    # Control-flow graphs.
    "CfgMovEnd": ["v_mov_b32 v0, v1", "s_endpgm"],
    # The SCC0 with simm16 0 targets the instruction after it, which the SCC1
    # labels.
    "CfgScc0Next": ["s_cbranch_scc1 1", "s_cbranch_scc0 0", "v_mov_b32 v0, v1", "s_endpgm"],
    # S_GETPC_B64 at 0x10, so the S_SETPC_B64 lands at 0x14 + 0x20; the nops
    # after it are reached by nothing.
    "CfgSetpc": ["s_nop 0"] * 4 + [
        "s_getpc_b64 s[0:1]",
        # llvm-mc makes 0x20 an inline constant: assemble a literal, then set it.
        ("s_add_u32 s0, s0, 0x12345", [(1, 0, 32, 0x20)]),
        "s_addc_u32 s1, s1, 0",
        "s_setpc_b64 s[0:1]",
    ] + ["s_nop 0"] * 4 + ["v_mov_b32 v0, v1", "s_endpgm"],
    "CfgSetpcSub": [
        "s_getpc_b64 s[0:1]",
        ("s_sub_u32 s0, s0, 0x12345", [(1, 0, 32, 4)]),
        "s_addc_u32 s1, s1, 0",
        "s_setpc_b64 s[0:1]",
    ],
    "CfgSaveexec": [
        "s_and_saveexec_b64 s[0:1], vcc",
        "v_add_f32 v0, v1, v2",
        "s_mov_b64 exec, s[0:1]",
        "v_mul_f32 v0, v0, v1",
        "s_endpgm",
    ],
    "CfgCmpx": ["v_cmpx_gt_f32 vcc, 0, v0", "v_mov_b32 v1, 1.0", "s_endpgm"],
    # A V_CMPX that ends the block before a loop head: the block only falls
    # through (the loop runs while s0 != s1).
    "CfgCmpxBeforeLoop": [
        VCC_HI,
        "v_cmpx_gt_f32 vcc, v0, v1",
        "v_add_f32 v0, v0, v1",
        "s_cmp_eq_u32 s0, s1",
        "s_cbranch_scc0 -3",
        "s_endpgm",
    ],
    # A compiler's if: the S_OR_B64 that restores EXEC ends the scope, so the
    # store after it runs on every lane.
    "CfgSaveexecOrRestore": [
        "s_and_saveexec_b64 s[4:5], vcc",
        "v_add_i32 v1, vcc, 0x64, v1",
        "s_or_b64 exec, exec, s[4:5]",
        "v_lshlrev_b32 v0, 2, v0",
        "s_endpgm",
    ],
    # A loop entered at its middle (0xc), whose if body ends with an S_BRANCH
    # to the latch (0x4) that the S_CBRANCH_EXECZ skips to: the skip goes to
    # that S_BRANCH, so the latch has one back edge.
    "CfgSkipToLatch": [
        "s_branch 2",
        "s_or_b64 exec, exec, s[4:5]",
        "s_cbranch_scc0 4",
        "s_and_saveexec_b64 s[4:5], vcc",
        "s_cbranch_execz -4",
        "v_mov_b32 v0, v1",
        "s_branch -6",
        "s_endpgm",
    ],
    "CfgScalarScope": [
        "s_and_saveexec_b64 s[0:1], vcc",
        "s_mov_b32 s2, 0",
        "s_waitcnt 0",
        "s_mov_b64 exec, s[0:1]",
        "s_endpgm",
    ],
    # if/else: the else scope opens at the S_ANDN2_B64 that closes the first.
    "CfgIfElse": [
        "s_and_saveexec_b64 s[0:1], vcc",
        "v_mov_b32 v0, 1.0",
        "s_andn2_b64 exec, s[0:1], exec",
        "v_mov_b32 v0, 2.0",
        "s_mov_b64 exec, s[0:1]",
        "s_endpgm",
    ],
    # The scope runs to the end of a block that falls through.
    "CfgScopeToFallthrough": [
        "s_cbranch_scc1 2",
        "s_and_saveexec_b64 s[0:1], vcc",
        "v_mov_b32 v0, 1.0",
        "s_endpgm",
    ],
    # The first block jumps over a second that alone reaches the fourth.
    # Translator.
    "TrLiteralMov": ["s_mov_b32 s0, 0x12345678"],
    "TrGetpc": ["s_mov_b32 s0, 0x12345678", "s_getpc_b64 s[2:3]"],
    "TrEnd": ["s_nop 0", "s_endpgm"],
    "TrMissing": ["v_min_f64 v[0:1], v[2:3], v[4:5]", "s_endpgm"],
    # Lanes with SCC set jump over the nop; all meet at the S_GETPC_B64.
    "TrBranches": ["s_cbranch_scc1 1", "s_nop 0", "s_getpc_b64 s[6:7]", "s_endpgm"],
    "TrSwappc": ["s_swappc_b64 s[0:1], s[4:5]", "s_endpgm"],
    "CfgSurvivor": ["s_branch 1", "s_branch 1", "s_endpgm", "v_mov_b32 v0, v1", "s_endpgm"],
    # Structured control flow.
    "ScfEnd": ["s_endpgm"],
    # Lanes with SCC clear set s[0:1] on the way to the end.
    "ScfSkip": ["s_cbranch_scc1 1", "s_getpc_b64 s[0:1]", "s_endpgm"],
    # The first block branches back to itself while SCC is set.
    "ScfSelfLoop": ["s_nop 0", "s_cbranch_scc1 -2", "s_endpgm"],
    # A jump to the very next instruction.
    "ScfBranchNext": ["s_branch 0", "s_endpgm"],
    # Spins forever: nothing follows the loop.
    "ScfSpin": ["s_nop 0", "s_branch -2"],
    # What the random-graph test's encoder makes; not a program to run.
    "ScfEncodings": [
        "s_mov_b32 s20, 0",
        "s_add_u32 s30, s30, 5",
        "s_cmp_eq_u32 s40, 3",
        "s_cmp_lt_u32 s21, 2",
        "s_cbranch_scc0 2",
        "s_cbranch_scc1 -3",
        "s_branch 1",
        "s_endpgm",
    ],
    # The recompiler driver: compute stages of vector code whose per-lane
    # branches read VCC (v0 is the lane's local id x).
    # v1 = v0 < 32 ? 3 * v0 : v0 << 2; v2 = v1 ^ v0.
    "RcDiamond": [
        "v_cmp_gt_u32 vcc, 32, v0",
        "s_cbranch_vccz 2",
        "v_mul_u32_u24 v1, 3, v0",
        "s_branch 1",
        "v_lshlrev_b32 v1, 2, v0",
        "v_xor_b32 v2, v1, v0",
        "s_endpgm",
    ],
    # A compiler's loop with a break mask in s[4:5], whose halves hold user
    # data when the first 64-bit read ORs EXEC into them; s[0:3] is a buffer.
    # out[v0] = max(1, v0 & 7).
    "RcPairMask": [
        "v_and_b32 v1, 7, v0",
        "v_mov_b32 v2, 0",
        "s_mov_b64 s[6:7], 0",
        "v_add_i32 v2, vcc, 1, v2",
        "v_cmp_ge_u32 vcc, v2, v1",
        "s_or_b64 s[4:5], s[4:5], exec",
        "s_and_b64 s[4:5], vcc, s[4:5]",
        "s_or_b64 s[6:7], s[4:5], s[6:7]",
        "s_andn2_b64 exec, exec, s[6:7]",
        "s_cbranch_execnz -7",
        "s_or_b64 exec, exec, s[6:7]",
        "v_lshlrev_b32 v0, 2, v0",
        "buffer_store_dword v2, v0, s[0:3], 0 offen",
        "s_endpgm",
    ],
    # v3 = sum of i for i < (v0 & 7), counted in v2.
    "RcLoop": [
        "v_and_b32 v1, 7, v0",
        "v_mov_b32 v2, 0",
        "v_mov_b32 v3, 0",
        "v_cmp_lt_u32 vcc, v2, v1",
        "s_cbranch_vccz 3",
        "v_add_i32 v3, vcc, v3, v2",
        "v_add_i32 v2, vcc, 1, v2",
        "s_branch -5",
        "v_mov_b32 v4, v3",
        "s_endpgm",
    ],
    # A uniform loop on scalar registers, closed by SCC: s5 sums s4 < 5; then
    # v1 = s5 and v2 = s4 + v0.
    "RcScalarLoop": [
        "s_mov_b32 s4, 0",
        "s_mov_b32 s5, 0",
        "s_add_u32 s5, s5, s4",
        "s_add_u32 s4, s4, 1",
        "s_cmp_lt_u32 s4, 5",
        "s_cbranch_scc1 -4",
        "v_mov_b32 v1, s5",
        "v_add_i32 v2, vcc, s4, v0",
        "s_endpgm",
    ],
    # Three outer rounds of an inner loop over j < 4 that breaks after adding
    # j == (v0 & 3); v5 sums the j added.
    "RcNestedBreak": [
        "v_and_b32 v1, 3, v0",
        "v_mov_b32 v2, 0",
        "v_mov_b32 v5, 0",
        "v_cmp_gt_u32 vcc, 3, v2",
        "s_cbranch_vccz 10",
        "v_mov_b32 v3, 0",
        "v_cmp_gt_u32 vcc, 4, v3",
        "s_cbranch_vccz 5",
        "v_add_i32 v5, vcc, v5, v3",
        "v_cmp_eq_u32 vcc, v3, v1",
        "s_cbranch_vccnz 2",
        "v_add_i32 v3, vcc, 1, v3",
        "s_branch -7",
        "v_add_i32 v2, vcc, 1, v2",
        "s_branch -12",
        "s_endpgm",
    ],
    # Straight-line vector code, one dword an instruction, that reads the
    # lane id, a scalar and VCC besides its own results: the recompiler
    # benchmark repeats it into long programs.
    "RcStraightLine": [
        "v_mul_f32 v1, v0, v1",
        "v_add_f32 v2, v1, v2",
        "v_mac_f32 v3, v1, v2",
        "v_max_f32 v4, v3, v4",
        "v_cvt_f32_u32 v5, v0",
        "v_sub_f32 v1, v5, v4",
        "v_xor_b32 v6, v0, v6",
        "v_lshlrev_b32 v7, 2, v6",
        "v_and_b32 v2, v7, v2",
        "v_add_i32 v6, vcc, s4, v6",
        "v_min_f32 v3, v3, v1",
        "v_cndmask_b32 v4, v4, v3, vcc",
        "s_endpgm",
    ],
}


def vector_alu(name, lines):
    """One program per vector ALU instruction, named Va<name><index>; the
    tests read sources from v1-v3 (v[2:3], v[4:5], v[6:7] when 64-bit) and
    results from v0 (v[8:9] when 64-bit)."""
    for i, line in enumerate(lines):
        PROGRAMS[f"Va{name}{i}"] = [line]


# Each family's instructions in their 32-bit and 64-bit encodings.
vector_alu("Move", ["v_nop", "v_mov_b32 v0, v1", "v_mov_b32 v0, -1", ("v_mov_b32_e64 v0, v1", [(0, 8, 1, 1), (1, 29, 1, 1)])])  # -|v1|, which llvm-mc refuses
vector_alu("CmpF32", [
    "v_cmp_f_f32 vcc, v1, v2", "v_cmp_lt_f32 vcc, v1, v2", "v_cmp_eq_f32 vcc, v1, v2",
    "v_cmp_le_f32 vcc, v1, v2", "v_cmp_gt_f32 vcc, v1, v2", "v_cmp_lg_f32 vcc, v1, v2",
    "v_cmp_ge_f32 vcc, v1, v2", "v_cmp_u_f32 vcc, v1, v2", "v_cmp_nge_f32 vcc, v1, v2",
    "v_cmp_ngt_f32 vcc, v1, v2", "v_cmp_nle_f32 vcc, v1, v2", "v_cmp_neq_f32 vcc, v1, v2",
    "v_cmp_nlt_f32 vcc, v1, v2",
    "v_cmp_lt_f32_e64 s[4:5], v1, v2", "v_cmp_neq_f32_e64 s[4:5], v1, v2",
    "v_cmp_lt_f32_e64 s[4:5], -|v1|, v2",
])
vector_alu("CmpxF32", [
    "v_cmpx_f_f32 vcc, v1, v2", "v_cmpx_lt_f32 vcc, v1, v2", "v_cmpx_eq_f32 vcc, v1, v2",
    "v_cmpx_le_f32 vcc, v1, v2", "v_cmpx_gt_f32 vcc, v1, v2", "v_cmpx_lg_f32 vcc, v1, v2",
    "v_cmpx_ge_f32 vcc, v1, v2", "v_cmpx_nge_f32 vcc, v1, v2", "v_cmpx_nlg_f32 vcc, v1, v2",
    "v_cmpx_ngt_f32 vcc, v1, v2", "v_cmpx_nle_f32 vcc, v1, v2", "v_cmpx_neq_f32 vcc, v1, v2",
    "v_cmpx_nlt_f32 vcc, v1, v2", "v_cmpx_tru_f32 vcc, v1, v2",
    "v_cmpx_gt_f32_e64 s[4:5], v1, v2",
])
vector_alu("CmpF64", [
    "v_cmp_f_f64 vcc, v[2:3], v[4:5]", "v_cmp_lt_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_eq_f64 vcc, v[2:3], v[4:5]", "v_cmp_le_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_gt_f64 vcc, v[2:3], v[4:5]", "v_cmp_lg_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_ge_f64 vcc, v[2:3], v[4:5]", "v_cmp_u_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_nge_f64 vcc, v[2:3], v[4:5]", "v_cmp_ngt_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_nle_f64 vcc, v[2:3], v[4:5]", "v_cmp_neq_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_nlt_f64 vcc, v[2:3], v[4:5]", "v_cmp_lt_f64_e64 s[4:5], v[2:3], v[4:5]",
])
vector_alu("CmpI32", [
    f"v_cmp{x}_{op}_{t} vcc, v1, v2" for t in ("i32", "u32") for x in ("", "x")
    for op in ("f", "lt", "eq", "le", "gt", "ne", "ge", "t")
] + ["v_cmp_lt_i32_e64 s[4:5], v1, v2", "v_cmpx_ge_u32_e64 s[4:5], v1, v2"])
vector_alu("CmpI64", [
    f"v_cmp{x}_{op}_{t} vcc, v[2:3], v[4:5]" for t in ("i64", "u64") for x in ("", "x")
    for op in ("f", "lt", "eq", "le", "gt", "ne", "ge", "t")
] + ["v_cmp_gt_u64_e64 s[4:5], v[2:3], v[4:5]"])
vector_alu("Class", [
    "v_cmp_class_f32 vcc, v1, v2", "v_cmp_class_f32_e64 s[4:5], v1, 3",
    "v_cmp_class_f32_e64 s[4:5], v1, 0x3c", "v_cmp_class_f32_e64 s[4:5], v1, 0x20",
])
vector_alu("Carry", [
    "v_cndmask_b32 v0, v1, v2, vcc", "v_cndmask_b32_e64 v0, v1, v2, s[6:7]",
    "v_add_i32 v0, vcc, v1, v2", "v_add_i32_e64 v0, s[4:5], v1, v2",
    "v_sub_i32 v0, vcc, v1, v2", "v_sub_i32_e64 v0, s[4:5], v1, v2",
    "v_subrev_i32 v0, vcc, v1, v2", "v_subrev_i32_e64 v0, s[4:5], v1, v2",
    "v_addc_u32 v0, vcc, v1, v2, vcc", "v_addc_u32_e64 v0, s[4:5], v1, v2, s[6:7]",
    "v_subb_u32 v0, vcc, v1, v2, vcc", "v_subb_u32_e64 v0, s[4:5], v1, v2, s[6:7]",
    "v_subbrev_u32 v0, vcc, v1, v2, vcc", "v_subbrev_u32_e64 v0, s[4:5], v1, v2, s[6:7]",
    "v_mad_u64_u32 v[8:9], s[4:5], v1, v2, v[4:5]",
])


vector_alu("Float", [
    "v_add_f32 v0, v1, v2", "v_sub_f32 v0, v1, v2", "v_subrev_f32 v0, v1, v2",
    "v_mul_f32 v0, v1, v2", "v_add_f32_e64 v0, -|v1|, v2 clamp mul:2",
    "v_min_f32 v0, v1, v2", "v_max_f32 v0, v1, v2", "v_min_legacy_f32 v0, v1, v2",
    "v_max_legacy_f32 v0, v1, v2", "v_mul_legacy_f32 v0, v1, v2", "v_mac_f32 v0, v1, v2",
    "v_mac_legacy_f32 v0, v1, v2", "v_mad_f32 v0, v1, v2, v3", "v_mad_legacy_f32 v0, v1, v2, v3",
    "v_madmk_f32 v0, v1, 0x40400000, v2", "v_madak_f32 v0, v1, v2, 0x40400000",
    "v_fma_f32 v0, v1, v2, v3", "v_min3_f32 v0, v1, v2, v3", "v_max3_f32 v0, v1, v2, v3",
    "v_med3_f32 v0, v1, v2, v3", "v_ldexp_f32 v0, v1, v2", "v_mul_f32_e64 v0, v1, -v2 div:2",
])
vector_alu("Double", [
    "v_add_f64 v[8:9], v[2:3], v[4:5]", "v_mul_f64 v[8:9], v[2:3], v[4:5]",
    "v_max_f64 v[8:9], v[2:3], v[4:5]", "v_fma_f64 v[8:9], v[2:3], v[4:5], v[6:7]",
    "v_add_f64 v[8:9], -v[2:3], |v[4:5]|",
])
vector_alu("Int", [
    "v_min_i32 v0, v1, v2", "v_max_i32 v0, v1, v2", "v_min_u32 v0, v1, v2",
    "v_max_u32 v0, v1, v2", "v_min3_i32 v0, v1, v2, v3", "v_max3_i32 v0, v1, v2, v3",
    "v_med3_i32 v0, v1, v2, v3", "v_min3_u32 v0, v1, v2, v3", "v_max3_u32 v0, v1, v2, v3",
    "v_med3_u32 v0, v1, v2, v3", "v_mul_lo_u32 v0, v1, v2", "v_mul_lo_i32 v0, v1, v2",
    "v_mul_hi_u32 v0, v1, v2", "v_mul_hi_i32 v0, v1, v2", "v_mul_i32_i24 v0, v1, v2",
    "v_mul_u32_u24 v0, v1, v2", "v_mad_i32_i24 v0, v1, v2, v3", "v_mad_u32_u24 v0, v1, v2, v3",
    "v_sad_u32 v0, v1, v2, v3", "v_sad_u32 v0, 0, v2, v3", "v_bcnt_u32_b32 v0, v1, v2",
    "v_mbcnt_lo_u32_b32 v0, v1, v2", "v_mbcnt_hi_u32_b32 v0, v1, v2",
])
vector_alu("Bits", [
    "v_and_b32 v0, v1, v2", "v_or_b32 v0, v1, v2", "v_xor_b32 v0, v1, v2", "v_not_b32 v0, v1",
    "v_bfrev_b32 v0, v1", "v_lshl_b32 v0, v1, v2", "v_lshr_b32 v0, v1, v2",
    "v_ashr_i32 v0, v1, v2", "v_lshlrev_b32 v0, v1, v2", "v_lshrrev_b32 v0, v1, v2",
    "v_ashrrev_i32 v0, v1, v2", "v_lshl_b64 v[8:9], v[2:3], v1",
    "v_lshr_b64 v[8:9], v[2:3], v1", "v_ashr_i64 v[8:9], v[2:3], v1",
    "v_bfm_b32 v0, v1, v2", "v_bfe_u32 v0, v1, v2, v3", "v_bfe_i32 v0, v1, 8, 16",
    "v_bfe_u32 v0, v1, 0, 32", "v_bfi_b32 v0, v1, v2, v3", "v_alignbit_b32 v0, v1, v2, v3",
    "v_alignbit_b32 v0, v1, v2, 0", "v_alignbyte_b32 v0, v1, v2, v3", "v_ffbl_b32 v0, v1",
    "v_ffbh_u32 v0, v1", "v_ffbh_i32 v0, v1",
])

vector_alu("Convert", [
    "v_cvt_f32_i32 v0, v1", "v_cvt_f32_u32 v0, v1", "v_cvt_f64_i32 v[8:9], v1",
    "v_cvt_f64_u32 v[8:9], v1", "v_cvt_f64_f32 v[8:9], v1", "v_cvt_f32_f64 v0, v[2:3]",
    "v_cvt_flr_i32_f32 v0, v1", "v_cvt_f32_ubyte0 v0, v1", "v_cvt_f32_ubyte1 v0, v1",
    "v_cvt_f32_ubyte2 v0, v1", "v_cvt_f32_ubyte3 v0, v1", "v_cvt_off_f32_i4 v0, 8",
    "v_cvt_off_f32_i4 v0, 7", "v_cvt_off_f32_i4 v0, 0x1f", "v_cvt_off_f32_i4 v0, v1",
    "v_cvt_f16_f32 v0, v1", "v_cvt_f32_f16 v0, v1", "v_cvt_pkrtz_f16_f32 v0, v1, v2",
    "v_cvt_pk_u16_u32 v0, v1, v2", "v_cvt_pk_i16_i32 v0, v1, v2",
    "v_cvt_pk_u8_f32 v0, v1, 5, v3", "v_cvt_pknorm_u16_f32 v0, v1, v2",
    "v_cvt_pknorm_i16_f32 v0, v1, v2",
])
vector_alu("Unary", [
    "v_floor_f32 v0, v1", "v_fract_f32 v0, v1", "v_trunc_f32 v0, v1", "v_ceil_f32 v0, v1",
    "v_rndne_f32 v0, v1", "v_exp_f32 v0, v1", "v_log_f32 v0, v1", "v_rcp_f32 v0, v1",
    "v_rsq_f32 v0, v1", "v_sqrt_f32 v0, v1", "v_frexp_mant_f32 v0, v1",
    "v_frexp_exp_i32_f32 v0, v1", "v_floor_f64 v[8:9], v[2:3]", "v_rcp_f64 v[8:9], v[2:3]",
    "v_frexp_mant_f64 v[8:9], v[2:3]", "v_frexp_exp_i32_f64 v0, v[2:3]",
    "v_rcp_legacy_f32 v0, v1", "v_log_clamp_f32 v0, v1", "v_rcp_iflag_f32 v0, v1",
    "v_rsq_legacy_f32 v0, v1",
])
vector_alu("ConvertInt", [
    "v_cvt_i32_f32 v0, v1", "v_cvt_u32_f32 v0, v1", "v_cvt_i32_f64 v0, v[2:3]",
    "v_cvt_rpi_i32_f32 v0, v1",
])


# The 16-bit VOP2 opcodes (bits 25-30) follow V_CVT_PK_I16_I32 in the decoder's
# table, where the gfx8 and later targets put other instructions, so they are
# patched onto a bonaire word with the same operands. So are the VOP3 ops of the
# later opcode space, which the decoder reads in bits 17-25 with bit 9 of the op
# in bit 16 (no target packs them so); the source half selects are bits 12-14
# and the destination half bit 15.
def vop2_half(op, text):
    return (text, [(0, 25, 6, op)])


def vop3_op(op, text, selects=()):
    return (text, [(0, 17, 9, op & 0x1FF), (0, 16, 1, op >> 9)] +
            [(0, bit, 1, 1) for bit in selects])


vector_alu("Half", [
    vop2_half(50, "v_and_b32 v0, v1, v2  ; v_add_f16"),
    vop2_half(51, "v_and_b32 v0, v1, v2  ; v_sub_f16"),
    vop2_half(53, "v_and_b32 v0, v1, v2  ; v_mul_f16"),
    vop2_half(57, "v_and_b32 v0, v1, v2  ; v_max_f16"),
    vop2_half(58, "v_and_b32 v0, v1, v2  ; v_min_f16"),
    # v_add_f16_e64 v0, v1.h, v2 with the result in the high half of v0.
    vop3_op(256 + 50, "v_and_b32_e64 v0, v1, v2  ; v_add_f16 hi, v1.h", (12, 15)),
    vop3_op(788, "v_and_b32_e64 v0, v1, v2  ; v_lshlrev_b16"),
    vop3_op(775, "v_and_b32_e64 v0, v1, v2  ; v_lshrrev_b16"),
    vop3_op(776, "v_and_b32_e64 v0, v1, v2  ; v_ashrrev_i16 v0, v1, v2.h", (13,)),
    vop3_op(849, "v_mad_f32 v0, v1, v2, v3  ; v_min3_f16"),
    vop3_op(852, "v_mad_f32 v0, v1, v2, v3  ; v_max3_f16"),
    vop3_op(855, "v_mad_f32 v0, v1, v2, v3  ; v_med3_f16"),
    # v_med3_f16 v0.h, v1.h, v2, v3.h
    vop3_op(855, "v_mad_f32 v0, v1, v2, v3  ; v_med3_f16 hi, v1.h, v2, v3.h", (12, 14, 15)),
])
vector_alu("Ternary", [
    vop3_op(838, "v_mad_f32 v0, v1, v2, v3  ; v_lshl_add_u32"),
    vop3_op(839, "v_mad_f32 v0, v1, v2, v3  ; v_add_lshl_u32"),
    vop3_op(877, "v_mad_f32 v0, v1, v2, v3  ; v_add3_u32"),
    vop3_op(879, "v_mad_f32 v0, v1, v2, v3  ; v_lshl_or_b32"),
    vop3_op(881, "v_mad_f32 v0, v1, v2, v3  ; v_and_or_b32"),
    vop3_op(882, "v_mad_f32 v0, v1, v2, v3  ; v_or3_b32"),
])
PACKED = [
    "v_pk_add_f16 v0, v1, v2", "v_pk_mul_f16 v0, v1, v2", "v_pk_min_f16 v0, v1, v2",
    "v_pk_max_f16 v0, v1, v2", "v_pk_fma_f16 v0, v1, v2, v3",
    "v_pk_add_u16 v0, v1, v2", "v_pk_sub_u16 v0, v1, v2", "v_pk_mul_lo_u16 v0, v1, v2",
    "v_pk_add_i16 v0, v1, v2", "v_pk_sub_i16 v0, v1, v2", "v_pk_max_u16 v0, v1, v2",
    "v_pk_min_u16 v0, v1, v2", "v_pk_mad_u16 v0, v1, v2, v3", "v_pk_lshlrev_b16 v0, v1, v2",
    "v_pk_lshrrev_b16 v0, v1, v2",
    # Swapped halves of v1, the high half of v2 negated, clamped.
    "v_pk_add_f16 v0, v1, v2 op_sel:[1,0] op_sel_hi:[0,1] neg_hi:[0,1] clamp",
    "v_pk_add_u16 v0, v1, v2 clamp", "v_pk_sub_i16 v0, v1, v2 clamp",
]
# The mixed-precision ops are the fused ones on gfx1010, at the same op numbers
# and with the same fields.
MIX = [
    "v_fma_mix_f32 v0, v1, v2, v3", "v_fma_mix_f32 v0, v1, v2, v3 op_sel:[1,0,0] op_sel_hi:[1,1,0]",
    "v_fma_mixlo_f16 v0, v1, v2, v3", "v_fma_mixhi_f16 v0, v1, v2, v3 op_sel_hi:[1,0,0]",
]
vector_alu("Packed", [(text, [], "gfx1010") for text in PACKED])
vector_alu("Mix", [(text, [], "gfx1010") for text in MIX])
vector_alu("Cube", [
    "v_cubeid_f32 v0, v1, v2, v3", "v_cubesc_f32 v0, v1, v2, v3", "v_cubetc_f32 v0, v1, v2, v3",
    "v_cubema_f32 v0, v1, v2, v3",
])
vector_alu("Movrel", ["v_movrels_b32 v0, v2", "v_movreld_b32 v2, v1", "v_movrelsd_b32 v1, v2"])
vector_alu("Missing", [
    "v_cmps_lt_f32 vcc, v1, v2", "v_cmp_o_f32 vcc, v1, v2", "v_cmp_nlg_f32 vcc, v1, v2",
    "v_cmp_tru_f32 vcc, v1, v2", "v_cmpx_u_f32 vcc, v1, v2", "v_cmpx_lt_f64 vcc, v[2:3], v[4:5]",
    "v_cmp_class_f64 vcc, v[2:3], v1", "v_cmpx_class_f32 vcc, v1, v2",
    "v_mul_hi_i32_i24 v0, v1, v2", "v_cvt_pkaccum_u8_f32 v0, v1, v2",
    "v_cvt_u32_f64 v0, v[2:3]", "v_trunc_f64 v[8:9], v[2:3]", "v_sqrt_f64 v[8:9], v[2:3]",
    "v_lerp_u8 v0, v1, v2, v3",
    "v_div_fixup_f32 v0, v1, v2, v3", "v_min_f64 v[8:9], v[2:3], v[4:5]",
    "v_div_scale_f32 v0, vcc, v1, v2, v3", "v_mad_i64_i32 v[8:9], s[4:5], v1, v2, v[4:5]",
])

def assemble(lines, mcpu="bonaire"):
    """Returns the dwords of each line, in order; stops when llvm-mc refuses one."""
    encoded = gen_gcn_tables.assemble(lines, mcpu)
    for text, words in zip(lines, encoded):
        if words is None:
            sys.exit(f"llvm-mc refused: {text}")
    return encoded


def patch(words, patches):
    for word, first, count, value in patches:
        mask = ((1 << count) - 1) << first
        words[word] = (words[word] & ~mask) | ((value << first) & mask)
    return words


def write_programs(programs, output_root, output, generator):
    """Writes `programs` as GCN_PROGRAM lines to output_root/output."""
    out = [f"// Generated by {generator} from llvm-mc's amdgcn encodings\n",
           "// (-mcpu=bonaire); do not edit. GCN_PROGRAM(name, dwords...), each line's\n",
           "// assembly in the comment above its dwords.\n"]
    for name, program in programs.items():
        lines = [line if isinstance(line, tuple) else (line, []) for line in program]
        lines = [line if len(line) == 3 else (*line, "bonaire") for line in lines]
        encoded = [None] * len(lines)
        for target in {mcpu for _, _, mcpu in lines}:
            picked = [i for i, line in enumerate(lines) if line[2] == target]
            for i, words in zip(picked, assemble([lines[i][0] for i in picked], target)):
                encoded[i] = words
        out.append(f"GCN_PROGRAM({name},\n")
        rows = []
        for (text, patches, mcpu), words in zip(lines, encoded):
            note = "".join(f" [word {w} bits {b}-{b + c - 1} := {v}]" for w, b, c, v in patches)
            note += f" (-mcpu={mcpu})" if mcpu != "bonaire" else ""
            rows.append(f"    // {text}{note}\n    " +
                        ", ".join(f"0x{w:08x}" for w in patch(words, patches)))
        out.append(",\n".join(rows) + ")\n")
    path = os.path.join(output_root, output)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("".join(out))


def main(output_root):
    write_programs(PROGRAMS, output_root, OUTPUT, "tools/gen_frontend_fixtures.py")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ROOT)
