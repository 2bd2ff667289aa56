#pragma once

#include <cstddef>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Xbyak {
class CodeGenerator;
class Reg32;
} // namespace Xbyak

namespace Shader {

struct Info;

// Resource-table walkers: generated x86-64 routines that copy the dwords a
// shader reads through guest pointer chains into its flat user-data buffer.
// A walker is called with RDI = the 16 user-data dwords and RSI = the flat
// buffer; it keeps RDI, RSI and RSP, clobbers R10, RCX, RDX and the flags,
// and is straight-line code ending in one ret.
//
// All walkers live in one append-only region of the process. It is readable
// and executable, and writable only while a walker is being appended. None of
// this takes a lock: generation, registration and walker runs happen on the
// thread that owns the pipeline cache.

// The region size the system uses.
inline constexpr std::size_t SrtWalkerRegionSize = 32u << 20;

// Creates the region and the decoder the fault handler uses. Called once,
// while the GPU side starts and before any guest thread runs; the caller then
// enters SrtWalkerSignalHandler into its access-fault handlers. Later calls do
// nothing. A region the host refuses is fatal.
void InitSrtWalkerRegion(std::size_t size = SrtWalkerRegionSize);

// True when the region exists.
[[nodiscard]] bool HasSrtWalkerRegion();

// The region's first byte and its current end (one past the last walker byte).
[[nodiscard]] const unsigned char* SrtWalkerRegionBegin();
[[nodiscard]] const unsigned char* SrtWalkerRegionEnd();

// Appends walker bytes stored by the shader cache and returns their address,
// or null (a cache miss) when the bytes are not a walker this generator
// could have made for a flat buffer of `flat_size_dw` dwords: only its
// instruction forms, on its registers, loads through RDI, RSI and RSP,
// stores only into the flat buffer's resource part, a balanced stack, no
// branch or call, and one final ret.
const unsigned char* RegisterWalkerCode(const unsigned char* code, unsigned long long size,
                                        u32 flat_size_dw);

// The walker check RegisterWalkerCode applies.
[[nodiscard]] bool IsSrtWalkerCode(const unsigned char* code, std::size_t size, u32 flat_size_dw);

// Access-fault handler for walker loads from unreadable guest memory: a
// faulting load inside the region is skipped with its destination (R10D or
// RDI) set to 0, so the dword, or a whole table behind a bad pointer, reads
// as 0 this time. The code is never changed, so a later run reads the real
// values once the memory is readable. Faults elsewhere are declined (false).
bool SrtWalkerSignalHandler(void* context, void* fault_address);

// Writes the disassembly of one walker, one instruction per line, to
// "{stage}_{hash:#018x}.srtprogram.txt" in the shader dump folder.
void DumpSrtProgram(const Info& info, const unsigned char* code, unsigned long long size);

namespace Optimization {

struct PassInfo;

// Emits the walker of the pass's pointer tree, assigns flat slots from 16 on
// to the reads it fetches and fills the Info's walker record. No walker for
// an empty tree.
void GenerateSrtProgram(Info& info, PassInfo& pass_info);

// Emits one pointer level: `base` is the pointer's dword offset in the table
// RDI addresses, `pointer` the read of its low dword.
void VisitPointer(const IR::Value& base, IR::Inst* pointer, PassInfo& pass_info,
                  Xbyak::CodeGenerator& c);

// Emits code that leaves the dword offset `value` in `dst` (R10D); false when
// it cannot be computed on the host.
bool ComputeOffset(Xbyak::CodeGenerator& c, const Xbyak::Reg32& dst, PassInfo& pass_info,
                   const IR::Value& value);

} // namespace Optimization

} // namespace Shader
