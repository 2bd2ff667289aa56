#!/usr/bin/env python3
"""Assembles the GCN programs of the translator's memory, data-share,
interpolation, export and lane-access tests with llvm-mc's amdgcn assembler
(-mcpu=bonaire), as tools/gen_frontend_fixtures.py does for the other
frontend tests; lines and patches have the same form (the patches set fields
llvm-mc refuses: r128, a gather dmask of several bits, export enables of a
compressed export, attribute 32).

Usage: tools/gen_translate_fixtures.py [OUTPUT_ROOT]
Writes tests/shader_recompiler/frontend/translate/translate_programs.inc under
OUTPUT_ROOT (the repository by default; the freshness test passes a scratch
folder).
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_frontend_fixtures  # noqa: E402  (its writer)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join("tests", "shader_recompiler", "frontend", "translate",
                      "translate_programs.inc")

# MIMG word 0: dmask bits 8-11, unorm 12, da 14, r128 15. EXP word 0: en bits 0-3.
UNORM = (0, 12, 1, 1)
DA = (0, 14, 1, 1)
R128 = (0, 15, 1, 1)


def dmask(value):
    return (0, 8, 4, value)


def enable(value):
    return (0, 0, 4, value)


PROGRAMS = {
    # Buffer addresses and flags: idxen and offen, each alone, both, neither.
    "VmLoadIdxOff": ["buffer_load_dword v5, v[2:3], s[8:11], s4 idxen offen offset:16 glc slc"],
    "VmLoadIdx": ["buffer_load_dword v5, v2, s[8:11], s4 idxen offset:4095"],
    "VmLoadOff": ["buffer_load_dword v5, v2, s[8:11], s4 offen glc"],
    "VmLoadNone": ["buffer_load_dword v5, off, s[8:11], s4 slc"],
    "VmLoadTyped": ["tbuffer_load_format_xyzw v[4:7], v3, s[8:11], s4 "
                    "format:[BUF_DATA_FORMAT_8_8_8_8,BUF_NUM_FORMAT_SNORM] offen offset:4095 glc slc"],
    "VmLoadFormatXy": ["buffer_load_format_xy v[4:5], v3, s[12:15], 0 idxen offset:8"],
    "VmLoadSbyte": ["buffer_load_sbyte v5, off, s[8:11], 0"],
    "VmLoadUshort": ["buffer_load_ushort v5, off, s[8:11], 0"],
    "VmLoadDwordx3": ["buffer_load_dwordx3 v[4:6], off, s[8:11], 0"],
    "VmStoreTypedX": ["tbuffer_store_format_x v5, v2, s[8:11], 0 "
                      "format:[BUF_DATA_FORMAT_32_32_32,BUF_NUM_FORMAT_FLOAT] idxen offset:12"],
    "VmStoreFormatXyz": ["buffer_store_format_xyz v[4:6], off, s[8:11], 0"],
    "VmStoreByte": ["buffer_store_byte v5, off, s[8:11], 0"],
    "VmStoreShort": ["buffer_store_short v5, off, s[8:11], 0"],
    "VmStoreDwordx2": ["buffer_store_dwordx2 v[4:5], off, s[8:11], 0"],
    # Sampling and gathering.
    "VmSample": ["image_sample v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf"],
    "VmSampleC": ["image_sample_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf"],
    "VmSampleCArrayR128": [("image_sample_c v[0:1], v[4:7], s[8:15], s[16:19] dmask:0x3",
                            [UNORM, DA, R128])],
    "VmSampleBO": ["image_sample_b_o v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf"],
    "VmSampleDO": ["image_sample_d_o v[0:3], v[4:19], s[8:15], s[16:19] dmask:0xf"],
    "VmSampleCd": ["image_sample_cd v[0:3], v[4:11], s[8:15], s[16:19] dmask:0xf"],
    "VmSampleL": ["image_sample_l v[0:1], v[4:7], s[8:15], s[16:19] dmask:0x9"],
    "VmSampleLzO": ["image_sample_lz_o v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf"],
    "VmSampleCLzO": ["image_sample_c_lz_o v0, v[4:7], s[8:15], s[16:19] dmask:0x1"],
    "VmGather4": ["image_gather4 v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x4"],
    "VmGather4CLzO": ["image_gather4_c_lz_o v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x1"],
    "VmGather4TwoBits": [("image_gather4 v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x4",
                          [dmask(0x6)])],
    "VmGather4CGreen": ["image_gather4_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x2"],
    "VmSampleCl": ["image_sample_cl v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf"],
    # Storage images.
    "VmLoadMip": [("image_load_mip v[0:2], v[4:7], s[8:15] dmask:0xb", [DA])],
    "VmStore": ["image_store v[0:1], v[4:7], s[8:15] dmask:0x5"],
    "VmResinfo": ["image_get_resinfo v[0:2], v4, s[8:15] dmask:0xe"],
    "VmGetLod": ["image_get_lod v[0:1], v[4:7], s[8:15], s[16:19] dmask:0x3"],
    "VmImageCmpswap": ["image_atomic_cmpswap v[0:1], v[4:7], s[8:15] dmask:0x3 glc"],
    "VmImageFmax": ["image_atomic_fmax v0, v[4:7], s[8:15] dmask:0x1"],
    "VmImageSub": ["image_atomic_sub v0, v[4:7], s[8:15] dmask:0x1"],
    # Buffer atomics: the 64-bit ones with glc fail.
    "VmAtomicUmaxX2Glc": ["buffer_atomic_umax_x2 v[2:3], v1, s[8:11], 0 idxen glc"],
    "VmAtomicSub": ["buffer_atomic_sub v2, v1, s[8:11], 0 idxen"],
    "VmAtomicSwapX2": ["buffer_atomic_swap_x2 v[2:3], v1, s[8:11], 0 idxen"],
    # Data share.
    "DsWrite2": ["ds_write2_b32 v1, v2, v3 offset0:1 offset1:3"],
    "DsWrite2St64B64": ["ds_write2st64_b64 v1, v[2:3], v[4:5] offset0:1 offset1:3"],
    "DsWrite2St64": ["ds_write2st64_b32 v1, v2, v3 offset0:1 offset1:2"],
    "DsWriteB64": ["ds_write_b64 v1, v[2:3] offset:16"],
    "DsWriteB16": ["ds_write_b16 v1, v2 offset:6"],
    "DsRead2B64": ["ds_read2_b64 v[4:7], v1 offset0:1 offset1:3"],
    "DsRead2St64": ["ds_read2st64_b32 v[4:5], v1 offset0:1 offset1:2"],
    "DsReadB32": ["ds_read_b32 v4, v1 offset:260"],
    "DsReadU16": ["ds_read_u16 v4, v1 offset:6"],
    "DsInc": ["ds_inc_u32 v1, v2 offset:4"],
    "DsDec": ["ds_dec_u32 v1, v2 offset:4"],
    "DsCmpstRtn": ["ds_cmpst_rtn_b32 v4, v1, v2, v3 offset:8"],
    "DsCmpstB64": ["ds_cmpst_b64 v1, v[2:3], v[4:5]"],
    "DsAddU64": ["ds_add_u64 v1, v[2:3] offset:8"],
    "DsSwizzleQuad": ["ds_swizzle_b32 v0, v1 offset:0x801f"],
    "DsSwizzleBroadcast": ["ds_swizzle_b32 v0, v1 offset:0x80aa"],
    "DsSwizzleSwap": ["ds_swizzle_b32 v0, v1 offset:0x041f"],
    "DsSwizzleMask": ["ds_swizzle_b32 v0, v1 offset:0x0cf8"],
    "DsAppend": ["ds_append v0"],
    "DsConsume": ["ds_consume v0 offset:8"],
    "DsScratchWrite": ["ds_write_b32 v1, v2 offset:256"],
    "DsScratchRead": ["ds_read_b32 v3, v1 offset:256"],
    "DsScratchOdd": ["ds_write_b32 v1, v2 offset:257"],
    "DsRsub": ["ds_rsub_u32 v1, v2"],
    "DsReadU8": ["ds_read_u8 v4, v1"],
    # Lane access.
    "LnReadlane": ["v_readlane_b32 s4, v1, s5"],
    "LnWritelane": ["v_writelane_b32 v0, s4, 5"],
    "LnReadfirstlane": ["v_readfirstlane_b32 s4, v1"],
    # Interpolation: v[2:3] hold the barycentrics.
    "IpP1": ["v_interp_p1_f32 v0, v2, attr3.y"],
    "IpP2": ["v_interp_p2_f32 v0, v3, attr3.y"],
    "IpP2W": ["v_interp_p2_f32 v0, v3, attr1.w"],
    "IpMovP10": ["v_interp_mov_f32 v0, p10, attr1.x"],
    "IpMovP20": ["v_interp_mov_f32 v0, p20, attr1.x"],
    "IpMovP0": ["v_interp_mov_f32 v0, p0, attr1.x"],
    # attr bits 10-15 of the word.
    "IpP2Attr32": [("v_interp_p2_f32 v0, v3, attr31.x", [(0, 10, 6, 32)])],
    # Exports.
    "ExMrt0": ["exp mrt0 v0, v1, v2, v3"],
    "ExMrt0Vm": ["exp mrt0 v0, v1, v2, v3 vm"],
    "ExMrt1": ["exp mrt1 v0, v1, v2, v3"],
    "ExMrt3Off": ["exp mrt3 off, off, off, off"],
    "ExMrt0Compr5": [("exp mrt0 v0, v0, v1, v1 compr", [enable(0x5)])],
    "ExMrt0Compr1": [("exp mrt0 v0, v0, v1, v1 compr", [enable(0x1)])],
    "ExMrtz": ["exp mrtz v0, v1, v2, v3"],
    "ExMrtzCompr5": [("exp mrtz v0, v0, v1, v1 compr", [enable(0x5)])],
    "ExPos0": ["exp pos0 v0, v1, v2, v3"],
    "ExPos1": ["exp pos1 v0, v1, v2, v3"],
    "ExNullVm": ["exp null v0, off, off, off vm"],
    "ExParam5Off": ["exp param5 off, off, off, off"],
    "ExParam2": ["exp param2 v0, off, v2, off"],
    "ExParamCompr": ["exp param0 v0, v0, v1, v1 compr"],
}

# Each 32-bit buffer atomic without and with glc (VDATA v2, VADDR v1, s[8:11]).
ATOMICS = ["swap", "cmpswap", "add", "smin", "umin", "smax", "umax", "and", "or", "xor",
           "inc", "dec", "fcmpswap", "fmin", "fmax"]
for i, op in enumerate(ATOMICS):
    data = "v[2:3]" if "cmpswap" in op else "v2"
    PROGRAMS[f"VmAtomic{i}"] = [f"buffer_atomic_{op} {data}, v1, s[8:11], s4 idxen offset:4"]
    PROGRAMS[f"VmAtomicGlc{i}"] = [f"buffer_atomic_{op} {data}, v1, s[8:11], s4 idxen offset:4 glc"]
for i, op in enumerate(["smin", "umin", "smax", "umax"]):
    PROGRAMS[f"VmAtomicX2{i}"] = [f"buffer_atomic_{op}_x2 v[2:3], v1, s[8:11], 0 offen"]

# Data-share atomics, each with its returning form where one exists.
DS_ATOMICS = [("add_u32", True), ("sub_u32", True), ("min_i32", False), ("max_i32", False),
              ("min_u32", True), ("max_u32", True), ("and_b32", True), ("or_b32", True),
              ("xor_b32", True)]
for i, (op, has_rtn) in enumerate(DS_ATOMICS):
    PROGRAMS[f"DsAtomic{i}"] = [f"ds_{op} v1, v2 offset:4"]
    if has_rtn:
        PROGRAMS[f"DsAtomicRtn{i}"] = [f"ds_{op.split('_')[0]}_rtn_{op.split('_')[1]} v4, v1, v2 offset:4"]


def main(output_root):
    gen_frontend_fixtures.write_programs(PROGRAMS, output_root, OUTPUT,
                                         "tools/gen_translate_fixtures.py")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ROOT)
