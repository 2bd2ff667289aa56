#pragma once

#include <set>

// Host callbacks the kernel functions need: a descriptor table that can run
// out, a per-thread errno cell and a fixed time-stamp counter.
namespace KernelTestHost {

// Installed for the whole test program; the service thread runs throughout.
void Install();

// Makes fd_alloc answer -1 while set.
void SetDescriptorsExhausted(bool exhausted);
// Descriptors handed out and not yet freed.
std::set<int> LiveDescriptors();

int& Errno();

} // namespace KernelTestHost
