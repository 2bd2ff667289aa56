#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& inst_pool_) : inst_pool{&inst_pool_} {}

Block::~Block() {
    // The instructions belong to the pool; only their links are cleared.
    instructions.clear();
}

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
    inst->SetParent(this);
    return instructions.insert(insertion_point, *inst);
}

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

std::string BlockToIndex(const std::map<const Block*, size_t>& block_to_index,
                         const Block* block) {
    if (const auto it = block_to_index.find(block); it != block_to_index.end()) {
        return fmt::format("{{Block ${}}}", it->second);
    }
    return fmt::format("$<unknown block {:016x}>", reinterpret_cast<u64>(block));
}

size_t InstIndex(std::map<const Inst*, size_t>& inst_to_index, size_t& inst_index,
                 const Inst* inst) {
    const auto [it, is_inserted] = inst_to_index.emplace(inst, inst_index + 1);
    if (is_inserted) {
        ++inst_index;
    }
    return it->second;
}

std::string ArgToIndex(std::map<const Inst*, size_t>& inst_to_index, size_t& inst_index,
                       const Value& arg) {
    switch (arg.RawTag()) {
    case Type::Void:
        return "<null>";
    case Type::Opaque:
        return fmt::format("%{}", InstIndex(inst_to_index, inst_index, arg.Inst()));
    case Type::ScalarReg:
        return fmt::format("{}", arg.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", arg.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", arg.VirtualReg());
    case Type::Attribute:
        return fmt::format("{}", arg.Attribute());
    case Type::Patch:
        return fmt::format("{}", arg.Patch());
    case Type::U1:
        return fmt::format("#{}", arg.U1() ? "true" : "false");
    case Type::U8:
        return fmt::format("#{}", arg.U8());
    case Type::U16:
        return fmt::format("#{}", arg.U16());
    case Type::U32:
        return fmt::format("#{}", arg.U32());
    case Type::U64:
        return fmt::format("#{}", arg.U64());
    case Type::F32:
        return fmt::format("#{}", arg.F32());
    default:
        return "<unknown immediate type>";
    }
}

// Bit 24 of a ReadConstBuffer's flags says where its descriptor came from,
// bits 48-63 hold its dword offset in the flat user-data buffer.
constexpr u64 SHARP_SOURCE_BIT = u64{1} << 24;
constexpr u32 FLATBUF_OFFSET_SHIFT = 48;

} // namespace

std::string DumpBlock(const Block& block, const std::map<const Block*, size_t>& block_to_index,
                      std::map<const Inst*, size_t>& inst_to_index, size_t& inst_index) {
    std::string ret{"Block"};
    if (const auto it = block_to_index.find(&block); it != block_to_index.end()) {
        ret += fmt::format(" ${}", it->second);
    }
    ret += " predecessors [";
    const auto predecessors = block.ImmPredecessors();
    for (size_t i = 0; i < predecessors.size(); ++i) {
        const auto it = block_to_index.find(predecessors[i]);
        ASSERT(it != block_to_index.end());
        ret += fmt::format("${}", it->second);
        if (i + 1 != predecessors.size()) {
            ret += ", ";
        }
    }
    ret += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        ret += fmt::format("[{:016x}] ", reinterpret_cast<u64>(&inst));
        const bool has_result = TypeOf(op) != Type::Void;
        if (has_result) {
            const size_t index = InstIndex(inst_to_index, inst_index, &inst);
            ret += fmt::format("%{:<5} = {}", index, op);
        } else {
            ret += fmt::format("         {}", op);
        }
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
            ret += fmt::format(" (flags={:#x}) ", static_cast<u32>(inst.Flags()));
        } else if (op == Opcode::ReadConstBuffer) {
            const u64 flags = inst.Flags();
            ret += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ",
                               (flags & SHARP_SOURCE_BIT) != 0, flags >> FLATBUF_OFFSET_SHIFT);
        }
        const size_t num_args = inst.NumArgs();
        for (size_t arg_index = 0; arg_index < num_args; ++arg_index) {
            ret += arg_index == 0 ? " " : ", ";
            const Value arg = inst.Arg(arg_index);
            const std::string arg_str = ArgToIndex(inst_to_index, inst_index, arg);
            if (op == Opcode::Phi) {
                ret += fmt::format("[ {}, {} ]", arg_str,
                                   BlockToIndex(block_to_index, inst.PhiBlock(arg_index)));
                continue;
            }
            ret += arg_str;
            const Type actual_type = arg.Type();
            const Type expected_type = ArgTypeOf(op, arg_index);
            if (!AreTypesCompatible(actual_type, expected_type)) {
                ret += fmt::format("<type error: {} != {}>", actual_type, expected_type);
            }
        }
        if (has_result) {
            ret += fmt::format(" (uses: {})", inst.UseCount());
            if (inst.GetRegTag().kind != RegTag::None) {
                ret += fmt::format(" (tag: {})", RegTagInfo(inst.GetRegTag()));
            }
            if (op == Opcode::Phi) {
                ret += fmt::format(" (scc{})", inst.SccIndex());
            }
        }
        ret += '\n';
    }
    return ret;
}

std::string DumpBlock(const Block& block) {
    const std::map<const Block*, size_t> block_to_index;
    std::map<const Inst*, size_t> inst_to_index;
    size_t inst_index = 0;
    return DumpBlock(block, block_to_index, inst_to_index, inst_index);
}

} // namespace Shader::IR
