// The instruction dispatcher and the emitters: each opcode reaches the
// emitter of its name with the parameters its IR arguments convert to, and
// every emitted opcode leaves a module that spirv-val accepts (the modules go
// to the folder the validate test checks).
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/pools.h"
#include "tests/common/fatal_test.h"
#include "tests/shader_recompiler/backend/spirv/block_emitter.h"
#include "tests/shader_recompiler/backend/spirv/emit_context_fixture.h"

namespace Shader::Backend::SPIRV::Test {
namespace {

using IR::Opcode;
using IR::Type;
using TestHost::FatalWith;

// ---- Deduced signatures ----------------------------------------------------

template <typename T>
const char* ParamName() {
    // Types are compared exactly, references and qualifiers included. An emitter that changed a
    // parameter from `Id` to `const Id&` would yield "?" here and fail against the table.
    if constexpr (std::is_same_v<T, Id>) {
        return "Id";
    } else if constexpr (std::is_same_v<T, u32>) {
        return "u32";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<T, const IR::Value&>) {
        // The emitters take IR values by const reference and the argument pack keeps that
        // reference, so the reference type has to be matched. Plain `IR::Value` would fall through
        // to "?".
        return "Value";
    } else if constexpr (std::is_same_v<T, IR::Attribute>) {
        return "Attribute";
    } else if constexpr (std::is_same_v<T, IR::ScalarReg>) {
        return "ScalarReg";
    } else if constexpr (std::is_same_v<T, IR::Patch>) {
        return "Patch";
    } else if constexpr (std::is_same_v<T, IR::Inst*>) {
        return "Inst";
    } else {
        // No table row contains "?", so an emitter with a parameter type not listed above fails
        // the signature test until the type gets a name here.
        return "?";
    }
}

// Left undefined, so that naming an emitter which is not a plain function taking `EmitContext&`
// first stops the build instead of producing a misleading signature.
template <typename>
struct Signature;
// Splits a function pointer type into its return type and the parameters after the context. The
// context is matched but dropped, which is why the table rows do not mention it.
template <typename Ret, typename... Args>
struct Signature<Ret (*)(EmitContext&, Args...)> {
    // The comma fold runs left to right over the parameters, and the separator is added only once
    // the text is non-empty. For (Inst*, u32, Id) the text grows "Inst", "Inst,u32",
    // "Inst,u32,Id". An emitter with no parameters after the context gives "".
    static std::string Params() {
        std::string text;
        ((text += (text.empty() ? "" : ","), text += ParamName<Args>()), ...);
        return text;
    }
    // An emitter returning anything but `Id` counts as having no result, which matches both the
    // "none" and the "fatal" rows of the table.
    static constexpr bool has_result = std::is_same_v<Ret, Id>;
};

// Run-time form of one `Signature` instantiation, so that emitters of different types can be kept
// in one vector and compared in a loop.
struct DeducedSignature {
    std::string params;
    bool has_result;
};

// Expands the opcode list once, with `OPCODE` turned into a push of the matching emitter's
// signature. Taking the address of `Emit##name` needs exactly one function of that name: a missing
// or overloaded emitter is a compile error. The position in the vector follows the order of the
// list, and the signature test uses that position as the opcode number.
std::vector<DeducedSignature> DeducedSignatures() {
    std::vector<DeducedSignature> signatures;
#define OPCODE(number, name, ...)                                                                  \
    signatures.push_back({Signature<decltype(&Emit##name)>::Params(),                              \
                          Signature<decltype(&Emit##name)>::has_result});
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    return signatures;
}

// The dispatch table: parameters after the context, and "kept", "none" or
// "fatal" for the result.
struct TableRow {
    // Has to equal the row's position. The signature test indexes the deduced list with this
    // field, while the other tests index the table itself by opcode.
    u32 opcode;
    // Comma-separated names as `ParamName` spells them, without spaces. The comparison is on the
    // whole string.
    const char* params;
    // Besides being compared with the return type, this steers the other tests: "fatal" moves an
    // opcode from the module sweep to the death test, and "kept" demands a non-zero definition
    // after emission.
    const char* result;
};
// Rows run from 0 to 414 without gaps, and `IsFatalStub` relies on that. An opcode inserted in the
// middle of the IR list shifts the numbers of all later rows, so they must be renumbered along
// with it. A "fatal" row still lists its emitter's real parameters, as rows 96 and 108 do.
constexpr TableRow DispatchTable[]{
    {0, "Inst", "kept"},
    {1, "", "none"},
    {2, "Value", "kept"},
    {3, "", "none"},
    {4, "", "none"},
    {5, "", "none"},
    {6, "Id", "none"},
    {7, "Inst,Id,Id,Id,Id,Id", "none"},
    {8, "Inst,Id,Id", "kept"},
    {9, "u32,Id", "kept"},
    {10, "", "none"},
    {11, "", "none"},
    {12, "", "none"},
    {13, "", "none"},
    {14, "", "none"},
    {15, "Id", "kept"},
    {16, "Id", "kept"},
    {17, "Id", "kept"},
    {18, "Id,Id", "none"},
    {19, "Id,Id", "none"},
    {20, "Id,Id", "none"},
    {21, "Id,Id", "kept"},
    {22, "Id,Id", "kept"},
    {23, "Id,Id", "kept"},
    {24, "Id,Id", "kept"},
    {25, "Id,Id", "kept"},
    {26, "Id,Id", "kept"},
    {27, "Id,Id", "kept"},
    {28, "Id,Id", "kept"},
    {29, "Id,Id", "kept"},
    {30, "Id,Id", "kept"},
    {31, "Id,Id", "kept"},
    {32, "Id,Id", "kept"},
    {33, "Id", "kept"},
    {34, "Id", "kept"},
    {35, "Id", "kept"},
    {36, "Id", "kept"},
    {37, "Id,Id", "kept"},
    {38, "Id,Id", "kept"},
    {39, "Id,Id", "kept"},
    {40, "Id,Id", "kept"},
    {41, "Id,Id", "kept"},
    {42, "Id,Id", "kept"},
    {43, "Id,Id,Id", "kept"},
    {44, "Id,Id,Id", "kept"},
    {45, "ScalarReg", "kept"},
    {46, "", "fatal"},
    {47, "", "fatal"},
    {48, "", "fatal"},
    {49, "", "fatal"},
    {50, "", "fatal"},
    {51, "", "fatal"},
    {52, "", "fatal"},
    {53, "", "fatal"},
    {54, "Attribute,u32,u32", "kept"},
    {55, "Attribute,u32", "kept"},
    {56, "Attribute,u32", "kept"},
    {57, "Attribute,Id,u32", "none"},
    {58, "Patch", "kept"},
    {59, "Patch,Id", "none"},
    {60, "Id,Id,Id", "kept"},
    {61, "Id,Id,Id", "none"},
    {62, "Id,Id,Id", "kept"},
    {63, "Value", "kept"},
    {64, "", "fatal"},
    {65, "", "fatal"},
    {66, "", "fatal"},
    {67, "", "fatal"},
    {68, "", "fatal"},
    {69, "", "fatal"},
    {70, "", "fatal"},
    {71, "", "fatal"},
    {72, "", "fatal"},
    {73, "", "fatal"},
    {74, "", "fatal"},
    {75, "", "fatal"},
    {76, "", "kept"},
    {77, "", "kept"},
    {78, "", "kept"},
    {79, "", "kept"},
    {80, "", "kept"},
    {81, "", "kept"},
    {82, "", "kept"},
    {83, "", "kept"},
    {84, "", "kept"},
    {85, "Inst,u32,Id", "kept"},
    {86, "Inst,u32,Id", "kept"},
    {87, "Inst,u32,Id", "kept"},
    {88, "Inst,u32,Id", "kept"},
    {89, "Inst,u32,Id", "kept"},
    {90, "Inst,u32,Id", "kept"},
    {91, "Inst,u32,Id", "kept"},
    {92, "Inst,u32,Id", "kept"},
    {93, "Inst,u32,Id", "kept"},
    {94, "Inst,u32,Id", "kept"},
    {95, "Inst,u32,Id", "kept"},
    {96, "Inst,u32,Id", "fatal"},
    {97, "Inst,u32,Id,Id", "none"},
    {98, "Inst,u32,Id,Id", "none"},
    {99, "Inst,u32,Id,Id", "none"},
    {100, "Inst,u32,Id,Id", "none"},
    {101, "Inst,u32,Id,Id", "none"},
    {102, "Inst,u32,Id,Id", "none"},
    {103, "Inst,u32,Id,Id", "none"},
    {104, "Inst,u32,Id,Id", "none"},
    {105, "Inst,u32,Id,Id", "none"},
    {106, "Inst,u32,Id,Id", "none"},
    {107, "Inst,u32,Id,Id", "none"},
    {108, "Inst,u32,Id,Id", "fatal"},
    {109, "Inst,u32,Id,Id", "kept"},
    {110, "Inst,u32,Id,Id", "kept"},
    {111, "Inst,u32,Id,Id", "kept"},
    {112, "Inst,u32,Id,Id", "kept"},
    {113, "Inst,u32,Id,Id", "kept"},
    {114, "Inst,u32,Id,Id", "kept"},
    {115, "Inst,u32,Id,Id", "kept"},
    {116, "Inst,u32,Id,Id", "kept"},
    {117, "Inst,u32,Id,Id", "kept"},
    {118, "Inst,u32,Id,Id", "kept"},
    {119, "Inst,u32,Id,Id", "kept"},
    {120, "Inst,u32,Id,Id", "kept"},
    {121, "Inst,u32,Id,Id", "kept"},
    {122, "Inst,u32,Id", "kept"},
    {123, "Inst,u32,Id", "kept"},
    {124, "Inst,u32,Id,Id", "kept"},
    {125, "Inst,u32,Id,Id", "kept"},
    {126, "Inst,u32,Id,Id", "kept"},
    {127, "Inst,u32,Id,Id", "kept"},
    {128, "Inst,u32,Id,Id,Id", "kept"},
    {129, "Inst,u32,Id,Id,Id", "kept"},
    {130, "Inst,Id,Id", "kept"},
    {131, "Inst,Id,Id,Id", "kept"},
    {132, "Inst,Id,Id,Id,Id", "kept"},
    {133, "Inst,Id,Id", "kept"},
    {134, "Id,u32", "kept"},
    {135, "Id,u32", "kept"},
    {136, "Id,u32", "kept"},
    {137, "Id,Id,u32", "kept"},
    {138, "Id,Id,u32", "kept"},
    {139, "Id,Id,u32", "kept"},
    {140, "Id,Id,u32,u32", "kept"},
    {141, "Id,Id,u32,u32,u32", "kept"},
    {142, "Id,Id,u32,u32,u32,u32", "kept"},
    {143, "Inst,Id,Id", "kept"},
    {144, "Inst,Id,Id,Id", "kept"},
    {145, "Inst,Id,Id,Id,Id", "kept"},
    {146, "Inst,Id,Id", "kept"},
    {147, "Id,u32", "kept"},
    {148, "Id,u32", "kept"},
    {149, "Id,u32", "kept"},
    {150, "Id,Id,u32", "kept"},
    {151, "Id,Id,u32", "kept"},
    {152, "Id,Id,u32", "kept"},
    {153, "Id,Id,u32,u32", "kept"},
    {154, "Id,Id,u32,u32,u32", "kept"},
    {155, "Id,Id,u32,u32,u32,u32", "kept"},
    {156, "Id,Id,Id", "kept"},
    {157, "Id,Id,Id", "kept"},
    {158, "Id,Id,Id", "kept"},
    {159, "Id,Id,Id", "kept"},
    {160, "Id", "kept"},
    {161, "Id", "kept"},
    {162, "Id", "kept"},
    {163, "Id", "kept"},
    {164, "Id", "kept"},
    {165, "Id", "kept"},
    {166, "Id", "kept"},
    {167, "Id", "kept"},
    {168, "Id", "kept"},
    {169, "Id", "kept"},
    {170, "Id", "kept"},
    {171, "Id", "kept"},
    {172, "Id", "kept"},
    {173, "Id", "kept"},
    {174, "Id", "kept"},
    {175, "Id", "kept"},
    {176, "Id", "kept"},
    {177, "Id", "kept"},
    {178, "Id", "kept"},
    {179, "Id", "kept"},
    {180, "Id", "kept"},
    {181, "Id", "kept"},
    {182, "Id", "kept"},
    {183, "Id", "kept"},
    {184, "Id", "kept"},
    {185, "Id", "kept"},
    {186, "Id", "kept"},
    {187, "Id", "kept"},
    {188, "Id", "kept"},
    {189, "Id", "kept"},
    {190, "Id", "kept"},
    {191, "Id", "kept"},
    {192, "Id", "kept"},
    {193, "Id", "kept"},
    {194, "Id", "kept"},
    {195, "Id", "kept"},
    {196, "Id", "kept"},
    {197, "Id", "kept"},
    {198, "Inst,Id,Id", "kept"},
    {199, "Inst,Id,Id", "kept"},
    {200, "Inst,Id,Id", "kept"},
    {201, "Inst,Id,Id,Id", "kept"},
    {202, "Inst,Id,Id,Id", "kept"},
    {203, "Id,Id", "kept"},
    {204, "Id,Id", "kept"},
    {205, "Id,Id", "kept"},
    {206, "Id,Id", "kept"},
    {207, "Id,Id,Id", "kept"},
    {208, "Id,Id,Id", "kept"},
    {209, "Id,Id,Id", "kept"},
    {210, "Inst,Id,Id", "kept"},
    {211, "Inst,Id,Id", "kept"},
    {212, "Inst,Id,Id", "kept"},
    {213, "Inst,Id,Id", "kept"},
    {214, "Id", "kept"},
    {215, "Id", "kept"},
    {216, "Id", "kept"},
    {217, "Id", "kept"},
    {218, "Id", "kept"},
    {219, "Id", "kept"},
    {220, "Id", "kept"},
    {221, "Id", "kept"},
    {222, "Id", "kept"},
    {223, "Id,Id", "kept"},
    {224, "Id,Id", "kept"},
    {225, "Id", "kept"},
    {226, "Id", "kept"},
    {227, "Id", "kept"},
    {228, "Id", "kept"},
    {229, "Id,Id,Id", "kept"},
    {230, "Id,Id,Id", "kept"},
    {231, "Id", "kept"},
    {232, "Id", "kept"},
    {233, "Id", "kept"},
    {234, "Id", "kept"},
    {235, "Id", "kept"},
    {236, "Id", "kept"},
    {237, "Id", "kept"},
    {238, "Id", "kept"},
    {239, "Id", "kept"},
    {240, "Id", "kept"},
    {241, "Id", "kept"},
    {242, "Id", "kept"},
    {243, "Id", "kept"},
    {244, "Id", "kept"},
    {245, "Id,Id", "kept"},
    {246, "Id,Id", "kept"},
    {247, "Id,Id", "kept"},
    {248, "Id,Id", "kept"},
    {249, "Id,Id", "kept"},
    {250, "Id,Id", "kept"},
    {251, "Id,Id", "kept"},
    {252, "Id,Id", "kept"},
    {253, "Id,Id", "kept"},
    {254, "Id,Id", "kept"},
    {255, "Id,Id", "kept"},
    {256, "Id,Id", "kept"},
    {257, "Id,Id", "kept"},
    {258, "Id,Id", "kept"},
    {259, "Id,Id", "kept"},
    {260, "Id,Id", "kept"},
    {261, "Id,Id", "kept"},
    {262, "Id,Id", "kept"},
    {263, "Id,Id", "kept"},
    {264, "Id,Id", "kept"},
    {265, "Id,Id", "kept"},
    {266, "Id,Id", "kept"},
    {267, "Id,Id", "kept"},
    {268, "Id,Id", "kept"},
    {269, "Id", "kept"},
    {270, "Id", "kept"},
    {271, "Id", "kept"},
    {272, "Id", "kept"},
    {273, "", "fatal"},
    {274, "Inst,Id,Id", "kept"},
    {275, "Id,Id", "kept"},
    {276, "Id,Id", "kept"},
    {277, "Id,Id", "kept"},
    {278, "Id,Id", "kept"},
    {279, "Id,Id", "kept"},
    {280, "Id,Id", "kept"},
    {281, "Id,Id", "kept"},
    {282, "Id,Id", "kept"},
    {283, "Id,Id", "kept"},
    {284, "Id,Id", "kept"},
    {285, "Id,Id", "kept"},
    {286, "Id,Id", "kept"},
    {287, "Id", "kept"},
    {288, "Id", "kept"},
    {289, "Id", "kept"},
    {290, "Id,Id", "kept"},
    {291, "Id,Id", "kept"},
    {292, "Id,Id", "kept"},
    {293, "Id,Id", "kept"},
    {294, "Id,Id", "kept"},
    {295, "Id,Id", "kept"},
    {296, "Inst,Id,Id", "kept"},
    {297, "Inst,Id,Id", "kept"},
    {298, "Inst,Id,Id", "kept"},
    {299, "Inst,Id,Id", "kept"},
    {300, "Inst,Id,Id", "kept"},
    {301, "Inst,Id,Id", "kept"},
    {302, "Id,Id,Id,Id", "kept"},
    {303, "Id,Id,Id,Id", "kept"},
    {304, "Inst,Id,Id,Id", "kept"},
    {305, "Inst,Id,Id,Id", "kept"},
    {306, "Id", "kept"},
    {307, "Id", "kept"},
    {308, "Id", "kept"},
    {309, "Id", "kept"},
    {310, "Id", "kept"},
    {311, "Id,Id,bool", "fatal"},
    {312, "Id", "kept"},
    {313, "Id", "kept"},
    {314, "Id", "kept"},
    {315, "Id", "kept"},
    {316, "Id", "kept"},
    {317, "Id,Id", "kept"},
    {318, "Id,Id", "kept"},
    {319, "Id,Id", "kept"},
    {320, "Id,Id", "kept"},
    {321, "Id,Id,Id", "kept"},
    {322, "Id,Id,Id", "kept"},
    {323, "Id,Id,Id", "kept"},
    {324, "Id,Id,Id", "kept"},
    {325, "Id,Id,Id", "kept"},
    {326, "Id,Id,Id", "kept"},
    {327, "Inst,Id,Id,Id", "kept"},
    {328, "Inst,Id,Id,Id", "kept"},
    {329, "Id,Id", "kept"},
    {330, "Id,Id", "kept"},
    {331, "Id,Id", "kept"},
    {332, "Id,Id", "kept"},
    {333, "Id,Id", "kept"},
    {334, "Id,Id", "kept"},
    {335, "Id,Id", "kept"},
    {336, "Id,Id", "kept"},
    {337, "Id,Id", "kept"},
    {338, "Id,Id", "kept"},
    {339, "Id,Id", "kept"},
    {340, "Id,Id", "kept"},
    {341, "Id,Id", "kept"},
    {342, "Id,Id", "kept"},
    {343, "Id,Id", "kept"},
    {344, "Id,Id", "kept"},
    {345, "Id,Id", "kept"},
    {346, "Id,Id", "kept"},
    {347, "Id,Id", "kept"},
    {348, "Id,Id", "kept"},
    {349, "Id,Id", "kept"},
    {350, "Id,Id", "kept"},
    {351, "Id,Id", "kept"},
    {352, "Id", "kept"},
    {353, "Id", "kept"},
    {354, "Id", "kept"},
    {355, "Id", "kept"},
    {356, "Id", "kept"},
    {357, "Id", "kept"},
    {358, "Id", "kept"},
    {359, "Id", "kept"},
    {360, "Id", "kept"},
    {361, "Id", "kept"},
    {362, "Id", "kept"},
    {363, "Id", "kept"},
    {364, "Id", "kept"},
    {365, "Id", "kept"},
    {366, "Id", "kept"},
    {367, "Id", "kept"},
    {368, "Id", "kept"},
    {369, "Id", "kept"},
    {370, "Id", "kept"},
    {371, "Id", "kept"},
    {372, "Id,Id", "fatal"},
    {373, "Inst,u32,Id,Id,Id,Id", "fatal"},
    {374, "Inst,u32,Id,Id,Value", "kept"},
    {375, "Inst,u32,Id,Id,Value", "kept"},
    {376, "Inst,u32,Id,Id,Id,Value", "kept"},
    {377, "Inst,u32,Id,Id,Id,Value", "kept"},
    {378, "Inst,u32,Id,Value", "kept"},
    {379, "Inst,u32,Id,Value,Id", "kept"},
    {380, "Inst,u32,Id,bool", "kept"},
    {381, "Inst,u32,Id", "kept"},
    {382, "Inst,u32,Id,Id,Id,Value,Value", "kept"},
    {383, "Inst,u32,Id,Id,Id", "kept"},
    {384, "Inst,u32,Id,Id,Id,Id", "none"},
    {385, "Inst,u32,Id,Id", "kept"},
    {386, "Inst,u32,Id,Id", "kept"},
    {387, "Inst,u32,Id,Id", "kept"},
    {388, "Inst,u32,Id,Id", "kept"},
    {389, "Inst,u32,Id,Id", "kept"},
    {390, "Inst,u32,Id,Id", "kept"},
    {391, "Inst,u32,Id,Id", "kept"},
    {392, "Inst,u32,Id,Id", "fatal"},
    {393, "Inst,u32,Id,Id", "fatal"},
    {394, "Inst,u32,Id,Id", "kept"},
    {395, "Inst,u32,Id,Id", "kept"},
    {396, "Inst,u32,Id,Id", "kept"},
    {397, "Inst,u32,Id,Id", "kept"},
    {398, "Inst,u32,Id,Id,Id", "kept"},
    {399, "Inst,Id", "kept"},
    {400, "", "kept"},
    {401, "", "fatal"},
    {402, "Id,Id", "kept"},
    {403, "Id,Id", "kept"},
    {404, "Id,Id", "kept"},
    {405, "Id", "kept"},
    {406, "Id,Id", "kept"},
    {407, "Id,Id,Id", "kept"},
    {408, "Id", "kept"},
    {409, "Id", "kept"},
    {410, "Id", "kept"},
    {411, "Id,Id", "fatal"},
    {412, "Id,Id", "fatal"},
    {413, "Id", "kept"},
    {414, "", "kept"},
};

TEST(EmitDispatch, EveryOpcodeHasTheTabledSignature) {
    const std::vector<DeducedSignature> deduced = DeducedSignatures();
    // Has to stop the test on a mismatch, since the loop below indexes the deduced list by the
    // opcodes of the table and could otherwise read past its end.
    ASSERT_EQ(deduced.size(), std::size(DispatchTable));
    for (const TableRow& row : DispatchTable) {
        SCOPED_TRACE(fmt::format("{}", static_cast<Opcode>(row.opcode)));
        EXPECT_EQ(deduced[row.opcode].params, row.params);
        // Fatal stubs never return, so they define nothing.
        EXPECT_EQ(deduced[row.opcode].has_result, std::string_view{row.result} == "kept");
    }
}

// ---- One module per opcode --------------------------------------------------

BufferResource Buffer(IR::Type used, BufferType type = BufferType::Guest) {
    BufferResource buffer;
    buffer.inline_sharp = {0x1000, 0, 64, 0};
    buffer.used_types = used;
    // Guest buffers are marked as written so that the store and atomic opcodes can use the same
    // buffer as the loads. The flat buffer is not marked.
    buffer.is_written = type == BufferType::Guest;
    buffer.buffer_type = type;
    return buffer;
}

// A compute shader that uses every arithmetic family, both kinds of shared
// memory, 64-bit atomics, subgroup operations and debug prints, with one guest
// buffer of every element type (handle 0) and the flat buffer (handle 1), on
// a device that has what it needs.
StageRecords ComputeRecords() {
    StageRecords records{SwStage::Compute, HwStage::Compute};
    Info& info = records.info;
    info.uses_fp16 = true;
    info.uses_fp64 = true;
    info.uses_lane_id = true;
    info.uses_group_ballot = true;
    info.uses_group_quad = true;
    info.uses_group_shuffle = true;
    info.uses_buffer_int64_atomics = true;
    info.uses_shared_int64_atomics = true;
    records.extra.group_vote = true;
    records.extra.debug_print = true;
    info.uses_pack_10_11_11 = true;
    info.uses_unpack_10_11_11 = true;
    // Three shared types at once, so by the rule checked in `SharedMemoryIndices` the shared
    // memory views are blocks here. The explicit workgroup layout support set in the profile below
    // goes with this.
    info.shared_types = Type::U16 | Type::U32 | Type::U64;
    // Registers 0, 1 and 3 hold user data. `ArgumentMaker` passes register 3 for a scalar register
    // argument, so bit 3 has to stay set for the user data opcode to find its register.
    info.ud_mask = 0b1011;
    records.runtime_info.hw.cs_info.shared_memory_size = 1024;
    // Has to be pushed first. `ArgumentMaker` gives 0 for every U32 argument, so an opcode taking
    // a buffer handle lands on this buffer, and the element types listed here are the views those
    // opcodes need.
    info.buffers.push_back(Buffer(Type::U8 | Type::U16 | Type::U32 | Type::F32 | Type::U64));
    info.buffers.push_back(Buffer(Type::U32, BufferType::Flatbuf));
    Profile& profile = records.profile;
    profile.supports_workgroup_explicit_memory_layout = true;
    profile.supports_buffer_int64_atomics = true;
    profile.supports_shared_int64_atomics = true;
    return records;
}

// Arguments of an opcode's type: immediates where the IR has them, else the
// result of a stand-in instruction defined as OpUndef of the type.
class ArgumentMaker {
public:
    // Keeps a reference, so the pools must outlive the maker as well as the instructions whose
    // arguments it makes.
    explicit ArgumentMaker(Pools& pools) : pools{pools} {}

    // Has to be called while the module's block is open, because types without an immediate emit
    // an instruction into `ctx`. The immediates leave `ctx` untouched.
    IR::Value Make(EmitContext& ctx, Type type) {
        switch (type) {
        case Type::U1:
            return IR::Value{true};
        case Type::U32:
        case Type::Opaque:
            // Zero serves both as a plain operand and as a resource handle: buffer 0 of the
            // compute records, or the first image of a stage case.
            return IR::Value{u32{0}};
        case Type::U64:
            return IR::Value{u64{3}};
        case Type::F32:
            return IR::Value{1.5f};
        case Type::F64:
            return IR::Value{1.5};
        case Type::ScalarReg:
            // Register 3 is one of those in the `ud_mask` of `ComputeRecords`. The two have to be
            // changed together.
            return IR::Value{IR::ScalarReg{3}};
        case Type::StringLiteral:
            return IR::Value{"value %u"};
        // Register and attribute selectors: only the fatal stubs take them here.
        case Type::VectorReg:
            return IR::Value{IR::VectorReg{0}};
        case Type::VirtualReg:
            return IR::Value{IR::VirtualReg{0, Type::U32}};
        case Type::Attribute:
            return IR::Value{IR::Attribute::Param0};
        case Type::Patch:
            return IR::Value{IR::Patch::TessellationLodLeft};
        default:
            break;
        }
        IR::Inst* const stand_in = pools.inst_pool.Create(Opcode::Void, 0u);
        // The definition must be in place before the consumer is emitted. An argument whose
        // instruction has none yet can be fatal, as the forward identity case in the death test
        // shows.
        stand_in->SetDefinition(ctx.OpUndef(SpirvType(ctx, type)).value);
        return IR::Value{stand_in};
    }

private:
    // Maps the types that have no immediate to the context's type ids. Vector arrays are indexed
    // by component count minus one, so `U32x3` is `u32_types[2]`, and index 0 is the scalar.
    static Id SpirvType(EmitContext& ctx, Type type) {
        switch (type) {
        case Type::U8:
            return ctx.u8_type;
        case Type::U16:
            return ctx.u16_type;
        case Type::F16:
            return ctx.f16_types[0];
        case Type::U32x2:
            return ctx.u32_types[1];
        case Type::U32x3:
            return ctx.u32_types[2];
        case Type::U32x4:
            return ctx.u32_types[3];
        case Type::F32x2:
            return ctx.f32_types[1];
        case Type::F32x3:
            return ctx.f32_types[2];
        case Type::F32x4:
            return ctx.f32_types[3];
        default:
            // Records a failure without stopping, then returns a usable type so the sweep can go
            // on to the remaining opcodes. A new IR type reaching this point needs a case here or
            // an immediate in `Make`.
            ADD_FAILURE() << "no stand-in for " << fmt::format("{}", type);
            return ctx.u32_types[0];
        }
    }

    Pools& pools;
};

bool IsFatalStub(Opcode op) {
    // A direct lookup by opcode number, with no range check: `op` must be below 415, and the table
    // rows must stand in opcode order.
    return std::string_view{DispatchTable[static_cast<u32>(op)].result} == "fatal";
}

// Opcodes with stage or resource needs of their own, covered below.
bool NeedsOwnModule(Opcode op) {
    // Keeps these opcodes out of the compute sweep, whose records declare no images, stage
    // attributes or patches.
    switch (op) {
    case Opcode::Phi:
    case Opcode::Discard:
    case Opcode::DiscardCond:
    case Opcode::EmitVertex:
    case Opcode::EmitPrimitive:
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU32:
    case Opcode::GetAttributeU1:
    case Opcode::SetAttribute:
    case Opcode::GetPatch:
    case Opcode::SetPatch:
    case Opcode::GetTessGenericAttribute:
    case Opcode::ReadTcsGenericOuputAttribute:
    case Opcode::SetTcsGenericAttribute:
    case Opcode::CubeFaceIndex:
        return true;
    default:
        // Relies on the image opcodes forming one unbroken run in the IR list. An image opcode
        // added outside these two ends would enter the compute sweep without an image to work on.
        return op >= Opcode::ImageSampleImplicitLod && op <= Opcode::ImageAtomicCmpSwap32;
    }
}

// Emits `op` with arguments of its IR types into a fresh module.
struct Emitted {
    // Holds the finished module, whose context and reader the tests inspect after emission.
    BuiltModule module;
    // Borrowed from the caller's pools, which must stay alive as long as this is read. After
    // `EmitOne`, its definition is the id the dispatcher stored, or 0 if the opcode defines
    // nothing.
    IR::Inst* inst;
};

Emitted EmitOne(StageRecords& records, Pools& pools, Opcode op, u64 flags = 0,
                const std::function<void(EmitContext&)>& setup = {}) {
    IR::Inst* const inst = pools.inst_pool.Create(op, 0u);
    inst->SetFlags(flags);
    ArgumentMaker maker{pools};
    BuiltModule module = Build(records, [&](EmitContext& ctx) {
        // An empty `std::function` throws when called, and the default argument is an empty one.
        if (setup) {
            setup(ctx);
        }
        // Argument count and types come from the IR's own opcode tables, so a new opcode is
        // covered without changes here unless it needs special resources.
        for (std::size_t i = 0; i < IR::NumArgsOf(op); ++i) {
            inst->SetArg(i, maker.Make(ctx, IR::ArgTypeOf(op, i)));
        }
        EmitInst(ctx, inst);
    });
    return {std::move(module), inst};
}

TEST(EmitDispatch, EveryComputeOpcodeEmitsAValidModule) {
    Pools pools{256, 8};
    // The pools are shared by the whole sweep, while the records are built afresh for each opcode,
    // so nothing one emission does to them can carry over to the next.
    for (u32 number = 0; number < std::size(DispatchTable); ++number) {
        const auto op = static_cast<Opcode>(number);
        // Fatal stubs would end the process here; the death test runs them instead.
        if (IsFatalStub(op) || NeedsOwnModule(op)) {
            continue;
        }
        SCOPED_TRACE(fmt::format("{}", op));
        StageRecords records = ComputeRecords();
        const Emitted emitted = EmitOne(records, pools, op);
        // Both "none" and the skipped "fatal" rows give false. For the opcodes left, this checks
        // that the dispatcher stores a returned id, and that it leaves the definition alone when
        // the emitter returns nothing.
        const bool defines = std::string_view{DispatchTable[number].result} == "kept";
        // Void and stores leave the definition 0.
        EXPECT_EQ(emitted.inst->Definition() != 0, defines);
    }
}

ImageResource Image(AmdGpu::ImageType type, AmdGpu::DataFormat data_format,
                    AmdGpu::NumberFormat num_format) {
    ImageResource image;
    // Packs two fields into word 1 of the descriptor: the data format from bit 20 and the number
    // format from bit 26. The shifts bind tighter than the `|`, so each field is placed on its
    // own. The data format has to stay below 64, or it would run into the number format.
    image.inline_sharp[1] = static_cast<u32>(data_format) << 20 | static_cast<u32>(num_format)
                                                                      << 26;
    // The image type takes the top four bits of word 3. The words and bits not set here keep the
    // default of `ImageResource`.
    image.inline_sharp[3] = static_cast<u32>(type) << 28;
    return image;
}

// Opcodes with needs of their own: the stage, the attributes it declares, the
// resources it binds. Arguments are given; other arguments take the defaults.
// An argument: a value as given (also an empty one), or a stand-in of a type.
struct Arg {
    // Not explicit, like the constructor below, so a braced argument list can mix values and types
    // freely. `stand_in` stays `Void` here, which marks the value as given.
    Arg(IR::Value v) : value{v} {}
    // Asks for an argument of this type from `ArgumentMaker`. `Type::Void` cannot be requested
    // this way, because it is the marker for a given value.
    Arg(Type type) : stand_in{type} {}
    IR::Value value;
    // Decides which member counts. Testing this instead of `value` is what lets an empty
    // `IR::Value` through as a deliberate argument, as the image cases need for operands they
    // leave out.
    Type stand_in = Type::Void;
};

// One row of the stage test. The logical stage and the hardware stage both go to the
// `StageRecords` constructor, and the logical one also selects the geometry and tessellation
// settings.
struct StageCase {
    const char* what;
    SwStage logical;
    HwStage hardware;
    Opcode op;
    // Matched to the opcode's arguments by position. The list may be shorter than the argument
    // count, in which case the rest are made from their IR types.
    std::vector<Arg> args;
    // Declares what the opcode needs before the module is built. May be empty, as in the geometry
    // cases.
    std::function<void(StageRecords&)> records;
    // Raw instruction flags, set before emission. Zero unless the case gives them.
    u64 flags = 0;
};

void Discards(StageRecords& records) {
    records.info.has_discard = true;
}

// Adds one image and one sampler, each the first of its list, so an image handle of 0 in a case
// refers to this pair.
void SampledImages(StageRecords& records) {
    records.info.images.push_back(
        Image(AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Unorm));
    records.info.samplers.emplace_back();
}

void GatheredImages(StageRecords& records) {
    SampledImages(records);
    records.info.has_image_gather = true;
}

void QueriedImages(StageRecords& records) {
    SampledImages(records);
    records.info.has_image_query = true;
}

// A 32-bit uint image marked both written and atomic. The atomic cases use it as it is; the plain
// storage read and write cases add one more flag through `WrittenImages`.
void StorageImages(StageRecords& records) {
    ImageResource image = Image(AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format32,
                                AmdGpu::NumberFormat::Uint);
    image.is_written = true;
    image.is_atomic = true;
    records.info.images.push_back(image);
}

// A storage image that the shader also writes: only then does it read one.
void WrittenImages(StageRecords& records) {
    StorageImages(records);
    records.info.has_storage_images = true;
}

// Builds the rows at run time, because they hold vectors and `std::function` objects. The small
// lambdas below keep each case to one line.
std::vector<StageCase> StageCases() {
    using A = IR::Attribute;
    const auto attr = [](A a) { return IR::Value{a}; };
    const auto imm = [](u32 v) { return IR::Value{v}; };
    const auto read = [](A a) {
        // `a` is captured by copy since the returned function is stored in the row and called long
        // after `read` has returned. A reference would dangle.
        return [a](StageRecords& r) { r.Read(a); };
    };
    const auto write = [](A a) {
        return [a](StageRecords& r) { r.Write(a); };
    };
    constexpr SwStage Fs = SwStage::Fragment, Vs = SwStage::Vertex, Cs = SwStage::Compute,
                      Gs = SwStage::Geometry, Hs = SwStage::TessellationControl;
    // The argument list of each row follows the opcode's IR order. "sample lod", for instance,
    // reads as handle 0, an undefined `F32x2` as coordinate, an explicit 0.0, and an empty value
    // for an operand left out. The last members are the records function and, for "gather" alone,
    // the flags.
    return {
        {"discard", Fs, HwStage::Fragment, Opcode::Discard, {}, Discards},
        {"conditional discard", Fs, HwStage::Fragment, Opcode::DiscardCond, {IR::Value{true}}, Discards},
        {"frag coord", Fs, HwStage::Fragment, Opcode::GetAttribute, {attr(A::FragCoord), imm(1), imm(0)}, read(A::FragCoord)},
        {"front face", Fs, HwStage::Fragment, Opcode::GetAttributeU1, {attr(A::IsFrontFace), imm(0)}, read(A::IsFrontFace)},
        {"depth", Fs, HwStage::Fragment, Opcode::SetAttribute, {attr(A::Depth), IR::Value{0.5f}, imm(0)}, write(A::Depth)},
        {"sample", Fs, HwStage::Fragment, Opcode::ImageSampleImplicitLod, {imm(0), Type::F32x2, IR::Value{}, IR::Value{}}, SampledImages},
        {"sample lod", Fs, HwStage::Fragment, Opcode::ImageSampleExplicitLod, {imm(0), Type::F32x2, IR::Value{0.0f}, IR::Value{}}, SampledImages},
        {"sample dref", Fs, HwStage::Fragment, Opcode::ImageSampleDrefImplicitLod, {imm(0), Type::F32x2, IR::Value{0.5f}, IR::Value{}, IR::Value{}}, SampledImages},
        {"gather", Fs, HwStage::Fragment, Opcode::ImageGather, {imm(0), Type::F32x2, IR::Value{}}, GatheredImages, 1u << 6},
        {"gradient", Fs, HwStage::Fragment, Opcode::ImageGradient, {imm(0), Type::F32x2, IR::Value{}, IR::Value{}, IR::Value{}, IR::Value{}}, SampledImages},
        {"query lod", Fs, HwStage::Fragment, Opcode::ImageQueryLod, {imm(0), Type::F32x2}, QueriedImages},
        {"query size", Fs, HwStage::Fragment, Opcode::ImageQueryDimensions, {imm(0), imm(0), IR::Value{true}}, QueriedImages},
        {"fetch", Fs, HwStage::Fragment, Opcode::ImageRead, {imm(0), Type::U32x2, IR::Value{}, IR::Value{}}, SampledImages},
        {"storage read", Cs, HwStage::Compute, Opcode::ImageRead, {imm(0), Type::U32x2, IR::Value{}, IR::Value{}}, WrittenImages},
        {"storage write", Cs, HwStage::Compute, Opcode::ImageWrite, {imm(0), Type::U32x2, IR::Value{}, IR::Value{}, Type::F32x4}, WrittenImages},
        {"image atomic add", Cs, HwStage::Compute, Opcode::ImageAtomicIAdd32, {imm(0), Type::U32x2, imm(1)}, StorageImages},
        {"image atomic fmax", Cs, HwStage::Compute, Opcode::ImageAtomicFMax32, {imm(0), Type::U32x2, IR::Value{2.0f}}, StorageImages},
        {"image atomic cmpswap", Cs, HwStage::Compute, Opcode::ImageAtomicCmpSwap32, {imm(0), Type::U32x2, imm(1), imm(2)}, StorageImages},
        {"local id", Cs, HwStage::Compute, Opcode::GetAttributeU32, {attr(A::LocalInvocationId), imm(1)}, read(A::LocalInvocationId)},
        {"workgroup id", Cs, HwStage::Compute, Opcode::GetAttributeU32, {attr(A::WorkgroupId), imm(2)}, read(A::WorkgroupId)},
        {"position", Vs, HwStage::Vertex, Opcode::SetAttribute, {attr(A::Position0), IR::Value{1.0f}, imm(3)}, write(A::Position0)},
        {"vertex id", Vs, HwStage::Vertex, Opcode::GetAttributeU32, {attr(A::VertexId), imm(0)}, read(A::VertexId)},
        {"clip space", Vs, HwStage::Vertex, Opcode::Epilogue, {},
         [](StageRecords& r) {
             // `Epilogue` takes no arguments, so this case is described wholly by its records. The
             // position has to be recorded as written for the module to have a position output for
             // the epilogue to work on.
             r.Write(A::Position0);
             // Depth emulation and disabled clipping are set together with the viewport limits of
             // the device below, so that the epilogue has clip space work to do in this case.
             r.runtime_info.hw.vs_info.emulate_depth_negative_one_to_one = 1;
             r.runtime_info.hw.vs_info.clip_disable = 1;
             r.profile.max_viewport_width = 16384;
             r.profile.max_viewport_height = 16384;
         }},
        {"emit vertex", Gs, HwStage::Geometry, Opcode::EmitVertex, {}, {}},
        {"emit primitive", Gs, HwStage::Geometry, Opcode::EmitPrimitive, {}, {}},
        {"invocation id", Hs, HwStage::Hull, Opcode::GetAttributeU32, {attr(A::InvocationId), imm(0)}, read(A::InvocationId)},
        {"tess level", Hs, HwStage::Hull, Opcode::SetPatch, {IR::Value{IR::Patch::TessellationLodInteriorV}, IR::Value{1.0f}},
         [](StageRecords& r) { r.info.stores_tess_level_inner = true; }},
    };
}

TEST(EmitDispatch, StageOpcodesEmitValidModules) {
    Pools pools{256, 8};
    for (const StageCase& c : StageCases()) {
        SCOPED_TRACE(c.what);
        StageRecords records{c.logical, c.hardware};
        // A geometry module needs to know its input primitive, and the two geometry cases have no
        // records function, so it is set here for both.
        if (c.logical == SwStage::Geometry) {
            records.runtime_info.hw.gs_info.in_primitive =
                static_cast<u32>(AmdGpu::PrimitiveType::TriangleList);
        }
        // The control point counts and strides are common to the tessellation control cases, so
        // their records functions just add what differs.
        if (c.logical == SwStage::TessellationControl) {
            auto& tcs = records.runtime_info.logical.tcs;
            tcs.num_input_control_points = 3;
            tcs.num_output_control_points = 3;
            tcs.input_cp_stride = 16;
            tcs.output_cp_stride = 16;
        }
        // This runs after the stage defaults above, so a case can override them. The check is
        // needed because calling an empty `std::function` throws.
        if (c.records) {
            c.records(records);
        }
        IR::Inst* const inst = pools.inst_pool.Create(c.op, 0u);
        inst->SetFlags(c.flags);
        ArgumentMaker maker{pools};
        Build(records, [&](EmitContext& ctx) {
            for (std::size_t i = 0; i < IR::NumArgsOf(c.op); ++i) {
                // Picks the source of each argument. In "sample lod", argument 0 is a given value,
                // so its `stand_in` is `Void` and handle 0 is passed on; argument 1 names `F32x2`,
                // so the maker creates an `OpUndef`. Past the end of the list, the type comes from
                // the IR.
                const Type type = i < c.args.size() ? c.args[i].stand_in : IR::ArgTypeOf(c.op, i);
                inst->SetArg(i, type == Type::Void ? c.args[i].value : maker.Make(ctx, type));
            }
            EmitInst(ctx, inst);
        });
    }
}

TEST(EmitDispatch, VoidEmitsNothing) {
    Pools pools{16, 8};
    StageRecords records = ComputeRecords();
    const Emitted emitted = EmitOne(records, pools, Opcode::Void);
    EXPECT_EQ(emitted.inst->Definition(), 0u);
}

TEST(EmitDispatch, ConditionRefOfAnImmediateIsTheConstant) {
    Pools pools{16, 8};
    StageRecords records = ComputeRecords();
    const Emitted emitted = EmitOne(records, pools, Opcode::ConditionRef);
    // The maker gives `true` for a U1 argument. The definition has to be the id of the context's
    // own true constant, which also means that no new instruction was made for it.
    EXPECT_EQ(emitted.inst->Definition(), emitted.module.context->true_value.value);
}

TEST(EmitDispatch, PhiOfThreePredecessorsNamesTheirFirstLabels) {
    Pools pools{16, 8};
    StageRecords records = ComputeRecords();
    IR::Inst* const phi = pools.inst_pool.Create(Opcode::Phi, 0u);
    // A phi has no typed emitter parameter to tell its result type, so the type travels in the
    // instruction's flags.
    phi->SetFlags(static_cast<u64>(Type::U32x2));
    IR::Block* blocks[3];
    for (u32 i = 0; i < 3; ++i) {
        blocks[i] = pools.block_pool.Create(pools.inst_pool);
        // These blocks are not emitted, so they get recognisable label ids by hand. The check at
        // the end looks for exactly 100, 101 and 102.
        blocks[i]->SetDefinition(100 + i);
        // The values differ per predecessor but are not checked. What counts is that the blocks
        // are added in order.
        phi->AddPhiOperand(blocks[i], IR::Value{u32{i}});
    }
    // The phi is emitted and patched as the module driver would.
    auto context = std::make_unique<EmitContext>(records.profile, records.runtime_info,
                                                 records.info, records.bindings);
    EmitContext& ctx = *context;
    // This test works without `Build`, so it has to open a function and a block itself before
    // anything can be emitted into the module.
    ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone, ctx.TypeFunction(ctx.void_type));
    ctx.AddLabel();
    // At this point the phi gets its id, while its operands are left open until `PatchDeferredPhi`
    // below.
    EmitInst(ctx, phi);
    std::vector<u32> parents;
    // Called once for each predecessor, with the operand index and the label stored for it. The
    // callback records the label and returns the value and label to write into the phi.
    ctx.PatchDeferredPhi([&](std::size_t, Id parent) {
        parents.push_back(parent.value);
        // A null constant of two components, matching the `U32x2` type in the phi's flags.
        return std::pair{ctx.ConstantNull(ctx.u32_types[1]), parent};
    });
    // Compares order as well as content, since a phi pairs each value with one predecessor label.
    EXPECT_EQ(parents, (std::vector<u32>{100, 101, 102}));
    EXPECT_NE(phi->Definition(), 0u);
}

TEST(EmitDispatchDeath, FatalPathsCarryTheirTexts) {
    Pools pools{64, 8};
    for (u32 number = 0; number < std::size(DispatchTable); ++number) {
        const auto op = static_cast<Opcode>(number);
        if (!IsFatalStub(op)) {
            continue;
        }
        SCOPED_TRACE(fmt::format("{}", op));
        // The text most stubs fail with. The switch below covers those that word it differently,
        // and case counts: "SPIR-V Instruction" and "SPIR-V instruction" are separate texts.
        std::string text = "Unreachable code!\nUnreachable instruction";
        switch (op) {
        case Opcode::DataAppend:
        case Opcode::DataConsume:
        case Opcode::ImageAtomicInc32:
        case Opcode::ImageAtomicDec32:
            text = "Unreachable code!\nSPIR-V Instruction";
            break;
        case Opcode::LoadBufferFormatF32:
        case Opcode::StoreBufferFormatF32:
            text = "Unreachable code!\nSPIR-V instruction";
            break;
        case Opcode::FPCmpClass32:
        case Opcode::WarpId:
            text = "Unreachable code!";
            break;
        default:
            break;
        }
        StageRecords records = ComputeRecords();
        // The arguments are made as for any other opcode, so the stub is reached through the real
        // dispatcher and argument conversion.
        EXPECT_TRUE(FatalWith([&] { EmitOne(records, pools, op); }, text));
    }
    StageRecords records = ComputeRecords();
    EXPECT_TRUE(FatalWith(
        [&] {
            IR::Inst* const phi = pools.inst_pool.Create(Opcode::Phi, 0u);
            // A type the phi emitter does not accept. It has to fail while the phi is emitted, so
            // no predecessors are needed.
            phi->SetFlags(static_cast<u64>(Type::F64));
            auto ctx = std::make_unique<EmitContext>(records.profile, records.runtime_info,
                                                     records.info, records.bindings);
            EmitInst(*ctx, phi);
        },
        "Unreachable code!\nPhi node type F64"));
    EXPECT_TRUE(FatalWith(
        [&] {
            // Created but not emitted, so it has no definition yet. Passing its result on through
            // `GetPcLo` must trip the assertion instead of handing out id 0.
            IR::Inst* const pending = pools.inst_pool.Create(Opcode::IAdd32, 0u);
            IR::Inst* const pc = pools.inst_pool.Create(Opcode::GetPcLo, 0u);
            pc->SetArg(0, IR::Value{pending});
            auto ctx = std::make_unique<EmitContext>(records.profile, records.runtime_info,
                                                     records.info, records.bindings);
            EmitInst(*ctx, pc);
        },
        "Assertion Failed!\nForward identity declaration"));
    EXPECT_TRUE(FatalWith(
        [&] {
            // 415 is one past the last row of the table, the smallest number with no emitter
            // behind it.
            IR::Inst* const bad = pools.inst_pool.Create(static_cast<Opcode>(415), 0u);
            auto ctx = std::make_unique<EmitContext>(records.profile, records.runtime_info,
                                                     records.info, records.bindings);
            EmitInst(*ctx, bad);
        },
        "Unreachable code!\nInvalid opcode"));
}

// ---- Emitted patterns --------------------------------------------------------

using Instruction = SpirvTest::Reader::Instruction;
using Body = std::vector<const Instruction*>;

// The body instructions with opcode `op`, in order.
Body Only(const Body& body, spv::Op op) {
    // Copies the pointers, not the instructions. They still refer to the module's reader, so the
    // module has to outlive the returned list.
    Body found;
    for (const Instruction* inst : body) {
        if (inst->op == op) {
            found.push_back(inst);
        }
    }
    return found;
}

// Result-bearing instructions carry (type, result, operands...): operand k
// after the result.
u32 Operand(const Instruction* inst, std::size_t k) {
    // For an `OpIAdd` stored as (type, result, a, b), operand 0 is `a` at index 2. `at` throws on
    // an instruction that is too short. Instructions without a result, such as `OpStore`, have to
    // be indexed directly.
    return inst->operands.at(2 + k);
}

// An access chain's indices (after its base).
std::vector<u32> Indices(const Instruction* chain) {
    // Skips the type, the result and the base, so the first element is the first index. The chain
    // must have at least those three operands.
    return {chain->operands.begin() + 3, chain->operands.end()};
}

// A vector load adds the component index to the (offset) address; the
// dynamic offset is added once, before the components.
TEST(EmitPatterns, VectorBufferLoadsAddComponentIndices) {
    for (const bool with_offset : {false, true}) {
        SCOPED_TRACE(with_offset ? "with offset" : "without offset");
        StageRecords records = ComputeRecords();
        // The two runs differ in this flag alone, so any extra addition in the second comes from
        // the dynamic offset.
        records.profile.needs_buffer_offsets = with_offset;
        u32 address = 0, offset = 0;
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            // Has to precede both the load and the reading of `offset_dwords` below, because this
            // is where the offset gets its id.
            ctx.DefineBufferProperties();
            BlockEmitter emit{ctx};
            const IR::Value stand_in = emit.StandIn(ctx.u32_types[0]);
            address = stand_in.Inst()->Definition();
            offset = ctx.buffers[0].offset_dwords.value;
            emit(Opcode::LoadBufferU32x3, {U32(0), stand_in});
        });
        const Body body = module.reader.EntryBody();
        const Body adds = Only(body, spv::Op::OpIAdd);
        const Body chains = Only(body, spv::Op::OpAccessChain);
        const SpirvTest::Reader& r = module.reader;
        u32 base = address;
        std::size_t next = 0;
        if (with_offset) {
            // Three additions: address + offset, then base + 1 and base + 2. Without the offset
            // just the last two remain. Component 0 uses the base directly, so no addition of 0
            // appears.
            ASSERT_EQ(adds.size(), 3u);
            EXPECT_EQ(Operand(adds[0], 0), address);
            EXPECT_EQ(Operand(adds[0], 1), offset);
            base = adds[0]->operands[1];
            next = 1;
        } else {
            ASSERT_EQ(adds.size(), 2u);
        }
        // `next` starts at the first component addition, index 1 with an offset and 0 without, and
        // ends one past the last. So `next - 2` and `next - 1` below name the additions of 1 and 2
        // in both runs.
        for (u32 i = 1; i <= 2; ++i, ++next) {
            EXPECT_EQ(Operand(adds[next], 0), base);
            EXPECT_EQ(r.ConstantValue(Operand(adds[next], 1)), i);
        }
        // Buffer-property chains into the push block come first.
        ASSERT_GE(chains.size(), 3u);
        // Taking the last three skips the property chains, however many there are, and leaves one
        // chain for each component.
        const Body loads(chains.end() - 3, chains.end());
        EXPECT_EQ(Indices(loads[0]).back(), base);
        EXPECT_EQ(Indices(loads[1]).back(), adds[next - 2]->operands[1]);
        EXPECT_EQ(Indices(loads[2]).back(), adds[next - 1]->operands[1]);
        EXPECT_EQ(Only(body, spv::Op::OpCompositeConstruct).size(), 1u);
    }
}

// The member index of a buffer view's access chain: the 64-bit view takes a
// 64-bit zero, every other view (and the 64-bit atomic) the 32-bit one.
TEST(EmitPatterns, BufferMemberIndexMatchesTheView) {
    struct Case {
        Opcode op;
        bool u64_member;
    };
    // The first element names `Case` so that the type of the list can be deduced; the others may
    // then be bare braces.
    for (const Case c : {Case{Opcode::LoadBufferU8, false}, {Opcode::LoadBufferU16, false},
                         {Opcode::LoadBufferU32, false}, {Opcode::LoadBufferF32, false},
                         {Opcode::LoadBufferU64, true}, {Opcode::StoreBufferU64, true},
                         {Opcode::BufferAtomicIAdd64, false}, {Opcode::ReadConstBuffer, false}}) {
        SCOPED_TRACE(fmt::format("{}", c.op));
        Pools pools{64, 8};
        StageRecords records = ComputeRecords();
        const Emitted emitted = EmitOne(records, pools, c.op);
        const Body chains = Only(emitted.module.reader.EntryBody(), spv::Op::OpAccessChain);
        // `EmitOne` runs here without a setup that defines the buffer properties, so the chain
        // into the buffer is the only one to expect.
        ASSERT_EQ(chains.size(), 1u);
        const EmitContext& ctx = *emitted.module.context;
        // Compares ids, not constant values: both constants are zero and differ only in their
        // type, which is the very thing under test.
        EXPECT_EQ(Indices(chains[0]).front(), (c.u64_member ? ctx.u64_zero : ctx.u32_zero).value);
    }
}

// A user-data register's rank among the stage's registers, after the dwords of
// earlier stages, picks member 4 + n / 4 and component n % 4 of the push block.
TEST(EmitPatterns, UserDataMemberAndName) {
    struct Case {
        u8 reg;
        u32 earlier_dwords;
        u32 member;
        u32 component;
    };
    // Mask 0b1011: registers 0, 1 and 3 hold user data.
    for (const Case c : {Case{0, 5, 5, 1}, {3, 5, 5, 3}, {3, 0, 4, 2}, {1, 10, 6, 3}, {0, 0, 4, 0}}) {
        SCOPED_TRACE(fmt::format("s{} after {}", c.reg, c.earlier_dwords));
        Pools pools{64, 8};
        StageRecords records = ComputeRecords();
        // Stands for the dwords that earlier stages already took in the push block. For register 3
        // after 5 dwords, registers 0 and 1 come first, so its rank is 2 and n = 7: member 4 + 7 /
        // 4 = 5, component 7 % 4 = 3.
        records.bindings.user_data_offset = c.earlier_dwords;
        IR::Inst* const inst = pools.inst_pool.Create(Opcode::GetUserData, 0u);
        inst->SetArg(0, IR::Value{IR::ScalarReg{c.reg}});
        const BuiltModule module = Build(records, [&](EmitContext& ctx) { EmitInst(ctx, inst); });
        const SpirvTest::Reader& r = module.reader;
        const Body chains = Only(r.EntryBody(), spv::Op::OpAccessChain);
        ASSERT_EQ(chains.size(), 1u);
        // Operand 2 of the chain is its base, so this checks that the value is read from the push
        // block and not from a buffer.
        EXPECT_EQ(chains[0]->operands[2], module.context->push_data_block.value);
        const std::vector<u32> indices = Indices(chains[0]);
        ASSERT_EQ(indices.size(), 2u);
        EXPECT_EQ(r.ConstantValue(indices[0]), c.member);
        EXPECT_EQ(r.ConstantValue(indices[1]), c.component);
        // The debug name uses the register number, not its rank: register 3 is named "ud_3"
        // although it is the third one in the mask.
        EXPECT_EQ(r.NameOf(inst->Definition()), fmt::format("ud_{}", c.reg));
    }
}

// Without the three-operand AMD instructions the median is
// max(min(a, b), min(max(a, b), c)) in this order; with them one instruction.
TEST(EmitPatterns, MedianOfThreeFallbackOrder) {
    struct Case {
        Opcode op;
        GLSLstd450 min, max;
        // Instruction number expected in the extended set when the three-operand form is
        // available.
        u32 amd;
    };
    for (const Case c : {Case{Opcode::FPMedTri32, GLSLstd450FMin, GLSLstd450FMax, 7},
                         {Opcode::UMedTri32, GLSLstd450UMin, GLSLstd450UMax, 8},
                         {Opcode::SMedTri32, GLSLstd450SMin, GLSLstd450SMax, 9}}) {
        for (const bool trinary : {false, true}) {
            SCOPED_TRACE(fmt::format("{} trinary {}", c.op, trinary));
            StageRecords records = ComputeRecords();
            records.profile.supports_trinary_minmax = trinary;
            u32 a = 0, b = 0, x = 0;
            const BuiltModule module = Build(records, [&](EmitContext& ctx) {
                BlockEmitter emit{ctx};
                // The signed and unsigned medians share the u32 type, since the signedness lies in
                // the extended instruction and not in its operands.
                const Id type = c.op == Opcode::FPMedTri32 ? ctx.f32_types[0] : ctx.u32_types[0];
                const IR::Value va = emit.StandIn(type), vb = emit.StandIn(type),
                                vc = emit.StandIn(type);
                a = va.Inst()->Definition();
                b = vb.Inst()->Definition();
                x = vc.Inst()->Definition();
                emit(c.op, {va, vb, vc});
            });
            const Body ext = Only(module.reader.EntryBody(), spv::Op::OpExtInst);
            // (type, result, set, instruction, operands...)
            const auto call = [](const Instruction* inst) {
                // Drops the type, the result and the set id. What is left starts with the
                // instruction number, so the number and the operands can be checked in one
                // comparison.
                return std::vector<u32>(inst->operands.begin() + 3, inst->operands.end());
            };
            const auto result = [](const Instruction* inst) { return inst->operands[1]; };
            if (trinary) {
                ASSERT_EQ(ext.size(), 1u);
                EXPECT_EQ(call(ext[0]), (std::vector<u32>{c.amd, a, b, x}));
                continue;
            }
            // Emission order differs from the way the formula reads: max(a, b), the min of that
            // with c, min(a, b), then the final max. With a = 1, b = 5, c = 3 the four results are
            // 5, 3, 1 and 3, and 3 is the median.
            ASSERT_EQ(ext.size(), 4u);
            EXPECT_EQ(call(ext[0]), (std::vector<u32>{u32(c.max), a, b}));
            EXPECT_EQ(call(ext[1]), (std::vector<u32>{u32(c.min), result(ext[0]), x}));
            EXPECT_EQ(call(ext[2]), (std::vector<u32>{u32(c.min), a, b}));
            // The operand order matters to this check: min(a, b) comes first, then the result of
            // the second call.
            EXPECT_EQ(call(ext[3]), (std::vector<u32>{u32(c.max), result(ext[2]), result(ext[1])}));
        }
    }
}

// Add, subtract, multiply, divide and fused multiply-add results may not be
// contracted; no other float emitter decorates its result.
TEST(EmitPatterns, NoContractionOnExactlyTheFiveOperations) {
    struct Case {
        Opcode op;
        bool exact;
    };
    for (const Case c :
         {Case{Opcode::FPAdd32, true}, {Opcode::FPAdd64, true}, {Opcode::FPSub32, true},
          {Opcode::FPMul32, true}, {Opcode::FPMul64, true}, {Opcode::FPDiv32, true},
          {Opcode::FPDiv64, true}, {Opcode::FPFma32, true}, {Opcode::FPFma64, true},
          {Opcode::FPMax32, false}, {Opcode::FPMin64, false}, {Opcode::FPNeg32, false},
          {Opcode::FPAbs32, false}, {Opcode::FPClamp32, false}, {Opcode::FPMedTri32, false},
          {Opcode::FPSqrt, false}, {Opcode::FPFract32, false}, {Opcode::FPLdexp, false}}) {
        SCOPED_TRACE(fmt::format("{}", c.op));
        Pools pools{64, 8};
        StageRecords records = ComputeRecords();
        const Emitted emitted = EmitOne(records, pools, c.op);
        std::vector<u32> decorated;
        // Searches the whole module, because SPIR-V keeps decorations ahead of the functions and
        // the entry body does not contain them.
        for (const Instruction* inst : emitted.module.reader.All(spv::Op::OpDecorate)) {
            // Operand 0 of a decoration is its target and operand 1 the decoration itself. Other
            // decorations in the module are passed over.
            if (inst->operands[1] == static_cast<u32>(spv::Decoration::NoContraction)) {
                EXPECT_EQ(inst->operands.size(), 2u); // no literals
                decorated.push_back(inst->operands[0]);
            }
        }
        // Compares the full list, so an exact operation needs one decoration, on its own result. A
        // second one, or one on a helper value, fails as well.
        EXPECT_EQ(decorated, c.exact ? std::vector<u32>{emitted.inst->Definition()}
                                     : std::vector<u32>{});
    }
}

TEST(EmitPatterns, BarrierScopesAndSemantics) {
    struct Case {
        Opcode op;
        SwStage logical;
        spv::Op emitted;
        std::vector<u32> operands; // execution scope (control barriers), memory scope, semantics
    };
    // The scopes and semantics are SPIR-V's numbers: scope 1 is the device, 2 the workgroup, 4 the
    // invocation. Semantics 0x108 join acquire-release (0x8) with workgroup memory (0x100). The
    // hull barrier carries no memory semantics, so it orders execution alone.
    const std::vector<Case> cases{
        {Opcode::Barrier, SwStage::Compute, spv::Op::OpControlBarrier, {2, 2, 0x108}},
        {Opcode::Barrier, SwStage::TessellationControl, spv::Op::OpControlBarrier, {2, 4, 0}},
        {Opcode::WorkgroupMemoryBarrier, SwStage::Compute, spv::Op::OpMemoryBarrier, {2, 0xD48}},
        {Opcode::DeviceMemoryBarrier, SwStage::Compute, spv::Op::OpMemoryBarrier, {1, 0xD48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} in stage {}", c.op, static_cast<u32>(c.logical)));
        // The tessellation control case needs its control point counts and strides filled in
        // before the build, as in the stage test above.
        const bool hull = c.logical == SwStage::TessellationControl;
        StageRecords records{c.logical, hull ? HwStage::Hull : HwStage::Compute};
        if (hull) {
            auto& tcs = records.runtime_info.logical.tcs;
            tcs.num_input_control_points = 3;
            tcs.num_output_control_points = 3;
            tcs.input_cp_stride = 16;
            tcs.output_cp_stride = 16;
        }
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            BlockEmitter emit{ctx};
            emit(c.op, {});
        });
        const Body found = Only(module.reader.EntryBody(), c.emitted);
        ASSERT_EQ(found.size(), 1u);
        std::vector<u32> values;
        // Barriers have no result, so every operand counts from index 0. Each is the id of a
        // constant, which has to be resolved to its value before comparing.
        for (const u32 id : found[0]->operands) {
            values.push_back(module.reader.ConstantValue(id));
        }
        EXPECT_EQ(values, c.operands);
    }
}

// Shared addresses are bytes: the element index is the address shifted by the
// element size; with more than one shared type the views are blocks and the
// chain starts with member 0.
TEST(EmitPatterns, SharedMemoryIndices) {
    struct Case {
        Opcode op;
        Type shared_types;
        u32 address;
        u32 shift;
        // True where `shared_types` names more than one type, so the chain is expected to have a
        // member index ahead of the element index.
        bool member;
    };
    // The shift is log2 of the element size in bytes. Address 24 of a 64-bit element is index 24
    // >> 3 = 3, address 6 of a 16-bit one is 6 >> 1 = 3, and address 8 of a 32-bit one is 8 >> 2 =
    // 2. The first two rows differ in the shared types alone, which isolates the member index.
    for (const Case c : {Case{Opcode::SharedAtomicIAdd64, Type::U32 | Type::U64, 24, 3, true},
                         {Opcode::SharedAtomicIAdd64, Type::U64, 24, 3, false},
                         {Opcode::LoadSharedU16, Type::U16, 6, 1, false},
                         {Opcode::WriteSharedU32, Type::U16 | Type::U32, 8, 2, true},
                         {Opcode::SharedAtomicSMax32, Type::U32, 12, 2, false}}) {
        SCOPED_TRACE(fmt::format("{} at {}", c.op, c.address));
        StageRecords records{SwStage::Compute, HwStage::Compute};
        records.info.shared_types = c.shared_types;
        records.info.uses_shared_int64_atomics = c.op == Opcode::SharedAtomicIAdd64;
        records.runtime_info.hw.cs_info.shared_memory_size = 256;
        records.profile.supports_workgroup_explicit_memory_layout = true;
        records.profile.supports_shared_int64_atomics = true;
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            BlockEmitter emit{ctx};
            // The 64-bit atomic needs an operand of its own width. The other opcodes that take a
            // value get a 32-bit 5, the 16-bit case being a load.
            const IR::Value value =
                c.op == Opcode::SharedAtomicIAdd64 ? IR::Value{u64{5}} : U32(5);
            // A load takes just the address, so the argument count tells it apart from the stores
            // and atomics.
            if (IR::NumArgsOf(c.op) == 1) {
                emit(c.op, {U32(c.address)});
            } else {
                emit(c.op, {U32(c.address), value});
            }
        });
        const SpirvTest::Reader& r = module.reader;
        const Body body = r.EntryBody();
        const Body shifts = Only(body, spv::Op::OpShiftRightLogical);
        const Body chains = Only(body, spv::Op::OpAccessChain);
        ASSERT_EQ(shifts.size(), 1u);
        ASSERT_EQ(chains.size(), 1u);
        // The address is an immediate, yet the shift is expected as an instruction in the body,
        // with both its operands readable as constants.
        EXPECT_EQ(r.ConstantValue(Operand(shifts[0], 0)), c.address);
        EXPECT_EQ(r.ConstantValue(Operand(shifts[0], 1)), c.shift);
        const std::vector<u32> indices = Indices(chains[0]);
        if (c.member) {
            ASSERT_EQ(indices.size(), 2u);
            EXPECT_EQ(indices[0], module.context->u32_zero.value);
        } else {
            ASSERT_EQ(indices.size(), 1u);
        }
        // The last index is the element in both layouts, and it has to be the shift's result
        // rather than the byte address.
        EXPECT_EQ(indices.back(), shifts[0]->operands[1]);
    }
}

// A render target flagged for squaring stores value * value in components
// 0-2 and the value itself in component 3.
TEST(EmitPatterns, FlaggedRenderTargetSquaresItsColour) {
    for (const bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged" : "not flagged");
        StageRecords records{SwStage::Fragment, HwStage::Fragment};
        // Index 2 has to match `RenderTarget2` used below, since the export flags are looked up
        // for each target.
        ColorBufferExport& target = records.runtime_info.hw.fs_info.color_buffers[2];
        target.num_format = static_cast<u32>(AmdGpu::NumberFormat::Unorm);
        target.export_flags = flagged ? ColorBufferExport::SquareColor : 0;
        // The output has to be recorded as written before the module is built, so that there is a
        // variable for the stores to go to.
        records.Write(IR::Attribute::RenderTarget2);
        std::vector<u32> values;
        const BuiltModule module = Build(records, [&](EmitContext& ctx) {
            BlockEmitter emit{ctx};
            for (u32 comp = 0; comp < 4; ++comp) {
                const IR::Value value = emit.StandIn(ctx.f32_types[0]);
                // One id for each component, in store order, so the checks below can tell the
                // components apart.
                values.push_back(value.Inst()->Definition());
                emit(Opcode::SetAttribute, {IR::Value{IR::Attribute::RenderTarget2}, value, U32(comp)});
            }
        });
        const Body body = module.reader.EntryBody();
        const Body muls = Only(body, spv::Op::OpFMul);
        const Body stores = Only(body, spv::Op::OpStore);
        ASSERT_EQ(stores.size(), 4u);
        // Three multiplications for four stores: the fourth component is stored as it came.
        // Unflagged targets must not multiply at all.
        ASSERT_EQ(muls.size(), flagged ? 3u : 0u);
        for (u32 comp = 0; comp < 4; ++comp) {
            // Starts as the plain value and is replaced by the multiplication's result for a
            // squared component. When flagged, component 1 stores `muls[1]`, whose two operands
            // are both `values[1]`; component 3 stores `values[3]`.
            u32 stored = values[comp];
            if (flagged && comp < 3) {
                EXPECT_EQ(Operand(muls[comp], 0), values[comp]);
                EXPECT_EQ(Operand(muls[comp], 1), values[comp]);
                stored = muls[comp]->operands[1];
            }
            // `OpStore` has no type or result: operand 0 is the pointer and operand 1 the stored
            // value, so `Operand` does not fit here.
            EXPECT_EQ(stores[comp]->operands[1], stored) << comp;
        }
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV::Test
