; Each invocation sorts its four words in[4 tid ..] in place with the
; five compare-exchanges of a sorting network.
target triple = "amdgcn--"

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %base = shl i32 %tid, 4
  %o1 = add i32 %base, 4
  %o2 = add i32 %base, 8
  %o3 = add i32 %base, 12
  %a = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %base, i32 0, i32 0)
  %b = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o1, i32 0, i32 0)
  %c = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o2, i32 0, i32 0)
  %d = call i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32> %buf, i32 %o3, i32 0, i32 0)
  %ab.lo = call i32 @llvm.smin.i32(i32 %a, i32 %b)
  %ab.hi = call i32 @llvm.smax.i32(i32 %a, i32 %b)
  %cd.lo = call i32 @llvm.smin.i32(i32 %c, i32 %d)
  %cd.hi = call i32 @llvm.smax.i32(i32 %c, i32 %d)
  %w = call i32 @llvm.smin.i32(i32 %ab.lo, i32 %cd.lo)
  %x0 = call i32 @llvm.smax.i32(i32 %ab.lo, i32 %cd.lo)
  %y0 = call i32 @llvm.smin.i32(i32 %ab.hi, i32 %cd.hi)
  %z = call i32 @llvm.smax.i32(i32 %ab.hi, i32 %cd.hi)
  %x = call i32 @llvm.smin.i32(i32 %x0, i32 %y0)
  %y = call i32 @llvm.smax.i32(i32 %x0, i32 %y0)
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %w, <4 x i32> %buf, i32 %base, i32 0, i32 0)
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %x, <4 x i32> %buf, i32 %o1, i32 0, i32 0)
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %y, <4 x i32> %buf, i32 %o2, i32 0, i32 0)
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %z, <4 x i32> %buf, i32 %o3, i32 0, i32 0)
  ret void
}

declare i32 @llvm.smin.i32(i32, i32)
declare i32 @llvm.smax.i32(i32, i32)
declare i32 @llvm.amdgcn.raw.buffer.load.i32(<4 x i32>, i32, i32, i32)
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
