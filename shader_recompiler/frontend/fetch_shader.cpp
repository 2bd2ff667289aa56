#include "shader_recompiler/frontend/fetch_shader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/host_hooks.h"
#include "common/serdes.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/records/info.h"

namespace Shader::Gcn {

namespace {

// Scalar registers a load can fill; the codes above name special registers.
constexpr u32 NumScalarRegisters = 104;
constexpr u32 ScalarLoadClass = 50;
constexpr u32 FormatBufferClass = 53;

constexpr std::size_t MaxWords = MaxFetchShaderBytes / 4;
// One guarded read per chunk: a typical fetch shader fits in the first.
constexpr std::size_t ChunkWords = 64;
// A GCN instruction has at most two dwords. Spare words after the copied
// code let the decoder finish an instruction cut off there, which the parser
// then drops instead of reading beyond the copy.
constexpr std::size_t MaxInstructionWords = 2;

// Fetch-shader code copied out of guest memory as the parser reaches it. The
// address comes from user data, so it is only ever read through the guarded
// read, and never more than MaxFetchShaderBytes of it.
class GuestCodeCopy {
public:
    explicit GuestCodeCopy(u64 address) : address{address} {}

    // Copies on until `end` words are held, the bound is reached or memory
    // stops being readable; returns the words held.
    std::size_t Reach(std::size_t end) {
        end = std::min(end, MaxWords);
        while (held < end && !exhausted) {
            const std::size_t want = std::min(ChunkWords, MaxWords - held);
            const std::size_t bytes =
                Common::Host::ReadGuestMemory(words.data() + held, address + held * 4, want * 4);
            held += bytes / 4;
            exhausted = bytes < want * 4;
        }
        std::fill_n(words.begin() + held, MaxInstructionWords, 0u);
        return held;
    }

    // Decoding may look up to MaxInstructionWords past the words held.
    const u32* Data() const {
        return words.data();
    }

private:
    u64 address;
    // Filled as the parser reaches it: zeroing all of it would cost more than
    // parsing a typical fetch shader.
    std::array<u32, MaxWords + MaxInstructionWords> words;
    std::size_t held = 0;
    bool exhausted = false;
};

// The scalar load that last wrote a register.
struct ScalarLoad {
    u8 dword_offset;
    u8 sgpr_base;
};

bool IsTypedLoad(Opcode opcode) {
    return opcode >= Opcode::TBUFFER_LOAD_FORMAT_X && opcode <= Opcode::TBUFFER_LOAD_FORMAT_XYZW;
}

} // namespace

const u32* GetFetchShaderCode(const Info& info, u32 sgpr_base) {
    const std::size_t count = info.user_data.size();
    ASSERT_MSG(count >= 2 && sgpr_base <= count - 2,
               "fetch shader address in s[{}:{}] lies outside the {} user-data registers",
               sgpr_base, u64{sgpr_base} + 1, count);
    const u64 address =
        u64{info.user_data[sgpr_base]} | (u64{info.user_data[sgpr_base + 1]} << 32);
    return reinterpret_cast<const u32*>(address);
}

void FetchShaderData::Serialize(Serialization::Archive& ar) const {
    Serialization::Writer w{ar};
    w.Write(size);
    w.Write(vertex_offset_sgpr);
    w.Write(instance_offset_sgpr);
    w.WriteVector(std::span<const VertexAttribute>{attributes});
}

bool FetchShaderData::Deserialize(Serialization::Archive& ar) {
    Serialization::Reader r{ar};
    FetchShaderData read;
    if (!r.Read(read.size) || !r.Read(read.vertex_offset_sgpr) ||
        !r.Read(read.instance_offset_sgpr) || !r.ReadVector(read.attributes)) {
        return false;
    }
    *this = std::move(read);
    return true;
}

namespace {

// The last fetch shader this thread parsed and the words it was parsed from:
// most draws use the fetch shader of the draw before them, and comparing its
// words costs a fraction of decoding them again.
struct LastParse {
    u64 address = 0;
    std::vector<u32> words;
    FetchShaderData data;
};

// Whether the words at `address` are still those of the last parse.
bool SameAsLastParse(const LastParse& last, u64 address) {
    return !last.words.empty() && last.address == address &&
           Common::Host::GuestMemoryHolds(address, last.words);
}

} // namespace

std::optional<FetchShaderData> ParseFetchShader(const Info& info, std::vector<u32>* words) {
    if (!info.has_fetch_shader) {
        return std::nullopt;
    }
    const u64 address =
        reinterpret_cast<u64>(GetFetchShaderCode(info, info.fetch_shader_sgpr_base));
    thread_local LastParse last;
    if (SameAsLastParse(last, address)) {
        if (words != nullptr) {
            *words = last.words;
        }
        return last.data;
    }
    GuestCodeCopy code{address};
    ASSERT_MSG(code.Reach(MaxInstructionWords) > 0, "fetch shader at {:#x} cannot be read",
               address);

    std::array<ScalarLoad, NumScalarRegisters> loads{};
    FetchShaderData data;
    u8 semantic = 0;
    GcnDecodeContext decoder;
    std::size_t position = 0; // words
    std::size_t held = 0;
    bool returned = false;
    while (!returned) {
        held = code.Reach(position + MaxInstructionWords);
        if (position >= held) {
            break;
        }
        GcnCodeSlice slice{code.Data() + position, code.Data() + held + MaxInstructionWords};
        const GcnInst inst = decoder.DecodeInstruction(slice);
        const std::size_t next = static_cast<std::size_t>(slice.position() - code.Data());
        if (next > held) {
            break; // cut off where the copy ends
        }
        const std::size_t offset = position * 4;
        position = next;
        data.size += inst.length;

        if (inst.opcode == Opcode::S_SETPC_B64) {
            returned = true;
        } else if (inst.inst_class == ScalarLoadClass) {
            // A load into a special register says nothing about descriptors.
            if (inst.dst[0].code < NumScalarRegisters) {
                loads[inst.dst[0].code] = {static_cast<u8>(inst.control.smrd.offset),
                                           static_cast<u8>(inst.src[0].code * 2)};
            }
        } else if (inst.opcode == Opcode::V_ADD_I32) {
            const u32 dest = inst.dst[0].code;
            const u8 sgpr = static_cast<u8>(inst.src[0].code);
            if (dest == 0) {
                data.vertex_offset_sgpr = sgpr;
            } else if (dest == 3) {
                data.instance_offset_sgpr = sgpr;
            } else {
                UNREACHABLE_MSG("fetch shader at {:#x} adds an offset to v{} at {:#x}; only the "
                                "vertex (v0) and instance (v3) indices take one",
                                address, dest, offset);
            }
        } else if (inst.inst_class == FormatBufferClass) {
            const u32 resource = inst.src[2].code * 4;
            ASSERT_MSG(resource < NumScalarRegisters,
                       "fetch shader at {:#x}: {} at {:#x} ({:#010x} {:#010x}) takes its "
                       "descriptor from s{}, past the scalar registers",
                       address, inst.opcode, offset, code.Data()[offset / 4],
                       code.Data()[offset / 4 + 1], resource);
            const ScalarLoad& load = loads[resource];
            const bool typed = IsTypedLoad(inst.opcode);
            data.attributes.push_back(VertexAttribute{
                .semantic = semantic++,
                .dest_vgpr = static_cast<u8>(inst.src[1].code),
                .num_elements = static_cast<u8>(inst.control.mubuf.count),
                .sgpr_base = load.sgpr_base,
                .dword_offset = load.dword_offset,
                .instance_data = static_cast<u8>(inst.src[0].code),
                .inst_offset = static_cast<u8>(inst.control.raw & 0xFF),
                .data_format = typed ? static_cast<u8>(inst.control.mtbuf.dfmt) : u8{0},
                .num_format = typed ? static_cast<u8>(inst.control.mtbuf.nfmt) : u8{0},
            });
        }
    }
    ASSERT_MSG(returned, "fetch shader at {:#x} has no S_SETPC_B64 in its {} readable bytes",
               address, held * 4);
    // The result depends on nothing but the words up to the return.
    last.address = address;
    last.words.assign(code.Data(), code.Data() + data.size / 4);
    last.data = data;
    if (words != nullptr) {
        *words = last.words;
    }
    return data;
}

AmdGpu::Buffer ReadAttributeSharp(const Info& info, const VertexAttribute& attribute) {
    AmdGpu::Buffer sharp{};
    const u32 first = attribute.dword_offset;
    if (attribute.sgpr_base == NumScalarRegisters) {
        ASSERT_MSG(first + 4 <= info.user_data.size(),
                   "vertex buffer descriptor at user-data dword {} lies outside the {} words",
                   attribute.dword_offset, info.user_data.size());
        std::copy_n(info.user_data.begin() + first, 4, sharp.dwords.begin());
    } else {
        ASSERT_MSG(u64{attribute.sgpr_base} + 1 < info.user_data.size(),
                   "vertex buffer table in s[{}:{}] lies outside the {} user-data registers",
                   attribute.sgpr_base, attribute.sgpr_base + 1, info.user_data.size());
        const u64 table = u64{info.user_data[attribute.sgpr_base]} |
                          (u64{info.user_data[attribute.sgpr_base + 1] & 0xFFFFu} << 32);
        const u64 address = table + u64{first} * 4;
        const std::size_t read =
            Common::Host::ReadGuestMemory(sharp.dwords.data(), address, sizeof(sharp.dwords));
        ASSERT_MSG(read == sizeof(sharp.dwords), "vertex buffer descriptor at {:#x} is not readable",
                   address);
    }
    if (attribute.data_format != 0) {
        // A typed load's own formats replace the descriptor's ([18:15] data, [14:12] number).
        sharp.dwords[3] = (sharp.dwords[3] & ~(0x7Fu << 12)) |
                          (u32{attribute.data_format & 0xFu} << 15) |
                          (u32{attribute.num_format & 0x7u} << 12);
    }
    return sharp;
}

std::array<u32, 2> ReadAttributeSharpWords(const Info& info, const VertexAttribute& attribute) {
    VertexAttribute untyped = attribute;
    untyped.data_format = 0;
    const AmdGpu::Buffer sharp = ReadAttributeSharp(info, untyped);
    return {sharp.dwords[2], sharp.dwords[3]};
}

} // namespace Shader::Gcn
