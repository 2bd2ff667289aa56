/*
 * Builds small IR programs that read table dwords through pointers held in user data, turns them
 * into a generated x86-64 walker, and checks the flat buffer it fills against an evaluator's run
 * of the same IR. In the fixture tests, user data is set first, then Keep gathers the reads, then
 * FlattenAndCompare runs the pass and the comparison. After that a test can look at the walker's
 * bytes, run it again under changed page protection, or hand fake faults to its handler. The
 * walker region and the exception handler belong to the process and outlive a single test, so
 * region checks are made relative to the current end and not to fixed addresses.
 */
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "common/decoder/decoder.h"
#include "common/host_hooks.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "shader_recompiler/ir/flat_buffer_slot.h"
#include "shader_recompiler/ir/passes/flatten_extended_userdata_pass.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "tests/shader_recompiler/ir/passes/resource_pass_fixture.h"
#include "tests/shader_recompiler/support/ir_evaluator.h"

namespace Shader::Optimization::Test {
namespace {

using WalkerFn = void(__attribute__((sysv_abi)) *)(const u32*, u32*);

// The runtime's fault dispatch stands in here: access violations go to the
// walker handler first.
LONG CALLBACK TestFaultHandler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    // A vectored handler sees other exceptions too, such as C++ throws and breakpoints; those have
    // to pass on untouched.
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // For an access violation, element 0 tells the kind of access and element 1 holds the address
    // that could not be reached.
    void* fault_address = reinterpret_cast<void*>(record->ExceptionInformation[1]);
    // Continuing execution resumes from the context record as the walker handler left it. The
    // handler must therefore have moved Rip past the load, or the same load would fault again
    // without end.
    return SrtWalkerSignalHandler(pointers, fault_address) ? EXCEPTION_CONTINUE_EXECUTION
                                                           : EXCEPTION_CONTINUE_SEARCH;
}

class SrtWalkerTest : public ResourcePassFixture {
protected:
    SrtWalkerTest() {
        // GoogleTest constructs a new fixture for each test, so this call is repeated within one
        // process.
        InitSrtWalkerRegion();
        // The static local registers the handler once per process; a plain local would add another
        // entry to the handler list for each test. The first argument, 1, puts it at the front of
        // that list.
        static void* const handler = AddVectoredExceptionHandler(1, TestFaultHandler);
        (void)handler;
    }

    // Each read's value lands in scalar register `index` so that the
    // evaluator's run gives the CPU walk to compare against.
    void Keep(const IR::U32& read) {
        // The push comes before the register number is taken, so size() - 1 is this read's own
        // index: the first read goes to scalar register 0, the second to 1. FlattenAndCompare
        // relies on reads[i] and sgpr[i] being the same read.
        reads.push_back(read.Inst());
        ir.SetScalarReg(IR::ScalarReg(static_cast<u32>(reads.size() - 1)), read);
    }

    // Flattens, then checks every kept read against the evaluator.
    void FlattenAndCompare() {
        // The pass assigns each read its slot and leaves flattened_ud_buf filled, so it has to
        // come before the loop below. The evaluator dereferences the same host pointers, which
        // means the tables must still be alive and readable here.
        FlattenExtendedUserdataPass(program);
        IR::Test::Evaluator eval{1, 1};
        eval.user_data.assign(user_data.begin(), user_data.end());
        eval.Run(program.blocks);
        for (std::size_t i = 0; i < reads.size(); ++i) {
            // Slots 0 to 15 mirror the user data, so a flattened read has to land at 16 or above.
            // The two ASSERTs also guard the index used below; when one fails it leaves this
            // helper only, and the calling test goes on.
            const u16 slot = IR::GetFlatbufOffset(*reads[i]);
            ASSERT_GE(slot, 16u) << "read " << i << " not flattened";
            ASSERT_LT(slot, info.flattened_ud_buf.size());
            EXPECT_EQ(info.flattened_ud_buf[slot], eval.Lane(0).sgpr[i]) << "read " << i;
        }
    }

    std::vector<std::string> Listing() const {
        std::vector<std::string> lines;
        const auto* code = reinterpret_cast<const unsigned char*>(info.srt_info.walker_code);
        const auto& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
        // Instructions vary in length, so each decode starts where the last one ended and is
        // limited to the bytes that remain.
        for (u64 at = 0; at < info.srt_info.walker_code_size;) {
            ZydisDecodedInstruction inst;
            ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
            if (ZYAN_FAILED(decoder.decodeInstruction(inst, operands, code + at,
                                                      info.srt_info.walker_code_size - at))) {
                // Without a decoded length there is no next start, so the listing ends with a
                // marker that makes a comparison fail visibly.
                lines.push_back("<undecodable>");
                break;
            }
            lines.push_back(decoder.disassembleInst(inst, operands, 0));
            at += inst.length;
        }
        return lines;
    }

    // Returns a copy and not a view, so bytes taken earlier can be compared with the live code
    // later.
    std::vector<u8> WalkerBytes() const {
        const auto* code = reinterpret_cast<const u8*>(info.srt_info.walker_code);
        return {code, code + info.srt_info.walker_code_size};
    }

    // In the order of the Keep calls; the index doubles as the scalar register number.
    std::vector<IR::Inst*> reads;
};

TEST_F(SrtWalkerTest, FirstWalkerMatchesItsListing) {
    const std::array<u32, 8> table{10, 11, 12, 13, 14, 15, 16, 17};
    // The pointer takes user data dwords 2 and 3, which is why the walker loads it from byte 8.
    SetPointer(2, table.data());
    const IR::Value base = Pointer(2);
    Keep(ir.ReadConst(base, ir.Imm32(0u)));
    Keep(ir.ReadConst(base, ir.Imm32(5u)));
    FlattenAndCompare();

    // RDI holds the user data and RSI the flat buffer, the first two arguments of the System V
    // convention. The mask keeps the low 48 bits of the pointer. Dword offset 5 becomes byte 0x14,
    // and slots 16 and 17 become bytes 0x40 and 0x44.
    EXPECT_EQ(Listing(), (std::vector<std::string>{
                             "push rdi",
                             "mov rdi, [rdi+0x08]",
                             "mov r10, 0xFFFFFFFFFFFF",
                             "and rdi, r10",
                             "mov r10d, [rdi]",
                             "mov [rsi+0x40], r10d",
                             "mov r10d, [rdi+0x14]",
                             "mov [rsi+0x44], r10d",
                             "pop rdi",
                             "ret",
                         }));
    EXPECT_EQ(IR::GetFlatbufOffset(*reads[0]), 16u);
    EXPECT_EQ(IR::GetFlatbufOffset(*reads[1]), 17u);
    // 16 user data dwords plus one slot for each of the two reads.
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, 18u);
    EXPECT_EQ(info.flattened_ud_buf[16], 10u);
    EXPECT_EQ(info.flattened_ud_buf[17], 15u);
    // The user data itself is present at the front of the buffer, at its own indices.
    EXPECT_EQ(info.flattened_ud_buf[2], user_data[2]);
}

// Offsets computed on the host, each against the evaluator's walk of the
// same tables.
TEST_F(SrtWalkerTest, ComputedOffsetsMatchTheCpuWalk) {
    // Each entry differs from its neighbours, so a wrongly computed offset shows up as a wrong
    // value.
    std::array<u32, 64> table{};
    for (u32 i = 0; i < table.size(); ++i) {
        table[i] = 0x1000 + i;
    }
    table[0] = 3; // an index that other reads use
    std::array<u32, 16> nested{};
    for (u32 i = 0; i < nested.size(); ++i) {
        nested[i] = 0x2000 + i;
    }
    const u64 nested_address = reinterpret_cast<u64>(nested.data());
    table[40] = static_cast<u32>(nested_address);
    table[41] = static_cast<u32>(nested_address >> 32);
    SetPointer(0, table.data());
    // These inputs keep each computed index inside the 64 entries, since both the walker and the
    // evaluator really read there. For example 0x54 >> 2 is 21, ~5 & 0x1F is 26, and the largest,
    // table[0] + 30, is 33.
    user_data[3] = 5;
    user_data[4] = 2;
    user_data[5] = 0x54;
    user_data[6] = 3;

    const IR::Value base = Pointer(0);
    const auto ud = [&](u32 reg) { return ir.GetUserData(IR::ScalarReg(reg)); };
    const auto imm = [&](u32 value) { return ir.Imm32(value); };
    // The entries are functions so that the IR for an offset is emitted only when the loop below
    // calls it, directly ahead of the read that uses it. Between them they cover immediate and
    // register operands on either side, because the generator may choose different instructions
    // for each.
    const std::vector<std::function<IR::U32()>> offsets{
        [&] { return IR::U32{ir.IAdd(ud(3), imm(2))}; },
        [&] { return IR::U32{ir.IAdd(ud(3), ud(4))}; },
        [&] { return IR::U32{ir.ISub(ud(3), imm(1))}; },
        [&] { return IR::U32{ir.ISub(imm(9), ud(3))}; },
        [&] { return IR::U32{ir.ISub(ud(3), ud(4))}; },
        [&] { return IR::U32{ir.IMul(ud(3), imm(3))}; },
        [&] { return IR::U32{ir.IMul(ud(3), ud(4))}; },
        [&] { return IR::U32{ir.ShiftLeftLogical(imm(4), ud(4))}; },
        [&] { return IR::U32{ir.ShiftLeftLogical(ud(3), imm(1))}; },
        [&] { return IR::U32{ir.ShiftLeftLogical(ud(3), ud(4))}; },
        [&] { return IR::U32{ir.ShiftRightLogical(ud(5), imm(2))}; },
        [&] { return IR::U32{ir.ShiftRightLogical(ud(5), ud(4))}; },
        [&] { return ir.BitwiseAnd(ud(5), imm(0xF)); },
        [&] { return ir.BitwiseOr(ud(4), imm(0x8)); },
        [&] { return ir.BitwiseXor(ud(3), ud(4)); },
        [&] { return ir.BitwiseAnd(ir.BitwiseNot(ud(3)), imm(0x1F)); },
        [&] { return ir.UMin(ud(3), imm(4)); },
        [&] { return ir.UMax(ud(3), ud(6)); },
        [&] { return IR::U32{ir.IAdd(ir.UMin(ud(3), ud(4)), imm(20))}; },
        [&] { return ir.BitFieldExtract(ud(5), imm(4), imm(4), false); },
        [&] { return ir.BitFieldExtract(ud(5), imm(4), imm(32), false); },
        [&] { return ir.BitFieldExtract(ud(5), ud(4), imm(3), false); },
        [&] { return ir.BitFieldExtract(ud(5), imm(2), ud(6), false); },
        [&] { return ir.BitFieldExtract(ud(5), ud(4), ud(6), false); },
        [&] { return ir.BitFieldExtract(imm(0xF0), ud(6), imm(4), false); },
        // An offset read from the table itself.
        [&] { return IR::U32{ir.IAdd(ir.ReadConst(base, imm(0u)), imm(30))}; },
    };
    for (const auto& offset : offsets) {
        Keep(ir.ReadConst(base, offset()));
    }
    // A nested table: its pointer's low dword is read at 40, the high at 41.
    const IR::Value nested_base =
        ir.CompositeConstruct(ir.ReadConst(base, imm(40u)), ir.ReadConst(base, imm(41u)));
    // Reads nested[3], 0x2003; the next read computes 2 + 7 and so expects nested[9], 0x2009.
    // Neither half of the pointer is kept as a read of its own.
    Keep(ir.ReadConst(nested_base, imm(3u)));
    Keep(ir.ReadConst(nested_base, IR::U32{ir.IAdd(ud(4), imm(7))}));
    FlattenAndCompare();
    EXPECT_EQ(info.srt_info.flattened_bufsize_dw, info.flattened_ud_buf.size());
    // Every form the generator emits passes the check of stored walkers.
    EXPECT_TRUE(IsSrtWalkerCode(WalkerBytes().data(), WalkerBytes().size(),
                                info.srt_info.flattened_bufsize_dw));
}

// Walker code is never changed: a table that cannot be read gives zeros now
// and real values once it is readable.
TEST_F(SrtWalkerTest, UnreadableTablesReadAsZeroUntilReadable) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // Protection is set by whole pages, so the table gets a page of its own; changing it then
    // affects no other data.
    auto* page = static_cast<u32*>(
        VirtualAlloc(nullptr, system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    std::array<u32, 4> root{};
    const u64 page_address = reinterpret_cast<u64>(page);
    // The pointer is split into dwords, low half first, as the nested read joins it again below.
    root[0] = static_cast<u32>(page_address);
    root[1] = static_cast<u32>(page_address >> 32);
    root[2] = 77;
    for (u32 i = 0; i < 8; ++i) {
        page[i] = 0x500 + i;
    }
    SetPointer(0, page);
    SetPointer(2, root.data());

    // One read straight from the page, and a read through a pointer that
    // lies in a readable table but points at the page.
    Keep(ir.ReadConst(Pointer(0), ir.Imm32(4u)));
    const IR::Value root_base = Pointer(2);
    Keep(ir.ReadConst(root_base, ir.Imm32(2u)));
    const IR::Value nested =
        ir.CompositeConstruct(ir.ReadConst(root_base, ir.Imm32(0u)),
                              ir.ReadConst(root_base, ir.Imm32(1u)));
    Keep(ir.ReadConst(nested, ir.Imm32(6u)));
    // Has to run while the page is readable: the evaluator loads from it as well, and a fault
    // there lies outside the walkers, so the handler would decline it.
    FlattenAndCompare();
    // Kept to show that handling the faults leaves the code bytes as they were.
    const std::vector<u8> code = WalkerBytes();
    const u16 direct = IR::GetFlatbufOffset(*reads[0]);
    const u16 plain = IR::GetFlatbufOffset(*reads[1]);
    const u16 through = IR::GetFlatbufOffset(*reads[2]);

    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(page, system.dwPageSize, PAGE_NOACCESS, &previous));
    // Runs the same walker again. Each load from the page faults, the handler clears the
    // destination register and steps over the load, and the store that follows writes the zero
    // into the slot.
    info.RefreshFlatBuf();
    EXPECT_EQ(info.flattened_ud_buf[direct], 0u);
    EXPECT_EQ(info.flattened_ud_buf[plain], 77u) << "a readable table is still read";
    // The pointer was still loaded from root; only the last step, into the page, faulted.
    EXPECT_EQ(info.flattened_ud_buf[through], 0u);
    EXPECT_EQ(WalkerBytes(), code) << "the walker was changed";

    // The old protection is not needed, but VirtualProtect fails when its last argument is null.
    ASSERT_TRUE(VirtualProtect(page, system.dwPageSize, PAGE_READWRITE, &previous));
    info.RefreshFlatBuf();
    // 0x500 + 4 and, below, 0x500 + 6: the skipped loads work again with no new flattening.
    EXPECT_EQ(info.flattened_ud_buf[direct], 0x504u);
    EXPECT_EQ(info.flattened_ud_buf[plain], 77u);
    EXPECT_EQ(info.flattened_ud_buf[through], 0x506u);
    // With MEM_RELEASE the size has to be 0; the whole allocation is freed.
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST_F(SrtWalkerTest, FaultsOutsideTheWalkersAreDeclined) {
    const std::array<u32, 2> table{1, 2};
    SetPointer(0, table.data());
    Keep(ir.ReadConst(Pointer(0), ir.Imm32(1u)));
    FlattenAndCompare();

    // No real fault is raised here. The handler is called directly with a made-up context, so its
    // edits to the registers can be inspected.
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record, &context};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    const auto* end = SrtWalkerRegionEnd();
    // Addresses that belong to no walker: null, ordinary code of the test program, the byte just
    // before the region, and the end itself, which is the first byte after the last registered
    // walker.
    for (const u64 rip : {u64{0}, reinterpret_cast<u64>(&TestFaultHandler),
                          reinterpret_cast<u64>(SrtWalkerRegionBegin()) - 1,
                          reinterpret_cast<u64>(end)}) {
        context.Rip = rip;
        // A nonzero marker: a declined fault must leave both Rip and the register alone, as other
        // handlers will see the same context.
        context.R10 = 0x55;
        EXPECT_FALSE(SrtWalkerSignalHandler(&pointers, nullptr)) << std::hex << rip;
        EXPECT_EQ(context.Rip, rip);
        EXPECT_EQ(context.R10, 0x55u);
    }
    // The walker's last load: skipped with its destination cleared.
    const auto* code = reinterpret_cast<const unsigned char*>(info.srt_info.walker_code);
    // push rdi (1), mov rdi, [rdi] (3), mov r10 (10), and rdi, r10 (3): the
    // load of offset 1 follows.
    const unsigned char* load = code + 17;
    context.Rip = reinterpret_cast<u64>(load);
    context.R10 = 0x55;
    EXPECT_TRUE(SrtWalkerSignalHandler(&pointers, nullptr));
    EXPECT_EQ(context.R10, 0u);
    // This load has a displacement byte for offset 4, which makes it 4 bytes long.
    EXPECT_EQ(context.Rip, reinterpret_cast<u64>(load + 4));
    // The pointer load clears RDI.
    context.Rip = reinterpret_cast<u64>(code + 1);
    context.Rdi = 0x1234;
    EXPECT_TRUE(SrtWalkerSignalHandler(&pointers, nullptr));
    // A pointer that could not be read becomes null, so the table load after it uses an address
    // near zero, faults in turn and also gives zero.
    EXPECT_EQ(context.Rdi, 0u);
    EXPECT_EQ(context.Rip, reinterpret_cast<u64>(code + 4));
}

TEST_F(SrtWalkerTest, StoredWalkersAreCheckedBeforeRegistration) {
    const std::array<u32, 8> table{10, 11, 12, 13, 14, 15, 16, 17};
    SetPointer(2, table.data());
    const IR::Value base = Pointer(2);
    // Value, position and width all come from user data, so this walker holds more than plain
    // loads and stores.
    Keep(ir.ReadConst(base, IR::U32{ir.BitFieldExtract(ir.GetUserData(IR::ScalarReg(5)),
                                                       ir.GetUserData(IR::ScalarReg(6)),
                                                       ir.GetUserData(IR::ScalarReg(7)),
                                                       false)}));
    Keep(ir.ReadConst(base, ir.UMin(ir.GetUserData(IR::ScalarReg(5)), ir.Imm32(6u))));
    FlattenAndCompare();
    // Registration is given this separate copy of the bytes, as it would be for a walker read back
    // from storage.
    const std::vector<u8> code = WalkerBytes();
    const u32 flat = info.srt_info.flattened_bufsize_dw;

    const unsigned char* end = SrtWalkerRegionEnd();
    const unsigned char* copy = RegisterWalkerCode(code.data(), code.size(), flat);
    // A new walker is placed exactly at the old end, and the end moves by its size with no
    // padding.
    EXPECT_EQ(copy, end);
    EXPECT_EQ(SrtWalkerRegionEnd(), end + code.size());
    EXPECT_EQ(std::memcmp(copy, code.data(), code.size()), 0);
    // The copy fills the same slots.
    std::vector<u32> flat_buffer(flat);
    // The walker stores only into the slots of its reads, from 16 up. The user data has to be put
    // in front by hand for the whole buffers to compare equal.
    std::copy(user_data.begin(), user_data.end(), flat_buffer.begin());
    // The cast carries the sysv_abi attribute. Under the Windows convention the arguments would
    // arrive in RCX and RDX, while the walker expects RDI and RSI.
    reinterpret_cast<WalkerFn>(copy)(user_data.data(), flat_buffer.data());
    EXPECT_EQ(flat_buffer, info.flattened_ud_buf);

    // Too small a flat buffer for its stores.
    EXPECT_EQ(RegisterWalkerCode(code.data(), code.size(), flat - 1), nullptr);

    const std::vector<u8> body(code.begin(), code.end() - 1); // without the ret
    // Puts a tail after an otherwise accepted body, so a refusal can only be due to the tail.
    const auto with = [&](std::vector<u8> tail) {
        std::vector<u8> bytes = body;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // The byte offset of the first dword after the buffer, split into low and high byte for a
    // little-endian displacement. If flat were 18, the offset would be 72, giving 0x48 and 0. Two
    // bytes are enough while the buffer stays under 64 KiB.
    const u8 past_lo = static_cast<u8>(flat * 4);
    const u8 past_hi = static_cast<u8>((flat * 4) >> 8);
    // Each entry pairs a label, printed on failure, with code that registration must refuse.
    const std::vector<std::pair<const char*, std::vector<u8>>> foreign{
        {"call", with({0xE8, 0, 0, 0, 0, 0xC3})},
        {"jump", with({0xEB, 0x00, 0xC3})},
        {"store past the flat buffer", with({0x44, 0x89, 0x96, past_lo, past_hi, 0, 0, 0xC3})},
        {"store into the user data", with({0x44, 0x89, 0x56, 0x08, 0xC3})},
        {"store through rdi", with({0x44, 0x89, 0x17, 0xC3})},
        {"write rsi", with({0x48, 0x31, 0xF6, 0xC3})},
        {"write rax", with({0x48, 0x31, 0xC0, 0xC3})},
        {"copy rsi", with({0x48, 0x89, 0xF7, 0xC3})},
        {"copy rsp", with({0x48, 0x89, 0xE1, 0xC3})},
        {"unbalanced push", with({0x57, 0xC3})},
        {"pop below entry", {0x5F, 0xC3}},
        {"sub rsp", with({0x48, 0x83, 0xEC, 0x08, 0xC3})},
        {"lock prefix", with({0xF0, 0x44, 0x01, 0x16, 0xC3})},
        {"gs load", with({0x65, 0x44, 0x8B, 0x17, 0xC3})},
        {"no ret", body},
        {"ret in the middle", with({0xC3, 0x90})},
        {"ret with immediate", with({0xC2, 0x08, 0x00})},
        // The fault handler asserts on a far return and can skip a faulting
        // table load into R10D or RDI only.
        {"far ret", with({0xCB})},
        {"table load into edx", with({0x8B, 0x17, 0xC3})},
        {"table load into ecx", with({0x8B, 0x4F, 0x04, 0xC3})},
        {"table load into r10", with({0x4C, 0x8B, 0x17, 0xC3})},
        {"table add into r10d", with({0x44, 0x03, 0x17, 0xC3})},
        {"table compare", with({0x44, 0x3B, 0x17, 0xC3})},
        {"empty", {}},
    };
    for (const auto& [what, bytes] : foreign) {
        // Taken anew for each entry: a refused walker must return null and also use up no space in
        // the region.
        const unsigned char* before = SrtWalkerRegionEnd();
        EXPECT_EQ(RegisterWalkerCode(bytes.data(), bytes.size(), flat), nullptr) << what;
        EXPECT_EQ(SrtWalkerRegionEnd(), before) << what;
    }
}

// The callback returns a pointer into this string, so it has to outlive the call. At namespace
// scope, a lambda without captures can reach it.
std::string g_data_dir;

TEST_F(SrtWalkerTest, DumpListsOneInstructionPerLine) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("srt_dump_test_" + std::to_string(std::rand()));
    // An unseeded std::rand repeats its sequence from run to run, so a directory left by an
    // earlier run can have the same name.
    std::filesystem::remove_all(root);
    g_data_dir = Common::FS::PathToUTF8String(root);
    // Has to be set before the dump, which writes below this directory.
    Common::Host::data_dir_callback = [] { return g_data_dir.c_str(); };

    const std::array<u32, 8> table{};
    SetPointer(2, table.data());
    Keep(ir.ReadConst(Pointer(2), ir.Imm32(5u)));
    FlattenAndCompare();
    DumpSrtProgram(info, reinterpret_cast<const unsigned char*>(info.srt_info.walker_code),
                   info.srt_info.walker_code_size);

    std::ifstream in{root / "shader" / "dumps" / "vs_0x0000000000001234.srtprogram.txt"};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Comparing whole vectors also rules out headers, blank lines and instructions split over two
    // lines.
    EXPECT_EQ(lines, Listing());
    // Stops here on an empty file, since back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ret");
    // Later tests must not be sent to the directory that is removed below.
    Common::Host::data_dir_callback = nullptr;
    // Windows does not delete a file that this stream still holds open, so the stream is closed
    // first.
    in.close();
    std::filesystem::remove_all(root);
}

// A plain TEST, so the fixture's constructor does not set up the region first. The death test's
// body runs in a child process, which keeps the small region and the abort away from other tests.
// A lone ret is the smallest walker, and 8192 of them need twice the 4096 bytes asked for, so the
// region must run out inside the loop. Running out ends the process with a message, unlike refused
// code, which gives null.
TEST(SrtWalkerRegion, AFullRegionIsFatal) {
    EXPECT_DEATH(
        {
            InitSrtWalkerRegion(4096);
            const unsigned char ret = 0xC3;
            for (int i = 0; i < 8192; ++i) {
                (void)RegisterWalkerCode(&ret, 1, 16);
            }
        },
        "SRT walker region full");
}

} // namespace
} // namespace Shader::Optimization::Test
