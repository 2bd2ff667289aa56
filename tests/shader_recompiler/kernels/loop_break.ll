; out[tid] = the sum of i * i for i = 0, 1, ... until it passes tid, or
; (tid & 15) + 1 terms: a divergent loop with two exits.
target triple = "amdgcn--"

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %n = and i32 %tid, 15
  br label %loop
loop:
  %i = phi i32 [0, %entry], [%i1, %cont]
  %acc = phi i32 [0, %entry], [%acc1, %cont]
  %sq = mul i32 %i, %i
  %acc1 = add i32 %acc, %sq
  %stop = icmp ugt i32 %acc1, %tid
  br i1 %stop, label %done, label %cont
cont:
  %i1 = add i32 %i, 1
  %more = icmp ult i32 %i1, %n
  br i1 %more, label %loop, label %done
done:
  %off = shl i32 %tid, 2
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %acc1, <4 x i32> %buf, i32 %off, i32 0, i32 0)
  ret void
}

declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
