#pragma once

#include <cstddef>

#include "common/types.h"
#include "shader_recompiler/ir/passes/srt_walker_check.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/records/srt_walker_region.h"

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
// Walkers live in the process's one walker region (records/srt_walker_region.h).
// Nothing here takes a lock: generation, registration and walker runs happen on
// the thread that owns the pipeline cache.

// Appends walker bytes stored by the shader cache and returns their address,
// or null (a cache miss) when the bytes are not a walker this generator
// could have made for a flat buffer of `flat_size_dw` dwords: only its
// instruction forms, on its registers, loads through RDI, RSI and RSP,
// stores only into the flat buffer's resource part, a balanced stack, no
// branch or call, and one final ret.
const unsigned char* RegisterWalkerCode(const unsigned char* code, unsigned long long size,
                                        u32 flat_size_dw);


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
