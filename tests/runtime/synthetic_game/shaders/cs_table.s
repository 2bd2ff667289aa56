// Compute shader, 64 threads a group: stores f(n) = n * n + 7 at dword n of
// the buffer in s[0:3], n = group id (s4) * 64 + thread id (v0).
s_lshl_b32 s5, s4, 6                    // the group's first n
v_add_i32 v0, vcc, s5, v0               // n
v_mul_lo_u32 v1, v0, v0                 // n * n
v_add_i32 v1, vcc, 7, v1                // f(n)
v_lshlrev_b32 v2, 2, v0                 // byte offset of dword n
buffer_store_dword v1, v2, s[0:3], 0 offen
s_endpgm
