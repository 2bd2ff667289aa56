#include "shader_recompiler/backend/spirv/emit_spirv.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {
namespace {

template <typename T>
T ConvertArg(EmitContext& ctx, const IR::Value& arg) {
    if constexpr (std::is_same_v<T, Id>) {
        return ctx.Def(arg);
    } else if constexpr (std::is_same_v<T, u32>) {
        return arg.RawU32();
    } else if constexpr (std::is_same_v<T, bool>) {
        return static_cast<bool>(arg.RawU32() & 0xFF);
    } else if constexpr (std::is_same_v<T, const IR::Value&>) {
        return arg;
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return arg.Attribute();
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return arg.ScalarReg();
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return arg.Patch();
    } else {
        static_assert(!sizeof(T), "no conversion for this emitter parameter");
    }
}

template <auto func, bool with_inst, typename Ret, typename... Args, std::size_t... I>
void Invoke(EmitContext& ctx, IR::Inst* inst, std::index_sequence<I...>) {
    // Arguments are converted into a tuple first, so that the constants
    // they may create come in argument order.
    std::tuple<std::conditional_t<std::is_reference_v<Args>, IR::Value, Args>...> args{
        ConvertArg<Args>(ctx, inst->Arg(I))...};
    const auto call = [&]() -> decltype(auto) {
        if constexpr (with_inst) {
            return func(ctx, inst, std::get<I>(args)...);
        } else {
            return func(ctx, std::get<I>(args)...);
        }
    };
    if constexpr (std::is_same_v<Ret, Id>) {
        inst->SetDefinition(call().value);
    } else {
        call();
    }
}

template <typename>
struct EmitterTraits;
template <typename Ret, typename... Args>
struct EmitterTraits<Ret (*)(EmitContext&, Args...)> {
    using Result = Ret;
    static constexpr bool with_inst = false;
    template <auto func>
    static void Call(EmitContext& ctx, IR::Inst* inst) {
        Invoke<func, false, Ret, Args...>(ctx, inst, std::index_sequence_for<Args...>{});
    }
};
template <typename Ret, typename... Args>
struct EmitterTraits<Ret (*)(EmitContext&, IR::Inst*, Args...)> {
    using Result = Ret;
    static constexpr bool with_inst = true;
    template <auto func>
    static void Call(EmitContext& ctx, IR::Inst* inst) {
        Invoke<func, true, Ret, Args...>(ctx, inst, std::index_sequence_for<Args...>{});
    }
};

template <auto func>
void Dispatch(EmitContext& ctx, IR::Inst* inst) {
    EmitterTraits<decltype(func)>::template Call<func>(ctx, inst);
}

Id IdentityOf(EmitContext& ctx, const IR::Value& value) {
    const Id id = ctx.Def(value);
    ASSERT_MSG(id.IsValid(), "Forward identity declaration");
    return id;
}

} // namespace

void EmitInst(EmitContext& ctx, IR::Inst* inst) {
    switch (inst->GetOpcode()) {
#define OPCODE(number, name, ...)                                                                  \
    case IR::Opcode::name:                                                                         \
        return Dispatch<&Emit##name>(ctx, inst);
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    }
    UNREACHABLE_MSG("Invalid opcode {}", inst->GetOpcode());
}

Id EmitPhi(EmitContext& ctx, IR::Inst* inst) {
    const std::size_t num_args = inst->NumArgs();
    boost::container::small_vector<Id, 32> parents;
    parents.reserve(num_args);
    for (std::size_t i = 0; i < num_args; ++i) {
        parents.push_back(Id{inst->PhiBlock(i)->Definition()});
    }
    const auto type = static_cast<IR::Type>(inst->Flags());
    Id result_type;
    switch (type) {
    case IR::Type::U1:
        result_type = ctx.bool_types[0];
        break;
    case IR::Type::U32:
        result_type = ctx.u32_types[0];
        break;
    case IR::Type::U64:
        result_type = ctx.u64_type;
        break;
    case IR::Type::F32:
        result_type = ctx.f32_types[0];
        break;
    case IR::Type::U32x2:
        result_type = ctx.u32_types[1];
        break;
    case IR::Type::U32x3:
        result_type = ctx.u32_types[2];
        break;
    case IR::Type::U32x4:
        result_type = ctx.u32_types[3];
        break;
    default:
        UNREACHABLE_MSG("Phi node type {}", type);
    }
    return ctx.DeferredOpPhi(result_type, SpvAsm::Span<Id>(parents.data(), parents.size()));
}

void EmitVoid(EmitContext&) {}

Id EmitConditionRef(EmitContext& ctx, const IR::Value& value) {
    return IdentityOf(ctx, value);
}

Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value) {
    return IdentityOf(ctx, value);
}

#define UNREACHABLE_EMITTER(name)                                                                  \
    void Emit##name(EmitContext&) {                                                                \
        UNREACHABLE_MSG("Unreachable instruction");                                                \
    }
UNREACHABLE_EMITTER(GetScalarRegister)
UNREACHABLE_EMITTER(SetScalarRegister)
UNREACHABLE_EMITTER(GetVectorRegister)
UNREACHABLE_EMITTER(SetVectorRegister)
UNREACHABLE_EMITTER(GetVirtualRegister)
UNREACHABLE_EMITTER(SetVirtualRegister)
UNREACHABLE_EMITTER(GetGotoVariable)
UNREACHABLE_EMITTER(SetGotoVariable)
UNREACHABLE_EMITTER(GetScc)
UNREACHABLE_EMITTER(GetExec)
UNREACHABLE_EMITTER(GetVcc)
UNREACHABLE_EMITTER(GetVccLo)
UNREACHABLE_EMITTER(GetVccHi)
UNREACHABLE_EMITTER(GetM0)
UNREACHABLE_EMITTER(SetScc)
UNREACHABLE_EMITTER(SetExec)
UNREACHABLE_EMITTER(SetVcc)
UNREACHABLE_EMITTER(SetVccLo)
UNREACHABLE_EMITTER(SetVccHi)
UNREACHABLE_EMITTER(SetM0)
#undef UNREACHABLE_EMITTER

} // namespace Shader::Backend::SPIRV
