// Vertex shader of the clear: one triangle over the whole target from the
// vertex index i, (-1, -1), (4, -1), (-1, 4), and the clear colour from user
// data s[0:3] as parameter 0.
v_cmp_eq_u32 vcc, 1, v0
v_cndmask_b32_e64 v1, -1.0, 4.0, vcc    // x = i == 1 ? 4 : -1
v_cmp_eq_u32 vcc, 2, v0
v_cndmask_b32_e64 v2, -1.0, 4.0, vcc    // y = i == 2 ? 4 : -1
v_mov_b32 v3, 0                         // z
v_mov_b32 v4, 1.0                       // w
exp pos0 v1, v2, v3, v4 done
v_mov_b32 v5, s0                        // the clear colour, red
v_mov_b32 v6, s1                        // green
v_mov_b32 v7, s2                        // blue
v_mov_b32 v8, s3                        // alpha
exp param0 v5, v6, v7, v8
s_endpgm
