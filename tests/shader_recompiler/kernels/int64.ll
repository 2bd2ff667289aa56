; out[2 tid ..]: the 64-bit x = tid * 0x9E3779B97F4A7C15 + (tid << 40), then
; x ^ (x >> 29), minus (x << 7) arithmetic-shifted right by 3.
target triple = "amdgcn--"

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %t = zext i32 %tid to i64
  %m = mul i64 %t, -7046029254386353131
  %s = shl i64 %t, 40
  %x = add i64 %m, %s
  %h = lshr i64 %x, 29
  %y = xor i64 %x, %h
  %l = shl i64 %x, 7
  %a = ashr i64 %l, 3
  %z = sub i64 %y, %a
  %lo = trunc i64 %z to i32
  %z32 = lshr i64 %z, 32
  %hi = trunc i64 %z32 to i32
  %base = shl i32 %tid, 3
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %lo, <4 x i32> %buf, i32 %base, i32 0, i32 0)
  %o1 = add i32 %base, 4
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %hi, <4 x i32> %buf, i32 %o1, i32 0, i32 0)
  ret void
}

declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
