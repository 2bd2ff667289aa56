#!/usr/bin/env python3
"""Generates the GCN opcode list, the instruction-format tables and the decoder's
test corpus by driving llvm-mc's amdgcn assembler.

The opcode names are listed here by encoding; llvm-mc assembles each one and its
encoding gives the opcode number, so no number is typed by hand except for the
few instructions this llvm-mc no longer knows (EXPLICIT). Generation targets:
  - GCN2 instruction set: -mcpu=bonaire (tahiti for the first-generation names)
  - VOP3P: -mcpu=gfx900 (numbers), gfx1010 words for the 0xCC000000 layout
  - the 16-bit rows in VOPC/VOP2/VOP1 gaps and VOP3 771-882: -mcpu=gfx1010

Usage: tools/gen_gcn_tables.py [OUTPUT_ROOT]
Writes shader_recompiler/frontend/decoder/opcodes.h, opcodes.cpp, format.cpp and
tests/shader_recompiler/frontend/decoder/gcn_corpus.inc under OUTPUT_ROOT (the
repository by default; the freshness test passes a scratch folder).
"""

import os
import re
import subprocess
import sys
import tempfile

LLVM_MC = os.environ.get("LLVM_MC", "llvm-mc-14")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT_ROOT = ROOT

# (encoding, flat base, rows of its format table)
ENCODINGS = [
    ("SOP2", 0, 45), ("SOPK", 45, 22), ("SOP1", 67, 54), ("SOPC", 121, 17),
    ("SOPP", 138, 27), ("VOPC", 165, 248), ("VOP2", 413, 60), ("VOP1", 473, 86),
    ("VOP3", 559, 884), ("VINTRP", 1583, 3), ("SMRD", 1586, 32), ("DS", 1618, 256),
    ("MUBUF", 1874, 114), ("MTBUF", 1988, 8), ("MIMG", 1996, 112), ("EXP", 2108, 1),
    ("VOP3P", 2109, 35),
]
BASE = {e: b for e, b, _ in ENCODINGS}
ROWS = {e: r for e, _, r in ENCODINGS}

# Expected complete rows per table (checked here and again by the C++ test).
COMPLETE = {"SOP2": 42, "SOPK": 19, "SOP1": 48, "SOPC": 16, "SOPP": 25, "VOPC": 215,
            "VOP2": 55, "VOP1": 65, "VOP3": 401, "VINTRP": 3, "SMRD": 11, "DS": 128,
            "MUBUF": 54, "MTBUF": 8, "MIMG": 85, "EXP": 1, "VOP3P": 22}


def words(text):
    return text.split()


def cmp_names():
    fops = "f lt eq le gt lg ge o u nge nlg ngt nle neq nlt tru".split()
    iops = "f lt eq le gt ne ge t".split()
    res = []
    res += [f"v_cmp_{o}_f32" for o in fops] + [f"v_cmpx_{o}_f32" for o in fops]
    res += [f"v_cmp_{o}_f64" for o in fops] + [f"v_cmpx_{o}_f64" for o in fops]
    res += [f"v_cmps_{o}_f32" for o in fops] + [f"v_cmpsx_{o}_f32" for o in fops]
    res += [f"v_cmps_{o}_f64" for o in fops] + [f"v_cmpsx_{o}_f64" for o in fops]
    for t in ("i32", "i64", "u32", "u64"):
        res += [f"v_cmp_{o}_{t}" for o in iops] + [f"v_cmpx_{o}_{t}" for o in iops]
    res += ["v_cmp_class_f32", "v_cmpx_class_f32", "v_cmp_class_f64", "v_cmpx_class_f64"]
    return res


# 16-bit compares of the later opcode space that fill VOPC gaps.
VOPC_GFX10 = ([f"v_cmp_{o}_i16" for o in "lt eq le gt ne ge".split()] +
              [f"v_cmp_{o}_u16" for o in "lt eq le gt ne ge".split()] +
              [f"v_cmp_{o}_f16" for o in "f lt eq le gt lg ge o".split()])

NAMES = {
    "SOP2": words("""s_add_u32 s_sub_u32 s_add_i32 s_sub_i32 s_addc_u32 s_subb_u32 s_min_i32
        s_min_u32 s_max_i32 s_max_u32 s_cselect_b32 s_cselect_b64 s_and_b32 s_and_b64 s_or_b32
        s_or_b64 s_xor_b32 s_xor_b64 s_andn2_b32 s_andn2_b64 s_orn2_b32 s_orn2_b64 s_nand_b32
        s_nand_b64 s_nor_b32 s_nor_b64 s_xnor_b32 s_xnor_b64 s_lshl_b32 s_lshl_b64 s_lshr_b32
        s_lshr_b64 s_ashr_i32 s_ashr_i64 s_bfm_b32 s_bfm_b64 s_mul_i32 s_bfe_u32 s_bfe_i32
        s_bfe_u64 s_bfe_i64 s_cbranch_g_fork s_absdiff_i32"""),
    "SOPK": words("""s_movk_i32 s_cmovk_i32 s_cmpk_eq_i32 s_cmpk_lg_i32 s_cmpk_gt_i32
        s_cmpk_ge_i32 s_cmpk_lt_i32 s_cmpk_le_i32 s_cmpk_eq_u32 s_cmpk_lg_u32 s_cmpk_gt_u32
        s_cmpk_ge_u32 s_cmpk_lt_u32 s_cmpk_le_u32 s_addk_i32 s_mulk_i32 s_cbranch_i_fork
        s_getreg_b32 s_setreg_b32 s_getreg_regrd_b32 s_setreg_imm32_b32"""),
    "SOP1": words("""s_mov_b32 s_mov_b64 s_cmov_b32 s_cmov_b64 s_not_b32 s_not_b64 s_wqm_b32
        s_wqm_b64 s_brev_b32 s_brev_b64 s_bcnt0_i32_b32 s_bcnt0_i32_b64 s_bcnt1_i32_b32
        s_bcnt1_i32_b64 s_ff0_i32_b32 s_ff0_i32_b64 s_ff1_i32_b32 s_ff1_i32_b64 s_flbit_i32_b32
        s_flbit_i32_b64 s_flbit_i32 s_flbit_i32_i64 s_sext_i32_i8 s_sext_i32_i16 s_bitset0_b32
        s_bitset0_b64 s_bitset1_b32 s_bitset1_b64 s_getpc_b64 s_setpc_b64 s_swappc_b64
        s_rfe_b64 s_and_saveexec_b64 s_or_saveexec_b64 s_xor_saveexec_b64
        s_andn2_saveexec_b64 s_orn2_saveexec_b64 s_nand_saveexec_b64 s_nor_saveexec_b64
        s_xnor_saveexec_b64 s_quadmask_b32 s_quadmask_b64 s_movrels_b32 s_movrels_b64
        s_movreld_b32 s_movreld_b64 s_cbranch_join s_mov_regrd_b32 s_abs_i32 s_mov_fed_b32"""),
    "SOPC": words("""s_cmp_eq_i32 s_cmp_lg_i32 s_cmp_gt_i32 s_cmp_ge_i32 s_cmp_lt_i32
        s_cmp_le_i32 s_cmp_eq_u32 s_cmp_lg_u32 s_cmp_gt_u32 s_cmp_ge_u32 s_cmp_lt_u32
        s_cmp_le_u32 s_bitcmp0_b32 s_bitcmp1_b32 s_bitcmp0_b64 s_bitcmp1_b64 s_setvskip"""),
    "SOPP": words("""s_nop s_endpgm s_branch s_cbranch_scc0 s_cbranch_scc1 s_cbranch_vccz
        s_cbranch_vccnz s_cbranch_execz s_cbranch_execnz s_barrier s_setkill s_waitcnt
        s_sethalt s_sleep s_setprio s_sendmsg s_sendmsghalt s_trap s_icache_inv
        s_incperflevel s_decperflevel s_ttracedata s_cbranch_cdbgsys s_cbranch_cdbguser
        s_cbranch_cdbgsys_or_user s_cbranch_cdbgsys_and_user"""),
    "VOPC": cmp_names(),
    "VOP2": words("""v_cndmask_b32 v_readlane_b32 v_writelane_b32 v_add_f32 v_sub_f32
        v_subrev_f32 v_mac_legacy_f32 v_mul_legacy_f32 v_mul_f32 v_mul_i32_i24
        v_mul_hi_i32_i24 v_mul_u32_u24 v_mul_hi_u32_u24 v_min_legacy_f32 v_max_legacy_f32
        v_min_f32 v_max_f32 v_min_i32 v_max_i32 v_min_u32 v_max_u32 v_lshr_b32 v_lshrrev_b32
        v_ashr_i32 v_ashrrev_i32 v_lshl_b32 v_lshlrev_b32 v_and_b32 v_or_b32 v_xor_b32
        v_bfm_b32 v_mac_f32 v_madmk_f32 v_madak_f32 v_bcnt_u32_b32 v_mbcnt_lo_u32_b32
        v_mbcnt_hi_u32_b32 v_add_i32 v_sub_i32 v_subrev_i32 v_addc_u32 v_subb_u32
        v_subbrev_u32 v_ldexp_f32 v_cvt_pkaccum_u8_f32 v_cvt_pknorm_i16_f32
        v_cvt_pknorm_u16_f32 v_cvt_pkrtz_f16_f32 v_cvt_pk_u16_u32 v_cvt_pk_i16_i32"""),
    "VOP1": words("""v_nop v_mov_b32 v_readfirstlane_b32 v_cvt_i32_f64 v_cvt_f64_i32
        v_cvt_f32_i32 v_cvt_f32_u32 v_cvt_u32_f32 v_cvt_i32_f32 v_mov_fed_b32 v_cvt_f16_f32
        v_cvt_f32_f16 v_cvt_rpi_i32_f32 v_cvt_flr_i32_f32 v_cvt_off_f32_i4 v_cvt_f32_f64
        v_cvt_f64_f32 v_cvt_f32_ubyte0 v_cvt_f32_ubyte1 v_cvt_f32_ubyte2 v_cvt_f32_ubyte3
        v_cvt_u32_f64 v_cvt_f64_u32 v_trunc_f64 v_ceil_f64 v_rndne_f64 v_floor_f64
        v_fract_f32 v_trunc_f32 v_ceil_f32 v_rndne_f32 v_floor_f32 v_exp_f32 v_log_clamp_f32
        v_log_f32 v_rcp_clamp_f32 v_rcp_legacy_f32 v_rcp_f32 v_rcp_iflag_f32
        v_rsq_clamp_f32 v_rsq_legacy_f32 v_rsq_f32 v_rcp_f64 v_rcp_clamp_f64 v_rsq_f64
        v_rsq_clamp_f64 v_sqrt_f32 v_sqrt_f64 v_sin_f32 v_cos_f32 v_not_b32 v_bfrev_b32
        v_ffbh_u32 v_ffbl_b32 v_ffbh_i32 v_frexp_exp_i32_f64 v_frexp_mant_f64 v_fract_f64
        v_frexp_exp_i32_f32 v_frexp_mant_f32 v_clrexcp v_movreld_b32 v_movrels_b32
        v_movrelsd_b32 v_log_legacy_f32 v_exp_legacy_f32"""),
    # VOP3-only rows 320-375.
    "VOP3": words("""v_mad_legacy_f32 v_mad_f32 v_mad_i32_i24 v_mad_u32_u24 v_cubeid_f32
        v_cubesc_f32 v_cubetc_f32 v_cubema_f32 v_bfe_u32 v_bfe_i32 v_bfi_b32 v_fma_f32
        v_fma_f64 v_lerp_u8 v_alignbit_b32 v_alignbyte_b32 v_mullit_f32 v_min3_f32 v_min3_i32
        v_min3_u32 v_max3_f32 v_max3_i32 v_max3_u32 v_med3_f32 v_med3_i32 v_med3_u32
        v_sad_u8 v_sad_hi_u8 v_sad_u16 v_sad_u32 v_cvt_pk_u8_f32 v_div_fixup_f32
        v_div_fixup_f64 v_lshl_b64 v_lshr_b64 v_ashr_i64 v_add_f64 v_mul_f64 v_min_f64
        v_max_f64 v_ldexp_f64 v_mul_lo_u32 v_mul_hi_u32 v_mul_lo_i32 v_mul_hi_i32
        v_div_scale_f32 v_div_scale_f64 v_div_fmas_f32 v_div_fmas_f64 v_msad_u8
        v_qsad_u8 v_mqsad_u8 v_trig_preop_f64 v_mqsad_u32_u8 v_mad_u64_u32 v_mad_i64_i32"""),
    "VINTRP": words("v_interp_p1_f32 v_interp_p2_f32 v_interp_mov_f32"),
    "SMRD": words("""s_load_dword s_load_dwordx2 s_load_dwordx4 s_load_dwordx8 s_load_dwordx16
        s_buffer_load_dword s_buffer_load_dwordx2 s_buffer_load_dwordx4 s_buffer_load_dwordx8
        s_buffer_load_dwordx16 s_memtime s_dcache_inv"""),
    "DS": words("""ds_add_u32 ds_sub_u32 ds_rsub_u32 ds_inc_u32 ds_dec_u32 ds_min_i32 ds_max_i32
        ds_min_u32 ds_max_u32 ds_and_b32 ds_or_b32 ds_xor_b32 ds_mskor_b32 ds_write_b32
        ds_write2_b32 ds_write2st64_b32 ds_cmpst_b32 ds_cmpst_f32 ds_min_f32 ds_max_f32 ds_nop
        ds_gws_sema_release_all ds_gws_init ds_gws_sema_v ds_gws_sema_br ds_gws_sema_p
        ds_gws_barrier ds_write_b8 ds_write_b16 ds_add_rtn_u32 ds_sub_rtn_u32 ds_rsub_rtn_u32
        ds_inc_rtn_u32 ds_dec_rtn_u32 ds_min_rtn_i32 ds_max_rtn_i32 ds_min_rtn_u32
        ds_max_rtn_u32 ds_and_rtn_b32 ds_or_rtn_b32 ds_xor_rtn_b32 ds_mskor_rtn_b32
        ds_wrxchg_rtn_b32 ds_wrxchg2_rtn_b32 ds_wrxchg2st64_rtn_b32 ds_cmpst_rtn_b32
        ds_cmpst_rtn_f32 ds_min_rtn_f32 ds_max_rtn_f32 ds_wrap_rtn_b32 ds_swizzle_b32
        ds_read_b32 ds_read2_b32 ds_read2st64_b32 ds_read_i8 ds_read_u8 ds_read_i16
        ds_read_u16 ds_consume ds_append ds_ordered_count ds_add_u64 ds_sub_u64 ds_rsub_u64
        ds_inc_u64 ds_dec_u64 ds_min_i64 ds_max_i64 ds_min_u64 ds_max_u64 ds_and_b64
        ds_or_b64 ds_xor_b64 ds_mskor_b64 ds_write_b64 ds_write2_b64 ds_write2st64_b64
        ds_cmpst_b64 ds_cmpst_f64 ds_min_f64 ds_max_f64 ds_add_rtn_u64 ds_sub_rtn_u64
        ds_rsub_rtn_u64 ds_inc_rtn_u64 ds_dec_rtn_u64 ds_min_rtn_i64 ds_max_rtn_i64
        ds_min_rtn_u64 ds_max_rtn_u64 ds_and_rtn_b64 ds_or_rtn_b64 ds_xor_rtn_b64
        ds_mskor_rtn_b64 ds_wrxchg_rtn_b64 ds_wrxchg2_rtn_b64 ds_wrxchg2st64_rtn_b64
        ds_cmpst_rtn_b64 ds_cmpst_rtn_f64 ds_min_rtn_f64 ds_max_rtn_f64 ds_read_b64
        ds_read2_b64 ds_read2st64_b64 ds_condxchg32_rtn_b64 ds_add_src2_u32 ds_sub_src2_u32
        ds_rsub_src2_u32 ds_inc_src2_u32 ds_dec_src2_u32 ds_min_src2_i32 ds_max_src2_i32
        ds_min_src2_u32 ds_max_src2_u32 ds_and_src2_b32 ds_or_src2_b32 ds_xor_src2_b32
        ds_write_src2_b32 ds_min_src2_f32 ds_max_src2_f32 ds_add_src2_u64 ds_sub_src2_u64
        ds_rsub_src2_u64 ds_inc_src2_u64 ds_dec_src2_u64 ds_min_src2_i64 ds_max_src2_i64
        ds_min_src2_u64 ds_max_src2_u64 ds_and_src2_b64 ds_or_src2_b64 ds_xor_src2_b64
        ds_write_src2_b64 ds_min_src2_f64 ds_max_src2_f64 ds_write_b96 ds_write_b128
        ds_condxchg32_rtn_b128 ds_read_b96 ds_read_b128"""),
    "MUBUF": words("""buffer_load_format_x buffer_load_format_xy buffer_load_format_xyz
        buffer_load_format_xyzw buffer_store_format_x buffer_store_format_xy
        buffer_store_format_xyz buffer_store_format_xyzw buffer_load_ubyte buffer_load_sbyte
        buffer_load_ushort buffer_load_sshort buffer_load_dword buffer_load_dwordx2
        buffer_load_dwordx4 buffer_load_dwordx3 buffer_store_byte buffer_store_short
        buffer_store_dword buffer_store_dwordx2 buffer_store_dwordx4 buffer_store_dwordx3
        buffer_atomic_swap buffer_atomic_cmpswap buffer_atomic_add buffer_atomic_sub
        buffer_atomic_smin buffer_atomic_umin buffer_atomic_smax buffer_atomic_umax
        buffer_atomic_and buffer_atomic_or buffer_atomic_xor buffer_atomic_inc
        buffer_atomic_dec buffer_atomic_fcmpswap buffer_atomic_fmin buffer_atomic_fmax
        buffer_atomic_swap_x2 buffer_atomic_cmpswap_x2 buffer_atomic_add_x2
        buffer_atomic_sub_x2 buffer_atomic_smin_x2 buffer_atomic_umin_x2
        buffer_atomic_smax_x2 buffer_atomic_umax_x2 buffer_atomic_and_x2 buffer_atomic_or_x2
        buffer_atomic_xor_x2 buffer_atomic_inc_x2 buffer_atomic_dec_x2
        buffer_atomic_fcmpswap_x2 buffer_atomic_fmin_x2 buffer_atomic_fmax_x2
        buffer_wbinvl1_sc buffer_wbinvl1"""),
    "MTBUF": words("""tbuffer_load_format_x tbuffer_load_format_xy tbuffer_load_format_xyz
        tbuffer_load_format_xyzw tbuffer_store_format_x tbuffer_store_format_xy
        tbuffer_store_format_xyz tbuffer_store_format_xyzw"""),
    "MIMG": words("""image_load image_load_mip image_load_pck image_load_pck_sgn
        image_load_mip_pck image_load_mip_pck_sgn image_store image_store_mip
        image_store_pck image_store_mip_pck image_get_resinfo image_atomic_swap
        image_atomic_cmpswap image_atomic_add image_atomic_sub image_atomic_smin
        image_atomic_umin image_atomic_smax image_atomic_umax image_atomic_and
        image_atomic_or image_atomic_xor image_atomic_inc image_atomic_dec
        image_atomic_fcmpswap image_atomic_fmin image_atomic_fmax image_sample
        image_sample_cl image_sample_d image_sample_d_cl image_sample_l image_sample_b
        image_sample_b_cl image_sample_lz image_sample_c image_sample_c_cl image_sample_c_d
        image_sample_c_d_cl image_sample_c_l image_sample_c_b image_sample_c_b_cl
        image_sample_c_lz image_sample_o image_sample_cl_o image_sample_d_o
        image_sample_d_cl_o image_sample_l_o image_sample_b_o image_sample_b_cl_o
        image_sample_lz_o image_sample_c_o image_sample_c_cl_o image_sample_c_d_o
        image_sample_c_d_cl_o image_sample_c_l_o image_sample_c_b_o image_sample_c_b_cl_o
        image_sample_c_lz_o image_gather4 image_gather4_cl image_gather4_l image_gather4_b
        image_gather4_b_cl image_gather4_lz image_gather4_c image_gather4_c_cl
        image_gather4_c_l image_gather4_c_b image_gather4_c_b_cl image_gather4_c_lz
        image_gather4_o image_gather4_cl_o image_gather4_l_o image_gather4_b_o
        image_gather4_b_cl_o image_gather4_lz_o image_gather4_c_o image_gather4_c_cl_o
        image_gather4_c_l_o image_gather4_c_b_o image_gather4_c_b_cl_o image_gather4_c_lz_o
        image_get_lod image_sample_cd image_sample_cd_cl image_sample_c_cd
        image_sample_c_cd_cl image_sample_cd_o image_sample_cd_cl_o image_sample_c_cd_o
        image_sample_c_cd_cl_o"""),
    "EXP": ["exp"],
    "VOP3P": words("""v_pk_mad_i16 v_pk_mul_lo_u16 v_pk_add_i16 v_pk_sub_i16 v_pk_lshlrev_b16
        v_pk_lshrrev_b16 v_pk_ashrrev_i16 v_pk_max_i16 v_pk_min_i16 v_pk_mad_u16
        v_pk_add_u16 v_pk_sub_u16 v_pk_max_u16 v_pk_min_u16 v_pk_fma_f16 v_pk_add_f16
        v_pk_mul_f16 v_pk_min_f16 v_pk_max_f16 v_mad_mix_f32 v_mad_mixlo_f16
        v_mad_mixhi_f16"""),
}

# Rows of the later opcode space (assembled with gfx1010).
GFX10 = {
    "VOPC": VOPC_GFX10,
    "VOP2": words("v_add_f16 v_sub_f16 v_subrev_f16 v_mul_f16 v_max_f16 v_min_f16 v_ldexp_f16"),
    "VOP1": words("v_rcp_f16 v_sqrt_f16"),
    "VOP3": words("""v_add_nc_u16 v_sub_nc_u16 v_mul_lo_u16 v_lshrrev_b16 v_ashrrev_i16
        v_max_u16 v_max_i16 v_min_u16 v_min_i16 v_add_nc_i16 v_sub_nc_i16 v_lshlrev_b16
        v_mad_f16 v_lshl_add_u32 v_add_lshl_u32 v_min3_f16 v_max3_f16 v_med3_f16 v_add3_u32
        v_lshl_or_b32 v_and_or_b32 v_or3_b32"""),
}
# The 16-bit multiply-add of that opcode space is V_MAD_F16 in this system's
# opcode list; llvm-mc spells it v_fma_f16.
GFX10_SPELLING = {"v_mad_f16": "v_fma_f16"}

# First-generation spellings of rows whose later names differ (tahiti).
TAHITI = {"MUBUF": ["buffer_wbinvl1_sc"]}

# Instructions this llvm-mc does not assemble for any of the targets above.
EXPLICIT = {("SOPK", "s_getreg_regrd_b32"): 20, ("SOP1", "s_mov_regrd_b32"): 51,
            ("SOP1", "s_mov_fed_b32"): 53,
            ("VOP1", "v_mov_fed_b32"): 9, ("VOP3", "v_qsad_u8"): 370,
            ("VOP3", "v_mqsad_u8"): 371,
            ("DS", "ds_condxchg32_rtn_b128"): 253}

V = ["v0", "v[0:1]", "v[0:2]", "v[0:3]"]
TEMPLATES = {
    "SOP2": ["s0, s1, s2", "s[0:1], s[2:3], s[4:5]", "s[0:1], s[2:3], s4", "s[0:1], s2, s3",
             "s[0:1], s[2:3]"],
    "SOPK": ["s0, 0x1234", "s0, hwreg(1)", "hwreg(1), s0", "hwreg(1), 0x1234", "s[0:1], 0x10"],
    "SOP1": ["s0, s1", "s[0:1], s[2:3]", "s0, s[2:3]", "s[0:1]", "s[0:1], s2", "s0"],
    "SOPC": ["s0, s1", "s[0:1], s2", "s[0:1], s[2:3]"],
    "SOPP": ["", "1", "sendmsg(MSG_GS_DONE, GS_OP_NOP)"],
    "VOPC": ["vcc, v1, v2", "vcc, v[2:3], v[4:5]", "vcc, v[2:3], v4"],
    "VOP2": ["v0, v1, v2", "v0, vcc, v1, v2", "v0, vcc, v1, v2, vcc", "v0, v1, v2, vcc",
             "s0, v1, s2", "v0, s1, 2", "v0, v1, 0x3f800000, v2", "v0, v1, v2, 0x3f800000"],
    "VOP1": ["v0, v1", "v[0:1], v[2:3]", "v0, v[2:3]", "v[0:1], v2", "s0, v1", ""],
    "VOP3": ["v0, v1, v2, v3", "v0, v1, v2", "v[0:1], v[2:3], v[4:5], v[6:7]",
             "v[0:1], v[2:3], v[4:5]", "v[0:1], v[2:3], v4", "v0, vcc, v1, v2, v3",
             "v[0:1], vcc, v[2:3], v[4:5], v[6:7]", "v[0:1], s[4:5], v2, v3, v[4:5]",
             "v[0:1], v[2:3], v4, v[6:7]", "v[0:3], v[4:5], v6, v[8:11]"],
    "VINTRP": ["v0, v1, attr0.x", "v0, p10, attr0.x"],
    "SMRD": ["s0, s[2:3], 0x4", "s[0:1], s[2:3], 0x4", "s[0:3], s[2:3], 0x4",
             "s[0:7], s[2:3], 0x4", "s[0:15], s[2:3], 0x4", "s0, s[4:7], 0x4",
             "s[0:1], s[4:7], 0x4", "s[0:3], s[4:7], 0x4", "s[0:7], s[4:7], 0x4",
             "s[0:15], s[4:7], 0x4", "s[0:1]", ""],
    "DS": ["v0, v1", "v0, v1, v2", "v0, v1, v2, v3", "v0", "v0, v[1:2]", "v[0:1], v2",
           "v[0:1], v2, v[3:4]", "v[0:1], v2, v[3:4], v[5:6]", "v0, v[1:2], v[3:4]",
           "v[0:3], v4", "v[0:1], v2, v3, v4", "v[0:3], v4, v[5:6], v[7:8]", "v0, v1 gds",
           "v0, v1 offset:4", "", "v0 gds", "gds", "v0, v[1:3]", "v[0:2], v3", "v0, v[1:4]"],
    "MUBUF": [f"{v}, off, s[4:7], s1" for v in V] + ["", "v[0:5], off, s[4:7], s1"],
    "MTBUF": [f"{v}, off, s[4:7], dfmt:1, nfmt:2, s1" for v in V],
    "MIMG": [f"{v}, {a}, s[4:11]{s} dmask:{m}"
             for v, m in (("v0", "0x1"), ("v[0:1]", "0x3"), ("v[0:3]", "0xf"), ("v[0:3]", "0x1"))
             for a in ("v1", "v[1:2]", "v[1:3]", "v[1:4]", "v[1:8]")
             for s in ("", ", s[12:15]")],
    "EXP": ["mrt0 v0, v1, v2, v3"],
    "VOP3P": ["v0, v1, v2", "v0, v1, v2, v3"],
}
GFX10_TEMPLATES = {"VOPC": ["vcc_lo, v1, v2"], "VOP2": ["v0, v1, v2"], "VOP1": ["v0, v1"],
                   "VOP3": ["v0, v1, v2", "v0, v1, v2, v3"]}


def classify(d):
    """The decoder's encoding classification of a first dword."""
    if d & 0xFF800000 == 0xBE800000: return "SOP1"
    if d & 0xFF800000 == 0xBF000000: return "SOPC"
    if d & 0xFF800000 == 0xBF800000: return "SOPP"
    if d & 0xFE000000 == 0x7C000000: return "VOPC"
    if d & 0xFE000000 == 0x7E000000: return "VOP1"
    if d & 0xFC000000 == 0xE0000000: return "MUBUF"
    if d & 0xFC000000 == 0xC8000000: return "VINTRP"
    if d & 0xFC000000 == 0xCC000000: return "VOP3P"
    if d & 0xF8000000 == 0xC0000000: return "SMRD"
    if d & 0xF0000000 == 0xB0000000: return "SOPK"
    if d & 0xC0000000 == 0x80000000: return "SOP2"
    if d & 0x80000000 == 0: return "VOP2"
    if d & 0xFC000000 == 0xD0000000: return "VOP3"
    if d & 0xFC000000 == 0xD8000000: return "DS"
    if d & 0xFC000000 == 0xE8000000: return "MTBUF"
    if d & 0xFC000000 == 0xF0000000: return "MIMG"
    if d & 0xFC000000 == 0xF8000000: return "EXP"
    return "ILLEGAL"


OPFIELD = {"SOP2": (23, 7), "SOPK": (23, 5), "SOP1": (8, 8), "SOPC": (16, 7), "SOPP": (16, 7),
           "VOPC": (17, 8), "VOP1": (9, 8), "VOP2": (25, 6), "VINTRP": (16, 2),
           "SMRD": (22, 5), "DS": (18, 8), "MUBUF": (18, 7), "MTBUF": (16, 3),
           "MIMG": (18, 7), "EXP": (0, 0), "VOP3P": (16, 7)}


def op_of(enc, d, target):
    if enc == "VOP3":
        if target == "gfx1010":
            return (d >> 16) & 0x3FF
        return ((d >> 17) & 0x1FF) | (((d >> 16) & 1) << 9)
    sh, n = OPFIELD[enc]
    return (d >> sh) & ((1 << n) - 1)


def assemble(lines, mcpu):
    """Returns one entry per line: list of dwords, or None where llvm-mc refused it."""
    with tempfile.NamedTemporaryFile("w", suffix=".s", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        p = subprocess.run([LLVM_MC, "-arch=amdgcn", f"-mcpu={mcpu}", "-show-encoding", path],
                           capture_output=True, text=True)
    finally:
        os.unlink(path)
    bad = set()
    for m in re.finditer(r"^[^\n]*?:(\d+):\d+: error", p.stderr, re.M):
        bad.add(int(m.group(1)) - 1)
    encs = re.findall(r"encoding: \[([^\]]*)\]", p.stdout)
    out, k = [], 0
    for i in range(len(lines)):
        if i in bad:
            out.append(None)
            continue
        b = [int(x, 16) for x in encs[k].split(",")]
        k += 1
        out.append([b[j] | b[j + 1] << 8 | b[j + 2] << 16 | b[j + 3] << 24
                    for j in range(0, len(b), 4)])
    assert k == len(encs), "llvm-mc output does not line up with its input"
    return out


def resolve(names, templates, mcpu, suffix="", spelling=None):
    """Finds the first template each name assembles with; returns name -> (line, words)."""
    found = {}
    for t in templates:
        todo = [n for n in names if n not in found]
        if not todo:
            break
        lines = [f"{(spelling or {}).get(n, n)}{suffix} {t}".rstrip() for n in todo]
        for n, line, w in zip(todo, lines, assemble(lines, mcpu)):
            if w is not None:
                found[n] = (line, w)
    return found


# Where the VOP3 op space carries the 32-bit vector encodings.
VOP3_PROMOTED_FIRST = {"VOPC": 0, "VOP2": 256, "VOP1": 384}


def promoted_index(enc, op):
    return VOP3_PROMOTED_FIRST.get(enc, 0) + op


def main():
    numbers = {}          # (enc, name) -> op number within its encoding
    corpus = []           # (text, words)
    missing = []
    for enc, names in NAMES.items():
        tahiti = TAHITI.get(enc, [])
        explicit = [n for (e, n) in EXPLICIT if e == enc]
        plain = [n for n in names if n not in tahiti and n not in explicit]
        mcpu = "gfx900" if enc == "VOP3P" else "bonaire"
        suffix = "_e32" if enc in ("VOPC", "VOP1", "VOP2") else ""
        found = resolve(plain, TEMPLATES[enc], mcpu, suffix)
        if suffix:
            rest = [n for n in plain if n not in found]
            found.update(resolve(rest, TEMPLATES[enc], mcpu))
        found.update(resolve(tahiti, TEMPLATES[enc], "tahiti"))
        for n in names:
            if n in explicit:
                numbers[(enc, n)] = EXPLICIT[(enc, n)]
                continue
            if n not in found:
                missing.append(f"{n} ({enc})")
                continue
            line, w = found[n]
            got = classify(w[0])
            op = op_of(got, w[0], mcpu)
            if got != enc:
                # a VOP3 encoding of a VOPC/VOP2/VOP1 template
                if got == "VOP3" and enc in ("VOPC", "VOP2", "VOP1"):
                    op -= promoted_index(enc, 0)
                elif enc == "VOP3P" and mcpu == "gfx900":
                    op = (w[0] >> 16) & 0x7F
                else:
                    sys.exit(f"{line}: encoded as {got}, expected {enc}")
            numbers[(enc, n)] = op
            if enc != "VOP3P" and n not in tahiti:
                corpus.append((line, w))
    if missing:
        sys.exit("llvm-mc assembles no form of " + ", ".join(missing))
    for enc, names in GFX10.items():
        suffix = "" if enc == "VOP3" else "_e32"
        found = resolve(names, GFX10_TEMPLATES[enc], "gfx1010", suffix, GFX10_SPELLING)
        for n in names:
            if n not in found:
                sys.exit(f"llvm-mc (gfx1010) assembles no form of {n}")
            w = found[n][1]
            numbers[(enc, n)] = op_of(enc, w[0], "gfx1010")
    # VOP3P words in the 0xCC000000 layout, numbered as gfx900 numbers them.
    pk = [n for n in NAMES["VOP3P"] if n.startswith("v_pk_")]
    for n, (line, w) in resolve(pk, TEMPLATES["VOP3P"], "gfx1010").items():
        assert (w[0] >> 16) & 0x7F == numbers[("VOP3P", n)], n
        corpus.append((line, w))

    # Flat numbering; the VOP3 space holds only its own rows (promoted rows reuse
    # the 32-bit encodings' values).
    flat = {}
    for (enc, n), op in numbers.items():
        v = BASE[enc] + op
        assert op < ROWS[enc], f"{n}: op {op} beyond the {enc} table"
        if v in flat:
            sys.exit(f"{n} and {flat[v]} share flat value {v}")
        flat[v] = n
    assert len(flat) == 910, f"{len(flat)} opcode names, expected 910"

    tables = build_tables(numbers)
    for enc, rows in tables.items():
        c = sum(1 for r in rows if r[4] and r[5])
        assert c == COMPLETE[enc], f"{enc}: {c} complete rows, expected {COMPLETE[enc]}"

    corpus += vop3_corpus(numbers)
    write_opcodes(flat)
    write_formats(tables, numbers)
    write_corpus(corpus, flat, numbers, tables)


# ----------------------------------------------------------------------------
# Format rows: (inst_class, category, src_count, dst_count, src_type, dst_type)

CAT = {"Undefined": 0, "ScalarALU": 1, "ScalarMemory": 2, "VectorALU": 3, "VectorMemory": 4,
       "FlowControl": 5, "DataShare": 6, "VectorInterpolation": 7, "Export": 8,
       "DebugProfile": 9}
T = {"Any": 1, "Uint16": 2, "Uint32": 3, "Uint64": 4, "Sint16": 5, "Sint32": 6, "Sint64": 7,
     "Float16": 8, "Float32": 9, "Float64": 10}
SUFFIX = {"B16": "Uint16", "U16": "Uint16", "I16": "Sint16", "B32": "Uint32", "U32": "Uint32",
          "U24": "Uint32", "U8": "Uint32", "B8": "Uint32", "I32": "Sint32", "I24": "Sint32",
          "I8": "Sint32", "I4": "Sint32", "B64": "Uint64", "U64": "Uint64", "I64": "Sint64",
          "F16": "Float16", "F32": "Float32", "F64": "Float64"}

INCOMPLETE = set(words("""S_CBRANCH_G_FORK S_CBRANCH_I_FORK S_GETREG_REGRD_B32 S_CBRANCH_JOIN
    S_MOV_REGRD_B32 S_SETVSKIP S_SETKILL V_CMP_LT_U16 V_SUBREV_F16 V_LDEXP_F16 V_CLREXCP
    V_LOG_LEGACY_F32 V_EXP_LEGACY_F32 S_DCACHE_INV DS_NOP DS_GWS_SEMA_RELEASE_ALL DS_GWS_INIT
    DS_GWS_SEMA_V DS_GWS_SEMA_BR DS_GWS_SEMA_P DS_GWS_BARRIER DS_WRITE_B96 DS_WRITE_B128
    DS_CONDXCHG32_RTN_B128 DS_READ_B96 DS_READ_B128 BUFFER_WBINVL1_SC BUFFER_WBINVL1
    IMAGE_SAMPLE_CD_CL IMAGE_SAMPLE_C_CD IMAGE_SAMPLE_C_CD_CL IMAGE_SAMPLE_CD_O
    IMAGE_SAMPLE_CD_CL_O IMAGE_SAMPLE_C_CD_O IMAGE_SAMPLE_C_CD_CL_O"""))
# Promoted rows that the VOP3 encoding refuses.
VOP3_INCOMPLETE = set(words("""V_CMP_EQ_U16 V_CMP_LE_U16 V_CMP_GT_U16 V_CMP_NE_U16 V_CMP_GE_U16
    V_NOP V_CVT_F32_UBYTE0 V_CVT_F32_UBYTE1 V_CVT_F32_UBYTE2 V_CVT_F32_UBYTE3 V_TRUNC_F64
    V_CEIL_F64 V_RNDNE_F64 V_FLOOR_F64"""))
UNDEFINED_CAT = set(words("""S_RFE_B64 S_MOV_FED_B32 V_MOV_FED_B32 V_QSAD_U8 V_MQSAD_U8
    S_SETHALT S_CBRANCH_CDBGSYS S_CBRANCH_CDBGUSER S_CBRANCH_CDBGSYS_OR_USER
    S_CBRANCH_CDBGSYS_AND_USER"""))
FLOW = set(words("""S_GETREG_B32 S_SETREG_B32 S_SETREG_IMM32_B32 S_GETPC_B64 S_SETPC_B64
    S_SWAPPC_B64"""))
DEBUG_PROFILE = set(words("S_INCPERFLEVEL S_DECPERFLEVEL S_TTRACEDATA"))

ENC_CAT = {"SOP2": "ScalarALU", "SOPK": "ScalarALU", "SOP1": "ScalarALU", "SOPC": "ScalarALU",
           "SOPP": "FlowControl", "VOPC": "VectorALU", "VOP2": "VectorALU", "VOP1": "VectorALU",
           "VOP3": "VectorALU", "VOP3P": "VectorALU", "VINTRP": "VectorInterpolation",
           "SMRD": "ScalarMemory", "DS": "DataShare", "MUBUF": "VectorMemory",
           "MTBUF": "VectorMemory", "MIMG": "VectorMemory", "EXP": "Export"}


def suffix_types(n):
    toks = [t for t in n.split("_")[1:] if t in SUFFIX]
    if not toks:
        return None, None
    return SUFFIX[toks[-1]], SUFFIX[toks[0]]   # (source, destination)


def scalar_class(n):
    rules = [
        (r"^S_(ADD|SUB|ADDC|SUBB)_[IU]32$|^S_MUL_I32$|^S_(ADDK|MULK)_I32$", 1),
        (r"^S_ABS", 2),
        (r"^S_C?MOVK?_(B|I)\d+$|^S_MOV_FED_B32$", 3),
        (r"^S_MOVREL", 4),
        (r"^S_(MIN|MAX)_|^S_CMPK?_|^S_BITCMP", 5),
        (r"^S_CSELECT", 6),
        (r"^S_(AND|OR|XOR|ANDN2|ORN2|NAND|NOR|XNOR|NOT)_B(32|64)$", 7),
        (r"^S_(LSHL|LSHR|ASHR)_", 8),
        (r"^S_(BFM|BFE|BREV|BCNT0|BCNT1|FF0|FF1|FLBIT|BITSET0|BITSET1)", 9),
        (r"^S_SEXT", 10),
        (r"_SAVEEXEC_", 11),
        (r"^S_(WQM|QUADMASK)", 12),
        (r"^S_(GETREG_B32|GETPC_B64|SETPC_B64|SWAPPC_B64|ENDPGM|BRANCH|SENDMSG|SENDMSGHALT)$"
         r"|^S_CBRANCH_(SCC0|SCC1|VCCZ|VCCNZ|EXECZ|EXECNZ)$", 43),
        (r"^S_(BARRIER|WAITCNT|SLEEP|SETPRIO)$", 44),
        (r"^S_NOP$", 45),
        (r"^S_ICACHE_INV$", 46),
        (r"^S_SETREG_(B32|IMM32_B32)$", 48),
        (r"^S_(INCPERFLEVEL|DECPERFLEVEL|TTRACEDATA)$", 79),
    ]
    for pat, c in rules:
        if re.search(pat, n):
            return c
    return 0


def vector_class(n):
    if n.startswith("V_CMP"):
        st, _ = suffix_types(n)
        return {"Float16": 26, "Float32": 27, "Float64": 32, "Uint16": 36, "Sint16": 36,
                "Uint32": 37, "Sint32": 37, "Uint64": 38, "Sint64": 38}[st]
    rules = [
        (r"^V_(LSHL_ADD|ADD_LSHL|ADD3|LSHL_OR|AND_OR|OR3)_", 33),
        (r"^V_(LERP_U8|SAD_|MSAD_|QSAD_|MQSAD_)", 41),
        (r"^V_NOP$", 42),
        (r"^V_MOV_(B32|FED_B32)$", 13),
        (r"^V_MOVREL", 14),
        (r"^V_(READLANE|WRITELANE|READFIRSTLANE)_B32$", 15),
        (r"^V_(AND|OR|XOR|NOT|BFREV|BFM|BFE|BFI)_", 16),
        (r"^V_(LSHR|LSHRREV|ASHR|ASHRREV|LSHL|LSHLREV)_B32$|^V_ASHRREV_I32$|^V_ASHR_I32$"
         r"|^V_ALIGN(BIT|BYTE)_B32$", 17),
        (r"^V_(CNDMASK|BCNT|MBCNT_LO|MBCNT_HI|FFBH|FFBL)", 18),
        (r"^V_(LSHL|LSHR|ASHR)_[BI]64$", 19),
        (r"^V_PK_.*_F16$|^V_MAD_MIX|^V_(ADD|SUB|SUBREV|MUL|MAX|MIN|LDEXP|MAD|MIN3|MAX3|MED3)_F16$",
         20),
        (r"^V_(RCP|SQRT)_F16$", 24),
        (r"^V_(CUBEID|CUBESC|CUBETC|CUBEMA|MULLIT)_F32$", 40),
        (r"^V_(FRACT|TRUNC|CEIL|RNDNE|FLOOR)_F32$", 22),
        (r"^V_(FRACT|TRUNC|CEIL|RNDNE|FLOOR)_F64$", 29),
        (r"^V_(FREXP_EXP_I32_F64|FREXP_MANT_F64|LDEXP_F64)$", 30),
        (r"^V_(FREXP_EXP_I32_F32|FREXP_MANT_F32|LDEXP_F32)$", 23),
        (r"^V_(RCP|RSQ|SQRT)(_CLAMP)?_F64$|^V_TRIG_PREOP_F64$", 31),
        (r"^V_(EXP|LOG|RCP|RSQ|SQRT|SIN|COS)(_CLAMP|_LEGACY|_IFLAG)?_F32$", 25),
        (r"^V_CVT_", 39),
        (r"_F64$", 28),
        (r"_F32$", 21),
        (r"^V_MAD_(U64_U32|I64_I32)$", 35),
        (r"_(U16|I16|B16)$", 33),
    ]
    for pat, c in rules:
        if re.search(pat, n):
            return c
    return 34  # 32-bit integer arithmetic


def ds_class(n):
    rules = [
        (r"^DS_READ", 59), (r"^DS_WRITE", 60), (r"^DS_WRXCHG", 61), (r"^DS_CONDXCHG", 62),
        (r"^DS_WRAP", 63), (r"^DS_(CONSUME|APPEND)$", 72), (r"^DS_SWIZZLE", 73),
        (r"^DS_ORDERED_COUNT$", 76), (r"^DS_CMPST_.*(B|F)32$", 68), (r"^DS_CMPST_", 69),
        (r"^DS_(ADD|SUB|RSUB|INC|DEC)_.*32$", 64), (r"^DS_(ADD|SUB|RSUB|INC|DEC)_", 65),
        (r"^DS_(MIN|MAX)_.*32$", 66), (r"^DS_(MIN|MAX)_", 67),
        (r"^DS_(AND|OR|XOR|MSKOR)_.*32$", 70), (r"^DS_(AND|OR|XOR|MSKOR)_", 71),
    ]
    for pat, c in rules:
        if re.search(pat, n):
            return c
    return 0


TYPE_EXCEPTIONS = {
    "V_CVT_PKNORM_I16_F32": ("Float32", "Sint32"), "V_CVT_PKNORM_U16_F32": ("Float32", "Uint32"),
    "V_CVT_PKRTZ_F16_F32": ("Float32", "Uint32"), "V_CVT_PK_U16_U32": ("Uint32", "Uint32"),
    "V_CVT_PK_I16_I32": ("Sint32", "Sint32"), "V_CVT_PKACCUM_U8_F32": ("Float32", "Uint32"),
    "V_CVT_PK_U8_F32": ("Float32", "Uint32"),
    "V_CVT_F32_UBYTE0": ("Uint32", "Float32"), "V_CVT_F32_UBYTE1": ("Uint32", "Float32"),
    "V_CVT_F32_UBYTE2": ("Uint32", "Float32"), "V_CVT_F32_UBYTE3": ("Uint32", "Float32"),
    "V_CVT_OFF_F32_I4": ("Sint32", "Float32"), "S_SEXT_I32_I16": ("Sint32", "Sint32"),
    "S_SEXT_I32_I8": ("Sint32", "Sint32"), "V_SAD_U16": ("Uint32", "Uint32"),
    "V_PK_ASHRREV_I16": ("Sint16", "Uint16"), "V_MAD_MIXLO_F16": ("Float32", "Float32"),
    "V_MAD_MIXHI_F16": ("Float32", "Float32"),
}

THREE_SOURCES = re.compile(
    r"^V_(MAD|FMA|CUBE|BFE|BFI|LERP|ALIGN|MULLIT|MIN3|MAX3|MED3|SAD|MSAD|QSAD|MQSAD|DIV_FIXUP"
    r"|DIV_FMAS|DIV_SCALE|LSHL_ADD|ADD_LSHL|ADD3|LSHL_OR|AND_OR|OR3|PK_MAD|PK_FMA|CVT_PK_U8_F32)")


def row_for(enc, n, promoted_from=None):
    """One format row for opcode name n (upper case) in encoding enc."""
    if n in INCOMPLETE or (enc == "VOP3" and n in VOP3_INCOMPLETE):
        if not (enc == "VOP3" and n in ("V_SUBREV_F16", "V_LDEXP_F16")):
            return (0, 0, 0, 0, 0, 0)
    cat = ENC_CAT[enc]
    if n in FLOW:
        cat = "FlowControl"
    if n in DEBUG_PROFILE:
        cat = "DebugProfile"
    if n in UNDEFINED_CAT:
        cat = "Undefined"
    src, dst = suffix_types(n)
    if n in TYPE_EXCEPTIONS:
        src, dst = TYPE_EXCEPTIONS[n]
    base = promoted_from or enc
    if base in ("SOP2", "SOPK", "SOP1", "SOPC", "SOPP"):
        cls = scalar_class(n)
        nsrc = {"SOP2": 2, "SOPC": 2, "SOPK": 0, "SOPP": 0, "SOP1": 1}[base]
        if n == "S_GETPC_B64":
            nsrc = 0
        if base == "SOPP":
            src = dst = "Any"
    elif base == "SMRD":
        nsrc = 1
        if n == "S_MEMTIME":
            cls, nsrc, src, dst = 51, 0, "Any", "Uint64"
        else:
            cls = 50
            src = dst = "Float32" if n.startswith("S_BUFFER") else "Uint32"
    elif base == "VINTRP":
        cls, nsrc, src, dst = 77, 1, "Float32", "Float32"
    elif base == "EXP":
        cls, nsrc, src, dst = 78, 4, "Float32", "Any"
    elif base == "DS":
        cls, nsrc = ds_class(n), 3
        if n in ("DS_CONSUME", "DS_APPEND", "DS_ORDERED_COUNT", "DS_SWIZZLE_B32",
                 "DS_WRITE_B16", "DS_READ_U16"):
            src = dst = "Uint32"
        if n == "DS_READ_I16":
            src = dst = "Sint32"
    elif base in ("MUBUF", "MTBUF"):
        nsrc = 4
        if "_ATOMIC_" in n:
            cls = 54
            f = n.split("_")[2]
            if n.endswith("_X2"):
                src, dst = ("Float64", "Float64") if f.startswith("F") else ("Uint64", "Uint32")
            else:
                src = dst = "Float32" if f.startswith("F") else "Uint32"
        else:
            cls = 53 if "_FORMAT_" in n else 52
            src, dst = "Uint32", "Float32"
    elif base == "MIMG":
        nsrc = 4
        if n.startswith("IMAGE_ATOMIC_"):
            cls = 55
            f = n.split("_")[2]
            src = dst = ("Float32" if f.startswith("F") else
                         "Sint32" if f in ("SMIN", "SMAX") else "Uint32")
        elif n.startswith(("IMAGE_LOAD", "IMAGE_STORE")):
            cls, src, dst = 55, "Uint32", "Float32"
        elif n.startswith("IMAGE_GATHER4"):
            cls, src, dst = 56, "Uint32", "Float32"
        elif n.startswith("IMAGE_SAMPLE"):
            cls, src, dst = 56, "Float32", "Float32"
        elif n == "IMAGE_GET_LOD":
            cls, src, dst = 57, "Float32", "Float32"
        else:  # IMAGE_GET_RESINFO
            cls, src, dst = 57, "Uint32", "Uint32"
    else:  # vector ALU
        cls = vector_class(n)
        if base in ("VOPC", "VOP2"):
            nsrc = 2
        elif base == "VOP1":
            nsrc = 1
        else:
            nsrc = 3 if THREE_SOURCES.search(n) else 2
        if n == "V_NOP":
            nsrc, src, dst = 0, "Any", "Any"
        if enc == "VOP3" and promoted_from == "VOP2" and n in (
                "V_CNDMASK_B32", "V_MADMK_F32", "V_MADAK_F32", "V_ADD_I32", "V_SUB_I32",
                "V_SUBREV_I32", "V_ADDC_U32", "V_SUBB_U32", "V_SUBBREV_U32"):
            nsrc = 3
        if enc == "VOP3" and n in ("V_CVT_F32_I32", "V_CVT_F32_U32", "V_CVT_U32_F32",
                                   "V_CVT_I32_F32"):
            cls = 25
    assert src and dst, f"no types for {n}"
    return (cls, CAT[cat], nsrc, 1, T[src], T[dst])


def build_tables(numbers):
    tables = {e: [(0, 0, 0, 0, 0, 0)] * r for e, _, r in ENCODINGS}
    names = {}
    for (enc, n), op in numbers.items():
        tables[enc][op] = row_for(enc, n.upper())
        names[(enc, op)] = n.upper()
    for enc in ("VOPC", "VOP2", "VOP1"):
        for (e, op), n in names.items():
            if e == enc:
                tables["VOP3"][promoted_index(enc, op)] = row_for("VOP3", n, enc)
    return tables


# ----------------------------------------------------------------------------
# Corpus of VOP3 forms (compares, promoted VOP2 and VOP1 instructions).

def vop3_corpus(numbers):
    out = []
    lines = []
    for (enc, n), op in sorted(numbers.items(), key=lambda x: (x[0][0], x[1])):
        if enc in ("VOPC", "VOP2", "VOP1") and n not in GFX10.get(enc, []):
            lines.append((enc, n))
    tmpl = {"VOPC": ["s[4:5], v1, v2", "s[4:5], v[2:3], v[4:5]", "s[4:5], v[2:3], v4"],
            "VOP2": ["v0, v1, v2", "v0, s[4:5], v1, v2", "v0, s[4:5], v1, v2, s[6:7]",
                     "v0, v1, v2, s[4:5]", "v0, v1, v2, v3"],
            "VOP1": ["v0, v1", "v[0:1], v[2:3]", "v0, v[2:3]", "v[0:1], v2", "s0, v1", ""]}
    for enc in ("VOPC", "VOP2", "VOP1"):
        names = [n for e, n in lines if e == enc]
        found = resolve(names, tmpl[enc], "bonaire", "_e64")
        for n in names:
            if n in found and classify(found[n][1][0]) == "VOP3":
                out.append(found[n])
    return out


# ----------------------------------------------------------------------------
# Output files

HEADER = "// Generated by tools/gen_gcn_tables.py from llvm-mc's amdgcn encodings; do not edit.\n"


def enum_name(n):
    return n.upper()


def write(path, text):
    full = os.path.join(OUTPUT_ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)
    print("wrote", path)


def write_opcodes(flat):
    h = [HEADER, "#pragma once\n\n#include <array>\n#include <string_view>\n\n"
         "#include <fmt/format.h>\n\n",
         "#include \"common/types.h\"\n\n",
         "namespace Shader::Gcn {\n\n",
         "// One flat numbering over all encodings: the encoding's base plus its op field.\n",
         "// The VOP3 forms of VOPC, VOP2 and VOP1 instructions carry the 32-bit values.\n",
         "enum class Opcode : u32 {\n"]
    for v in sorted(flat):
        h.append(f"    {enum_name(flat[v])} = {v},\n")
    h.append("};\n\n")
    h.append(f"// Named values of Opcode.\ninline constexpr u32 NumOpcodeNames = {len(flat)};\n")
    h.append("// One past the largest flat value.\n")
    h.append(f"inline constexpr u32 OpcodeLimit = {max(flat) + 1};\n\n")
    h.append("// Flat value of op 0 of each encoding.\nnamespace OpcodeBase {\n")
    for enc, base, _ in ENCODINGS:
        h.append(f"inline constexpr u32 {enc} = {base};\n")
    h.append("} // namespace OpcodeBase\n\n")
    h.append("// VOP3 ops first..last are the VOP3 forms of a 32-bit encoding's ops 0..n:\n"
             "// VOP3 op first + i has the flat value base + i.\n"
             "struct Vop3Promotion {\n    u32 first;\n    u32 last;\n    u32 base;\n};\n"
             "inline constexpr std::array<Vop3Promotion, "
             f"{len(VOP3_PROMOTED_FIRST)}> Vop3Promotions{{{{\n")
    for enc, first in sorted(VOP3_PROMOTED_FIRST.items(), key=lambda e: e[1]):
        h.append(f"    {{{first}, {first + ROWS[enc] - 1}, {BASE[enc]}}}, // {enc}\n")
    h.append("}};\n\n")
    h.append("// The enumerator's name; empty for a value without a name.\n")
    h.append("std::string_view GetOpcodeName(Opcode opcode);\n\n")
    h.append("} // namespace Shader::Gcn\n\n")
    h.append("// Prints the enumerator's name (empty for a value without one).\n"
             "template <>\nstruct fmt::formatter<Shader::Gcn::Opcode> : "
             "fmt::formatter<std::string_view> {\n"
             "    template <typename FormatContext>\n"
             "    auto format(Shader::Gcn::Opcode opcode, FormatContext& ctx) const {\n"
             "        return fmt::formatter<std::string_view>::format("
             "Shader::Gcn::GetOpcodeName(opcode), ctx);\n"
             "    }\n};\n")
    write("shader_recompiler/frontend/decoder/opcodes.h", "".join(h))
    c = [HEADER, "#include \"shader_recompiler/frontend/decoder/opcodes.h\"\n\n#include <algorithm>\n",
         "#include <array>\n#include <utility>\n\nnamespace Shader::Gcn {\n\nnamespace {\n\n",
         "// Sorted by value.\n",
         f"constexpr std::array<std::pair<u32, std::string_view>, {len(flat)}> kNames{{{{\n"]
    for v in sorted(flat):
        c.append(f"    {{{v}, \"{enum_name(flat[v])}\"}},\n")
    c.append("}};\n\n} // namespace\n\n")
    c.append("std::string_view GetOpcodeName(Opcode opcode) {\n"
             "    const u32 value = static_cast<u32>(opcode);\n"
             "    const auto it = std::lower_bound(kNames.begin(), kNames.end(), value,\n"
             "                                     [](const auto& entry, u32 v) "
             "{ return entry.first < v; });\n"
             "    if (it == kNames.end() || it->first != value) {\n"
             "        return {};\n    }\n    return it->second;\n}\n\n"
             "} // namespace Shader::Gcn\n")
    write("shader_recompiler/frontend/decoder/opcodes.cpp", "".join(c))


CAT_NAMES = {v: k for k, v in CAT.items()}
T_NAMES = {v: k for k, v in T.items()}
T_NAMES[0] = "Undefined"


def write_formats(tables, numbers):
    names = {}
    for (enc, n), op in numbers.items():
        names[(enc, op)] = n.upper()
        if enc in ("VOPC", "VOP2", "VOP1"):
            names[("VOP3", promoted_index(enc, op))] = n.upper()
    c = [HEADER, "#include \"shader_recompiler/frontend/decoder/format.h\"\n\n",
         "#include \"common/assert.h\"\n\nnamespace Shader::Gcn {\n\nnamespace {\n\n",
         "using C = InstCategory;\nusing T = ScalarType;\n\n",
         "// Rows: inst_class, category, src_count, dst_count, src_type, dst_type. All-zero\n",
         "// rows stand for op numbers without an instruction or with an incomplete row.\n"]
    for enc, _, rows in ENCODINGS:
        c.append(f"\nconstexpr std::array<InstFormat, {rows}> InstructionFormat{enc}{{{{\n")
        for i, r in enumerate(tables[enc]):
            c.append(f"    {{{r[0]}, C::{CAT_NAMES[r[1]]}, {r[2]}, {r[3]}, "
                     f"T::{T_NAMES[r[4]]}, T::{T_NAMES[r[5]]}}}, // {i} "
                     f"{names.get((enc, i), '')}".rstrip() + "\n")
        c.append("}};\n")
    c.append("\ntemplate <std::size_t N>\nstd::span<const InstFormat> Span("
             "const std::array<InstFormat, N>& table) {\n    return table;\n}\n\n"
             "} // namespace\n\n")
    c.append("std::span<const InstFormat> InstructionFormatTable(InstEncoding encoding) {\n"
             "    switch (encoding) {\n")
    for enc, _, _ in ENCODINGS:
        c.append(f"    case InstEncoding::{enc}:\n        return Span(InstructionFormat{enc});\n")
    c.append("    default:\n        UNREACHABLE();\n    }\n}\n\n")
    c.append("InstFormat InstructionFormat(InstEncoding encoding, u32 index) {\n"
             "    const std::span<const InstFormat> table = InstructionFormatTable(encoding);\n"
             "    // An index past the table reads as an incomplete row.\n"
             "    if (index >= table.size()) {\n        return {};\n    }\n"
             "    return table[index];\n}\n\n} // namespace Shader::Gcn\n")
    write("shader_recompiler/frontend/decoder/format.cpp", "".join(c))


def flat_of(text, numbers):
    m = text.split()[0]
    m = re.sub(r"_e(32|64)$", "", m)
    for (enc, n), op in numbers.items():
        if n == m or GFX10_SPELLING.get(n) == m:
            return BASE[enc] + op
    raise KeyError(m)


def write_corpus(corpus, flat, numbers, tables):
    c = [HEADER, "// Instruction words assembled by llvm-mc (amdgcn, bonaire; VOP3P gfx1010),\n",
         "// with the flat opcode of their name and the instruction length in bytes.\n",
         "// Each row: text, length, flat opcode, whether its format row is complete,\n",
         "// dwords.\n"]
    for text, w in corpus:
        fl = flat_of(text, numbers)
        enc = classify(w[0])
        row = tables[enc][op_of(enc, w[0], "gfx1010" if enc == "VOP3P" else "bonaire")]
        complete = "true" if row[4] and row[5] else "false"
        ws = ", ".join(f"0x{x:08X}" for x in w)
        c.append(f"GCN_CORPUS(\"{text}\", {len(w) * 4}, {fl}, {complete}, {ws})\n")
    ops = operand_corpus()
    c.append("\n// Operand cases: text, the expected (field, code) pairs of src[0..2] and dst[0]\n")
    c.append("// (field 0xFFFFFFFF: not checked), dwords.\n")
    for text, w, exp in ops:
        ws = ", ".join(f"0x{x:08X}" for x in w)
        es = ", ".join(f"0x{f:X}u, 0x{k:X}u" for f, k in exp)
        c.append(f"GCN_OPERANDS(\"{text}\", GCN_EXPECT({es}), {ws})\n")
    write("tests/shader_recompiler/frontend/decoder/gcn_corpus.inc", "".join(c))


# Scalar source operands as llvm-mc writes them, with the decoder's (field, code).
SCALAR_SRCS = [("s5", 0, 5), ("s103", 0, 103), ("vcc_lo", 106, 106), ("vcc_hi", 107, 107),
               ("m0", 124, 124), ("exec_lo", 126, 126), ("exec_hi", 127, 127),
               ("flat_scratch_lo", 104, 104), ("ttmp3", 115, 115), ("0", 128, 128),
               ("1", 129, 129), ("64", 129, 192), ("-1", 193, 193), ("-16", 193, 208),
               ("0.5", 240, 240), ("-0.5", 241, 241), ("1.0", 242, 242), ("-1.0", 243, 243),
               ("2.0", 244, 244), ("-2.0", 245, 245), ("4.0", 246, 246), ("-4.0", 247, 247),
               ("0x12345678", 255, 0x12345678), ("src_scc", 253, 253),
               ("src_vccz", 251, 251), ("src_execz", 252, 252)]
U = 0xFFFFFFFF


def operand_corpus():
    cases = []
    for text, f, k in SCALAR_SRCS:
        cases.append((f"s_add_u32 s3, {text}, s7", [(f, k), (0, 7), (U, U), (0, 3)]))
        cases.append((f"s_and_b32 vcc_lo, s9, {text}", [(0, 9), (f, k), (U, U), (106, 106)]))
        cases.append((f"v_add_f32 v1, {text}, v2", [(f, k), (256, 2), (U, U), (256, 1)]))
        if text != "0x12345678":
            cases.append((f"v_fma_f32 v4, v9, {text}, v255",
                          [(256, 9), (f, k), (256, 255), (256, 4)]))
    cases += [
        ("v_add_f32 v1, v200, v2", [(256, 200), (256, 2), (U, U), (256, 1)]),
        ("s_mov_b32 m0, s1", [(0, 1), (U, U), (U, U), (124, 124)]),
        ("s_mov_b32 exec_lo, 0x3f800001", [(255, 0x3F800001), (U, U), (U, U), (126, 126)]),
        ("s_mov_b32 s1, 1.0", [(242, 242), (U, U), (U, U), (0, 1)]),
        ("s_load_dword s0, s[2:3], s5", [(0, 1), (0, 5), (U, U), (0, 0)]),
        ("s_load_dword s7, s[4:5], m0", [(0, 2), (124, 124), (U, U), (0, 7)]),
        ("s_load_dwordx4 s[8:11], s[6:7], 0x10", [(0, 3), (U, U), (U, U), (0, 8)]),
        ("v_cmp_lt_f32 vcc, s3, v4", [(0, 3), (256, 4), (U, U), (U, U)]),
        ("v_mov_b32 v9, v3", [(256, 3), (U, U), (U, U), (256, 9)]),
        ("v_readlane_b32 s9, v3, s2", [(256, 3), (0, 2), (U, U), (0, 9)]),
        ("v_readfirstlane_b32 s11, v3", [(256, 3), (U, U), (U, U), (0, 11)]),
        ("v_interp_p1_f32 v3, v7, attr2.y", [(256, 7), (U, U), (U, U), (256, 3)]),
        ("ds_read_b32 v5, v6 offset:16", [(256, 6), (256, 0), (256, 0), (256, 5)]),
        ("ds_write2_b32 v1, v2, v3 offset0:4 offset1:8", [(256, 1), (256, 2), (256, 3), (256, 0)]),
        ("buffer_load_dword v5, v6, s[8:11], s2 offen offset:16",
         [(256, 6), (256, 5), (0, 2), (U, U)]),
        ("buffer_store_dword v5, off, s[12:15], 0 offset:4",
         [(256, 0), (256, 5), (0, 3), (U, U)]),
        ("tbuffer_load_format_xyzw v[4:7], v1, s[8:11], dfmt:14, nfmt:7, 0 idxen",
         [(256, 1), (256, 4), (0, 2), (U, U)]),
        ("image_sample v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf",
         [(256, 4), (U, U), (0, 2), (256, 0)]),
        ("exp mrt0 v4, v5, v6, v7", [(256, 4), (256, 5), (256, 6), (U, U)]),
    ]
    lines = [t for t, _ in cases]
    out = []
    for (text, exp), w in zip(cases, assemble(lines, "bonaire")):
        if w is None:
            sys.exit(f"llvm-mc refused operand case: {text}")
        out.append((text, w, exp))
    return out


if __name__ == "__main__":
    if len(sys.argv) > 1:
        OUTPUT_ROOT = os.path.abspath(sys.argv[1])
    main()
