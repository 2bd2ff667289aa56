; out[tid]: r = tid; odd lanes triple r, and those with bit 1 set then add
; 7; lanes above 40 add 100: nested divergent ifs without else branches.
target triple = "amdgcn--"

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %b0 = and i32 %tid, 1
  %odd = icmp ne i32 %b0, 0
  br i1 %odd, label %outer, label %merge
outer:
  %t = mul i32 %tid, 3
  %b1 = and i32 %tid, 2
  %two = icmp ne i32 %b1, 0
  br i1 %two, label %inner, label %merge_inner
inner:
  %p = add i32 %t, 7
  br label %merge_inner
merge_inner:
  %in = phi i32 [%t, %outer], [%p, %inner]
  br label %merge
merge:
  %r = phi i32 [%tid, %entry], [%in, %merge_inner]
  %high = icmp ugt i32 %tid, 40
  br i1 %high, label %bump, label %store
bump:
  %r1 = add i32 %r, 100
  br label %store
store:
  %out = phi i32 [%r, %merge], [%r1, %bump]
  %off = shl i32 %tid, 2
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %out, <4 x i32> %buf, i32 %off, i32 0, i32 0)
  ret void
}

declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
