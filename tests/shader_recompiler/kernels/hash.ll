; out[tid] = FNV-1a over the four bytes of tid * 0x01000193 + 1, in a loop
; of four rounds, followed by a murmur-style finaliser.
target triple = "amdgcn--"

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %m = mul i32 %tid, 16777619
  %key = add i32 %m, 1
  br label %loop
loop:
  %i = phi i32 [0, %entry], [%i1, %loop]
  %h = phi i32 [2166136261, %entry], [%h2, %loop]
  %sh = shl i32 %i, 3
  %byte0 = lshr i32 %key, %sh
  %byte = and i32 %byte0, 255
  %h1 = xor i32 %h, %byte
  %h2 = mul i32 %h1, 16777619
  %i1 = add i32 %i, 1
  %more = icmp ult i32 %i1, 4
  br i1 %more, label %loop, label %done
done:
  %f1 = lshr i32 %h2, 16
  %f2 = xor i32 %h2, %f1
  %f3 = mul i32 %f2, 2246822507
  %f4 = lshr i32 %f3, 13
  %f5 = xor i32 %f3, %f4
  %off = shl i32 %tid, 2
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %f5, <4 x i32> %buf, i32 %off, i32 0, i32 0)
  ret void
}

declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
