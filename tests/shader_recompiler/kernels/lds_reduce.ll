; A workgroup of GROUP threads: data[tid] = 7 tid + 3 and data[tid + GROUP] =
; tid ^ 5 (one paired write), a counter cleared by thread 0 alone, a tree
; reduction with a barrier in each round of a uniform loop, then every thread
; adds its tid to the counter; out[2 tid ..] = the sum and the counter.
target triple = "amdgcn--"
@data = internal addrspace(3) global [512 x i32] undef, align 4
@counter = internal addrspace(3) global i32 undef, align 4

define amdgpu_cs void @main(<4 x i32> inreg %buf, i32 %tid) {
entry:
  %v = mul i32 %tid, 7
  %v1 = add i32 %v, 3
  %p0 = getelementptr [512 x i32], [512 x i32] addrspace(3)* @data, i32 0, i32 %tid
  store i32 %v1, i32 addrspace(3)* %p0
  %t2 = add i32 %tid, GROUP
  %p1 = getelementptr [512 x i32], [512 x i32] addrspace(3)* @data, i32 0, i32 %t2
  %w = xor i32 %tid, 5
  store i32 %w, i32 addrspace(3)* %p1
  %first = icmp eq i32 %tid, 0
  br i1 %first, label %clear, label %sync
clear:
  store i32 0, i32 addrspace(3)* @counter
  br label %sync
sync:
  call void @llvm.amdgcn.s.barrier()
  br label %loop
loop:
  %s = phi i32 [GROUP, %sync], [%s1, %next]
  %active = icmp ult i32 %tid, %s
  br i1 %active, label %add, label %next
add:
  %q0 = getelementptr [512 x i32], [512 x i32] addrspace(3)* @data, i32 0, i32 %tid
  %a = load i32, i32 addrspace(3)* %q0
  %ts = add i32 %tid, %s
  %q1 = getelementptr [512 x i32], [512 x i32] addrspace(3)* @data, i32 0, i32 %ts
  %b = load i32, i32 addrspace(3)* %q1
  %sum = add i32 %a, %b
  store i32 %sum, i32 addrspace(3)* %q0
  br label %next
next:
  call void @llvm.amdgcn.s.barrier()
  %s1 = lshr i32 %s, 1
  %more = icmp ne i32 %s1, 0
  br i1 %more, label %loop, label %done
done:
  %old = atomicrmw add i32 addrspace(3)* @counter, i32 %tid seq_cst
  call void @llvm.amdgcn.s.barrier()
  %total = load i32, i32 addrspace(3)* getelementptr ([512 x i32], [512 x i32] addrspace(3)* @data, i32 0, i32 0)
  %cnt = load i32, i32 addrspace(3)* @counter
  %off = shl i32 %tid, 3
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %total, <4 x i32> %buf, i32 %off, i32 0, i32 0)
  %off4 = add i32 %off, 4
  call void @llvm.amdgcn.raw.buffer.store.i32(i32 %cnt, <4 x i32> %buf, i32 %off4, i32 0, i32 0)
  ret void
}
declare void @llvm.amdgcn.s.barrier()
declare void @llvm.amdgcn.raw.buffer.store.i32(i32, <4 x i32>, i32, i32, i32)
