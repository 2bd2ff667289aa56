// Replays one dumped guest program (the "{stage}_{hash}_{perm}.bin" files that
// ORVAND_DUMP_SHADERS writes) through the recompiler without the game: prints
// its decoded instructions and the IR after a named step, writes the SPIR-V
// module and runs a validator on it.
//
// A dump holds the code words only, not the registers of the draw, so the
// stage's runtime record is made up here from what the program itself uses:
// its interpolated attributes, its colour targets (four 32-bit floats each)
// and a 64 x 1 x 1 workgroup with every group id.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/string_util.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decoder/decode.h"
#include "shader_recompiler/recompiler.h"

namespace {

using namespace Shader;

// The process exit status. ExitValid also ends a run that asked for no validator, so alone it only
// says that the program was translated and whatever was asked for was printed or written.
// ExitUsage covers every failure before a verdict: bad options, an unreadable or undecodable
// program, an unknown step name, a module that cannot be written, a validator that cannot be
// started.
constexpr int ExitValid = 0;
constexpr int ExitInvalid = 1;
constexpr int ExitUsage = 2;
constexpr int ExitNoVerdict = 3;

constexpr char Usage[] =
    "usage: shader_compile [options] PROGRAM.bin\n"
    "  --stage S         hardware stage: fs vs gs es hs ls cs (default: the file name's prefix)\n"
    "  --user-sgprs N    user data registers the program starts with (default 16)\n"
    "  --list            print the decoded instructions\n"
    "  --ir-after STEP   print the IR after each run of the named step\n"
    "  --spirv OUT.spv   write the SPIR-V module\n"
    "  --spirv-val PATH  run this validator on the module (--target-env vulkan1.3):\n"
    "                    status 1 when it rejects the module, 3 when it gives no status\n";

// ParseOptions hands this out only when it is consistent: program is not empty, stage is set,
// user_sgprs is at most 16, and spirv_val comes with spirv. An empty ir_after, spirv or spirv_val
// means the option was not given.
struct Options {
    std::string program;
    std::optional<HwStage> stage;
    u32 user_sgprs = 16;
    bool list = false;
    std::string ir_after;
    std::string spirv;
    std::string spirv_val;
};

// Tries each enumerator from 0 up to Compute, so it relies on Compute having the highest value: a
// stage numbered after it would not be found. The match is exact, including case.
std::optional<HwStage> StageNamed(std::string_view name) {
    for (u32 i = 0; i <= static_cast<u32>(HwStage::Compute); ++i) {
        if (NameOf(static_cast<HwStage>(i)) == name) {
            return static_cast<HwStage>(i);
        }
    }
    return std::nullopt;
}

// The logical stage a hardware stage plays when nothing else is known: the
// export and local stages run vertex programs ahead of geometry or hull.
SwStage DefaultLogicalStage(HwStage stage) {
    switch (stage) {
    case HwStage::Fragment:
        return SwStage::Fragment;
    case HwStage::Geometry:
        return SwStage::Geometry;
    case HwStage::Hull:
        return SwStage::TessellationControl;
    case HwStage::Compute:
        return SwStage::Compute;
    case HwStage::Vertex:
    case HwStage::Export:
    case HwStage::Local:
        break;
    }
    return SwStage::Vertex;
}

// Gives nothing on the first bad argument, after a line on stderr that says why; main then adds
// the usage text. A missing program is the one case with no line of its own.
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and moves i onto it, so the loop does not read it again as an
        // option or as the program. With nothing left i stays put, which is why the message below
        // can still print argv[i] as the option's name. A value that itself starts with two dashes
        // is accepted.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--stage" || arg == "--user-sgprs" || arg == "--ir-after" ||
                   arg == "--spirv" || arg == "--spirv-val") {
            const char* text = value();
            if (text == nullptr) {
                std::fprintf(stderr, "%s needs a value\n", argv[i]);
                return std::nullopt;
            }
            // arg still views the option's own text although i has moved on to the value, so these
            // comparisons stay correct.
            if (arg == "--stage") {
                options.stage = StageNamed(text);
                if (!options.stage) {
                    std::fprintf(stderr, "unknown stage %s\n", text);
                    return std::nullopt;
                }
            } else if (arg == "--user-sgprs") {
                options.user_sgprs = static_cast<u32>(std::strtoul(text, nullptr, 10));
                // main gives the program a block of 16 user data words; a larger count would reach
                // beyond it.
                if (options.user_sgprs > 16) {
                    std::fprintf(stderr, "at most 16 user data registers\n");
                    return std::nullopt;
                }
            } else if (arg == "--ir-after") {
                options.ir_after = text;
            } else if (arg == "--spirv") {
                options.spirv = text;
            } else {
                options.spirv_val = text;
            }
        } else if (arg.starts_with("--") || !options.program.empty()) {
            // Reached by an unknown option and also by a second program name, since one run
            // handles one program.
            std::fprintf(stderr, "unexpected argument %s\n", argv[i]);
            return std::nullopt;
        } else {
            options.program = argv[i];
        }
    }
    if (options.program.empty()) {
        return std::nullopt;
    }
    if (!options.stage) {
        const std::string name = std::filesystem::path(options.program).filename().string();
        // For fs_1a2b_0.bin the text before the first underscore is fs. Without an underscore find
        // gives npos and the whole name, extension included, is looked up, so fs.bin names no
        // stage.
        options.stage = StageNamed(std::string_view{name}.substr(0, name.find('_')));
        if (!options.stage) {
            std::fprintf(stderr, "the file name names no stage: give --stage\n");
            return std::nullopt;
        }
    }
    // The validator is given a path, not the words in memory, so the module has to be written
    // first.
    if (!options.spirv_val.empty() && options.spirv.empty()) {
        std::fprintf(stderr, "--spirv-val needs --spirv\n");
        return std::nullopt;
    }
    return options;
}

std::optional<std::vector<u32>> ReadWords(const std::string& path) {
    std::ifstream in{std::filesystem::path(Common::UTF8ToUTF16W(path)), std::ios::binary};
    if (!in) {
        return std::nullopt;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty file or a partial last word is refused: 12 bytes give 3 words, 10 bytes give
    // nothing.
    if (bytes.empty() || bytes.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

std::string OperandText(const Gcn::InstOperand& operand) {
    // The sign goes outside the bars, because the absolute value is taken before the negation:
    // code 3 with both modifiers ends up as -|field:3|.
    std::string text = fmt::format("{}:{}", Gcn::NameOf(operand.field), operand.code);
    if (operand.abs) {
        text = "|" + text + "|";
    }
    return operand.neg ? "-" + text : text;
}

// One line per instruction: byte offset, words, opcode, destinations, sources.
// Gives the decoded list, or nothing after printing why the code is no program.
std::optional<std::vector<Gcn::GcnInst>> Decode(std::span<const u32> code, bool print) {
    std::vector<Gcn::GcnInst> list;
    Gcn::GcnCodeSlice slice{code};
    Gcn::GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        // Taken before decoding, which moves the slice on. The pointer difference counts dwords,
        // so an instruction starting at dword 3 is shown at 000c.
        const u32 offset = static_cast<u32>(slice.position() - code.data()) * 4;
        std::string error;
        // Decoded in place. The reference holds only until the next emplace_back, which may move
        // the list's storage.
        Gcn::GcnInst& inst = list.emplace_back();
        if (!decoder.TryDecodeInstruction(slice, inst, error)) {
            std::fprintf(stderr, "%04x: %s\n", offset, error.c_str());
            return std::nullopt;
        }
        // Without printing the loop still decodes to the end: main needs the list for the runtime
        // record and the proof that all the code decodes.
        if (!print) {
            continue;
        }
        std::string words;
        // length is in bytes: an 8-byte instruction at offset 0x0c prints code[3] and code[4].
        for (u32 i = 0; i < inst.length / 4; ++i) {
            words += fmt::format("{:08x} ", code[offset / 4 + i]);
        }
        std::vector<std::string> operands;
        // The count is also capped by the array's size, so a count larger than the array cannot
        // read past it.
        for (u32 i = 0; i < inst.dst_count && i < inst.dst.size(); ++i) {
            operands.push_back(OperandText(inst.dst[i]));
        }
        for (u32 i = 0; i < inst.src_count && i < inst.src.size(); ++i) {
            operands.push_back(OperandText(inst.src[i]));
        }
        const std::string text = fmt::format("{} {}", inst.opcode, fmt::join(operands, ", "));
        std::printf("%04x: %-36s%s\n", offset, words.c_str(), text.c_str());
    }
    return list;
}

// The stage's record from the program's own instructions (see the file comment).
void FillRuntimeInfo(RuntimeInfo& runtime_info, std::span<const Gcn::GcnInst> list) {
    // Picks the union member to fill by stage, so the caller must have set stage first.
    switch (runtime_info.stage) {
    case HwStage::Fragment: {
        HwFragmentRuntimeInfo& fs = runtime_info.hw.fs_info;
        // PERSP_CENTER: I and J of the pixel centre in v0 and v1.
        fs.en_flags = fs.addr_flags = 1u << 1;
        for (const Gcn::GcnInst& inst : list) {
            if (inst.encoding == Gcn::InstEncoding::VINTRP) {
                // Attributes are numbered from 0, so the count is the highest one used plus 1: a
                // program reading only 0 and 3 gets 4 inputs, with 1 and 2 present but unread.
                fs.num_inputs = std::max<u32>(fs.num_inputs, inst.control.vintrp.attr + 1);
            } else if (inst.encoding == Gcn::InstEncoding::EXP && inst.control.exp.target < 8) {
                // Only targets 0 to 7 are colour targets; other exports leave the record alone.
                // Several exports to one target just store the same values again.
                ColorBufferExport& color = fs.color_buffers[inst.control.exp.target];
                color.data_format = 14;   // 32_32_32_32
                color.num_format = 7;     // float
                color.export_format = 9;  // ABGR_32
                color.swizzle = {4, 5, 6, 7};
            }
        }
        // Each input reads the parameter of the same index, as no vertex stage is there to give
        // another mapping.
        for (u32 i = 0; i < fs.num_inputs; ++i) {
            fs.inputs[i].param_index = static_cast<u8>(i);
        }
        fs.num_samples = 1;
        break;
    }
    case HwStage::Compute: {
        HwComputeRuntimeInfo& cs = runtime_info.hw.cs_info;
        cs.num_thread_x = 64;
        cs.num_thread_y = cs.num_thread_z = 1;
        cs.tgid_enable = {1, 1, 1};
        break;
    }
    // The other stages keep their part of the record as the caller zeroed it.
    default:
        break;
    }
}

// Runs the validator on the module with this program's streams; its exit
// status is the verdict. Under Wine a host (non-Windows) program starts
// without a process handle, so no status comes back: that is said, not guessed.
int RunValidator(const std::string& validator, const std::string& module) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring application = Common::UTF8ToUTF16W(validator);
    // A separate mutable string, because CreateProcessW may write into its command line buffer.
    // The quotes keep a path with spaces as one argument.
    std::wstring command = Common::UTF8ToUTF16W(
        fmt::format("\"{}\" --target-env vulkan1.3 \"{}\"", validator, module));
    PROCESS_INFORMATION process{};
    // The child inherits the output handles and writes to them directly; without the flush its
    // text could appear ahead of a listing still buffered here.
    std::fflush(stdout);
    // With the application name given, Windows does not search PATH: a bare file name is looked
    // for in the current directory.
    if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", validator.c_str(), GetLastError());
        return ExitUsage;
    }
    if (process.hProcess == nullptr) {
        std::fprintf(stderr, "%s gives no status here: run it on %s yourself\n", validator.c_str(),
                     module.c_str());
        return ExitNoVerdict;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so a status that cannot be fetched counts as a rejection and not as
    // valid.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    // Both handles belong to this process once the call succeeds.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const bool valid = status == 0;
    std::fprintf(stderr, "%s: %s\n", module.c_str(), valid ? "valid" : "INVALID");
    return valid ? ExitValid : ExitInvalid;
}

bool WriteWords(const std::string& path, std::span<const u32> words) {
    std::ofstream out{std::filesystem::path(Common::UTF8ToUTF16W(path)), std::ios::binary};
    // If the file did not open, the stream is already in a failed state, this write does nothing
    // and the result is false.
    out.write(reinterpret_cast<const char*>(words.data()),
              static_cast<std::streamsize>(words.size_bytes()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    const std::optional<std::vector<u32>> code = ReadWords(options->program);
    if (!code) {
        std::fprintf(stderr, "%s: not a program of whole dwords\n", options->program.c_str());
        return ExitUsage;
    }
    // The translation decodes again, and fatally: refuse bad code here first.
    const std::optional<std::vector<Gcn::GcnInst>> list = Decode(*code, options->list);
    if (!list) {
        return ExitUsage;
    }

    const HwStage stage = *options->stage;
    const SwStage logical = DefaultLogicalStage(stage);
    const std::vector<u32> user_data(16, 0);
    // The last argument is the address of the words in this process. code is never resized and
    // lives until main returns, so the address stays good throughout the translation.
    Info info{stage, logical, 0, user_data, reinterpret_cast<u64>(code->data())};
    info.flattened_ud_buf.assign(16, 0);
    // From zero bytes, as the pipeline cache makes it: the record has no
    // default constructor (its stage union holds a span).
    alignas(RuntimeInfo) unsigned char runtime_bytes[sizeof(RuntimeInfo)]{};
    RuntimeInfo& runtime_info = *std::launder(reinterpret_cast<RuntimeInfo*>(runtime_bytes));
    // Must come before FillRuntimeInfo, which switches on it.
    runtime_info.stage = stage;
    runtime_info.l_stage = logical;
    runtime_info.num_user_data = options->user_sgprs;
    FillRuntimeInfo(runtime_info, *list);
    const Profile profile{};

    PassHooks hooks;
    hooks.validate = true;
    std::vector<std::string> steps;
    bool printed = false;
    // Called during TranslateProgram. Each name is copied into steps so that an unknown --ir-after
    // can be answered with a list. A step that runs twice prints twice and is listed twice.
    hooks.after_step = [&](std::string_view step, IR::Program& program) {
        steps.emplace_back(step);
        if (step == options->ir_after) {
            std::printf("IR after %s:\n%s\n", std::string{step}.c_str(),
                        IR::DumpProgramText(program).c_str());
            printed = true;
        }
    };
    // Declared before the program built with them, so they are destroyed after it.
    Pools pools{1024, 16};
    const IR::Program program = TranslateProgram(*code, pools, info, runtime_info, profile, hooks);
    // Can be decided only now, when all the steps have run. A wrong name ends the run before any
    // module is written.
    if (!options->ir_after.empty() && !printed) {
        std::fprintf(stderr, "no step named \"%s\"; the steps were:\n", options->ir_after.c_str());
        for (const std::string& step : steps) {
            std::fprintf(stderr, "  %s\n", step.c_str());
        }
        return ExitUsage;
    }
    if (options->spirv.empty()) {
        return ExitValid;
    }
    Backend::Bindings bindings;
    const std::vector<u32> spirv =
        Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
    // The stream is closed when WriteWords returns, so the validator started below opens a
    // finished file.
    if (!WriteWords(options->spirv, spirv)) {
        std::fprintf(stderr, "cannot write %s\n", options->spirv.c_str());
        return ExitUsage;
    }
    if (options->spirv_val.empty()) {
        return ExitValid;
    }
    return RunValidator(options->spirv_val, options->spirv);
}
