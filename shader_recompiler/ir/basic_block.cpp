/*
 * Creates instructions from the block's pool and links them into its list, adds control-flow
 * edges, and prints a block as text. The insertion overloads that take an opcode meet in the one
 * with a span, where the argument count is checked; the overload for an existing instruction
 * copies it. The dump numbers instructions as it meets them, using a map and a counter that the
 * caller can keep across blocks, so that a number means the same instruction throughout.
 */
#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/flat_buffer_slot.h"

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& inst_pool_) : inst_pool{&inst_pool_} {}

// The instructions belong to the pool, and their links are not checked:
// nothing to do for them here.
Block::~Block() = default;

// Inserting before end() is what makes this an append; the flags start as 0.
Block::iterator Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    return PrependNewInst(end(), op, args, 0);
}

Block::iterator Block::PrependNewInst(iterator insertion_point, Opcode op,
                                      std::initializer_list<Value> args, u32 flags) {
    return PrependNewInst(insertion_point, op, std::span<const Value>{args.begin(), args.size()},
                          flags);
}

Block::iterator Block::PrependNewInst(iterator insertion_point, Opcode op,
                                      std::span<const Value> args, u32 flags) {
    Inst* const inst = inst_pool->Create(op, flags);
    inst->SetParent(this);
    const iterator result = instructions.insert(insertion_point, *inst);
    // A mismatch stops here, before SetArg could be given an index past the opcode's argument
    // list.
    if (args.size() != NumArgsOf(op)) {
        UNREACHABLE_MSG("Invalid number of arguments {} in {}", args.size(), op);
    }
    for (size_t index = 0; index < args.size(); ++index) {
        inst->SetArg(index, args[index]);
    }
    return result;
}

Block::iterator Block::PrependNewInst(iterator insertion_point, const Inst& base) {
    Inst* const inst = inst_pool->Create(base);
    // The copy belongs to this block, whichever block base is in.
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

// Both ends are checked before either list changes, so the edge goes into this block's successors
// and the other block's predecessors together or not at all. A block may branch to itself and is
// then in both of its own lists.
void Block::AddBranch(Block* block) {
    if (std::ranges::find(imm_successors, block) != imm_successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(block->imm_predecessors, this) != block->imm_predecessors.end()) {
        UNREACHABLE_MSG("Predecessor already inserted");
    }
    imm_successors.push_back(block);
    block->imm_predecessors.push_back(this);
}

namespace {

// Everything is formatted straight into the block's text: a dump of a few
// thousand instructions would otherwise make several temporary strings each.
using Out = std::back_insert_iterator<std::string>;

void AppendBlockIndex(Out out, const std::map<const Block*, size_t>& block_to_index,
                      const Block* block) {
    if (const auto it = block_to_index.find(block); it != block_to_index.end()) {
        fmt::format_to(out, "{{Block ${}}}", it->second);
    } else {
        fmt::format_to(out, "$<unknown block {:016x}>", reinterpret_cast<u64>(block));
    }
}

size_t InstIndex(std::map<const Inst*, size_t>& inst_to_index, size_t& inst_index,
                 const Inst* inst) {
    // emplace leaves an existing entry alone, so the counter moves on just for a new instruction:
    // with the counter at 4, a first mention gets 5 and a second mention gets 5 again. With a
    // counter that starts at 0, the first number is 1.
    const auto [it, is_inserted] = inst_to_index.emplace(inst, inst_index + 1);
    if (is_inserted) {
        ++inst_index;
    }
    return it->second;
}

void AppendArg(Out out, std::map<const Inst*, size_t>& inst_to_index, size_t& inst_index,
               const Value& arg) {
    switch (arg.RawTag()) {
    case Type::Void:
        fmt::format_to(out, "<null>");
        break;
    case Type::Opaque:
        // A phi can name an instruction that comes later; it gets its number at this first
        // mention, and its own line then shows the same one.
        fmt::format_to(out, "%{}", InstIndex(inst_to_index, inst_index, arg.Inst()));
        break;
    case Type::ScalarReg:
        fmt::format_to(out, "{}", arg.ScalarReg());
        break;
    case Type::VectorReg:
        fmt::format_to(out, "{}", arg.VectorReg());
        break;
    case Type::VirtualReg:
        fmt::format_to(out, "{}", arg.VirtualReg());
        break;
    case Type::Attribute:
        fmt::format_to(out, "{}", arg.Attribute());
        break;
    case Type::Patch:
        fmt::format_to(out, "{}", arg.Patch());
        break;
    case Type::U1:
        fmt::format_to(out, "#{}", arg.U1() ? "true" : "false");
        break;
    case Type::U8:
        fmt::format_to(out, "#{}", arg.U8());
        break;
    case Type::U16:
        fmt::format_to(out, "#{}", arg.U16());
        break;
    case Type::U32:
        fmt::format_to(out, "#{}", arg.U32());
        break;
    case Type::U64:
        fmt::format_to(out, "#{}", arg.U64());
        break;
    case Type::F32:
        fmt::format_to(out, "#{}", arg.F32());
        break;
    default:
        fmt::format_to(out, "<unknown immediate type>");
        break;
    }
}

// Room for one typical instruction line, so the text grows once per block.
constexpr size_t LINE_SIZE_ESTIMATE = 64;

} // namespace

std::string DumpBlock(const Block& block, const std::map<const Block*, size_t>& block_to_index,
                      std::map<const Inst*, size_t>& inst_to_index, size_t& inst_index) {
    std::string ret;
    // One line extra for the header: 10 instructions reserve 64 * 11 = 704 characters. Longer text
    // just grows the string.
    ret.reserve(LINE_SIZE_ESTIMATE * (block.size() + 1));
    const Out out{ret};
    ret += "Block";
    if (const auto it = block_to_index.find(&block); it != block_to_index.end()) {
        fmt::format_to(out, " ${}", it->second);
    }
    ret += " predecessors [";
    const auto predecessors = block.ImmPredecessors();
    for (size_t i = 0; i < predecessors.size(); ++i) {
        const auto it = block_to_index.find(predecessors[i]);
        ASSERT(it != block_to_index.end());
        fmt::format_to(out, "${}", it->second);
        if (i + 1 != predecessors.size()) {
            ret += ", ";
        }
    }
    ret += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        fmt::format_to(out, "[{:016x}] ", reinterpret_cast<u64>(&inst));
        const bool has_result = TypeOf(op) != Type::Void;
        if (has_result) {
            const size_t index = InstIndex(inst_to_index, inst_index, &inst);
            fmt::format_to(out, "%{:<5} = {}", index, op);
        } else {
            // Nine spaces, the width of the percent sign, a five-column number and the equals sign
            // with its blanks, keep the opcodes in one column.
            fmt::format_to(out, "         {}", op);
        }
        // The cast drops the upper half of the flags, which these two do not need: ReadConst has
        // its slot in bits 15:0 and ImageSampleRaw a 32-bit TextureInstInfo. ReadConstBuffer keeps
        // its slot in bits 63:48 and so goes through the helpers.
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
            fmt::format_to(out, " (flags={:#x}) ", static_cast<u32>(inst.Flags()));
        } else if (op == Opcode::ReadConstBuffer) {
            fmt::format_to(out, " (sharp_source={}, flatbuf_off_dw={:#x}) ",
                           IsSharpSource(inst), GetFlatbufOffset(inst));
        }
        const size_t num_args = inst.NumArgs();
        for (size_t arg_index = 0; arg_index < num_args; ++arg_index) {
            ret += arg_index == 0 ? " " : ", ";
            const Value arg = inst.Arg(arg_index);
            // A phi's arguments are paired with the block they come from, and have no fixed
            // argument types to be checked against.
            if (op == Opcode::Phi) {
                ret += "[ ";
                AppendArg(out, inst_to_index, inst_index, arg);
                ret += ", ";
                AppendBlockIndex(out, block_to_index, inst.PhiBlock(arg_index));
                ret += " ]";
                continue;
            }
            AppendArg(out, inst_to_index, inst_index, arg);
            const Type actual_type = arg.Type();
            const Type expected_type = ArgTypeOf(op, arg_index);
            // A mismatch is written into the text instead of being fatal, so that a program with
            // wrong types can still be dumped.
            if (!AreTypesCompatible(actual_type, expected_type)) {
                fmt::format_to(out, "<type error: {} != {}>", actual_type, expected_type);
            }
        }
        if (has_result) {
            fmt::format_to(out, " (uses: {})", inst.UseCount());
            if (inst.GetRegTag().kind != RegTag::None) {
                fmt::format_to(out, " (tag: {})", RegTagInfo(inst.GetRegTag()));
            }
            if (op == Opcode::Phi) {
                fmt::format_to(out, " (scc{})", inst.SccIndex());
            }
        }
        ret += '\n';
    }
    return ret;
}

// With empty maps and a fresh counter, the numbering starts at 1 and holds for this one text.
std::string DumpBlock(const Block& block) {
    const std::map<const Block*, size_t> block_to_index;
    std::map<const Inst*, size_t> inst_to_index;
    size_t inst_index = 0;
    return DumpBlock(block, block_to_index, inst_to_index, inst_index);
}

} // namespace Shader::IR
