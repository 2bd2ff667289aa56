; out[4 tid ..]: a / b, a % b, and the signed quotient and remainder of -a by
; b, with a = tid * 977 + 12345 and b = (tid & 15) + 1 held in registers.
target triple = "amdgcn--"

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %m = mul i32 %tid, 977
  %a = add i32 %m, 12345
  %low = and i32 %tid, 15
  %b = add i32 %low, 1
  %q = udiv i32 %a, %b
  %r = urem i32 %a, %b
  %na = sub i32 0, %a
  %sq = sdiv i32 %na, %b
  %sr = srem i32 %na, %b
  %base = shl i32 %tid, 4
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %q, <4 x i32> %buf, i32 %base, i32 0, i32 0)
  %o1 = add i32 %base, 4
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %r, <4 x i32> %buf, i32 %o1, i32 0, i32 0)
  %o2 = add i32 %base, 8
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %sq, <4 x i32> %buf, i32 %o2, i32 0, i32 0)
  %o3 = add i32 %base, 12
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %sr, <4 x i32> %buf, i32 %o3, i32 0, i32 0)
  ret void
}

declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
