// Vertex shader of the triangle, without a fetch shader: v0 holds the vertex
// index i (0, 1, 2). Position (x, y) = ((i - 1) / 2, i == 1 ? 0.5 : -0.5),
// colour red, green, blue for vertices 0, 1, 2.
v_cvt_f32_u32 v1, v0                    // i as a float
v_add_f32 v1, -1.0, v1                  // i - 1
v_mul_f32 v1, 0.5, v1                   // x = (i - 1) / 2
v_cmp_eq_u32 vcc, 1, v0                 // the top vertex?
v_cndmask_b32_e64 v2, -0.5, 0.5, vcc    // y
v_cndmask_b32_e64 v5, 0, 1.0, vcc       // green = (i == 1)
v_cmp_eq_u32 vcc, 0, v0
v_cndmask_b32_e64 v6, 0, 1.0, vcc       // red = (i == 0)
v_cmp_eq_u32 vcc, 2, v0
v_cndmask_b32_e64 v7, 0, 1.0, vcc       // blue = (i == 2)
v_mov_b32 v3, 0                         // z
v_mov_b32 v4, 1.0                       // w, and the colour's alpha
exp pos0 v1, v2, v3, v4 done            // the position, the last one
exp param0 v6, v5, v7, v4               // the colour, parameter 0
s_endpgm
