// The graphics ring's interpreter: a coroutine task over one draw command
// buffer and its constant buffer.

#include <algorithm>
#include <array>
#include <coroutine>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/assert.h"
#include "common/log.h"
#include "common/singleton.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_dump.h"
#include "video_core/amdgpu/pm4_packets.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

namespace {

// Guest threads may write the words a wait polls at any time.
u32 ReadGuestWord(const u32* word) {
    return *static_cast<const volatile u32*>(word);
}

void SignalIrq(Platform::InterruptId irq) {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(irq);
}

// The packet loop leaves whatever builds a log line to calls like these: with
// this toolchain's setjmp-based exceptions, one temporary with a destructor in
// the loop's frame registers the frame on entry and keeps every local in
// memory instead of registers.
[[noreturn, gnu::noinline, gnu::cold]] void FailOnPacketType(Pm4Ring& ring,
                                                              Pm4Ring::Position held,
                                                              const u32* packet) {
    const u32 header = *packet;
    ring.SetPosition(held);
    if (PacketType(header) == 0) {
        ring.Dump("PM4 type 0 packet", packet);
        UNREACHABLE_MSG("Unimplemented PM4 type 0, base reg: {}, size: {}", header & 0xffff,
                        Type3Count(header) + 1);
    }
    ring.Dump("Wrong PM4 type", packet);
    UNREACHABLE_MSG("Wrong PM4 type {}", PacketType(header));
}

[[noreturn, gnu::noinline, gnu::cold]] void FailOnOpcode(Pm4Ring& ring, Pm4Ring::Position held,
                                                          const u32* packet) {
    const u32 header = *packet;
    ring.SetPosition(held);
    ring.Dump("Unknown PM4 type 3 opcode", packet);
    UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}", Type3Opcode(header),
                    Type3BodyDwords(header));
}

[[noreturn, gnu::noinline, gnu::cold]] void FailOnComputeBlockWrite() {
    ASSERT_MSG(false, "SET_SH_REG runs past the compute program's registers");
}

// The extent word behind a set-up hint NOP at `at`, which must be there.
[[gnu::noinline]] u32 ReadExtentHint(std::span<const u32> span, size_t at, const char* message) {
    if (at + 1 >= span.size() || span[at] != Pm4::ExtentHintHeader) {
        ASSERT_MSG(false, "{}", message);
    }
    return span[at + 1];
}

constexpr const char* CbHintMissing = "NOP hint is missing in CB setup sequence";

// The extent hint behind a SET_CONTEXT_REG packet, whole at the start of
// `span`, that starts at a colour buffer's registers or at DB_Z_INFO: the
// extent, or 0 where the set-up sequence carries none.
[[gnu::noinline]] void RecordExtentHint(std::array<u32, NumColorBuffers + 1>& extents,
                                        std::span<const u32> span) {
    const u32 count = Type3Count(span[0]);
    const u32 reg = Reg::ContextBase + (span[1] & 0xffff);
    const size_t hint_at = 2 + size_t{count};
    if (reg - Reg::CbColor0Base < Reg::CbColorStride * NumColorBuffers) {
        const u32 target = (reg - Reg::CbColor0Base) / Reg::CbColorStride;
        const u32 field = (reg - Reg::CbColor0Base) % Reg::CbColorStride;
        if (field == 0) {
            extents[target] = (count == 11 || count == 13 || count == 14)
                                  ? ReadExtentHint(span, hint_at, CbHintMissing)
                                  : 0;
        } else if (field == Reg::CbColorCmask && count == 4) {
            extents[target] = ReadExtentHint(span, hint_at, CbHintMissing);
        }
    } else {
        extents[NumColorBuffers] =
            count == 8 ? ReadExtentHint(span, 2 + 20, "NOP hint is missing in DB setup sequence")
                       : 0;
    }
}

// Packets the graphics loop runs between two checks for host commands.
constexpr u64 CommandCheckPackets = 64;

void EndOfPipeFence(std::span<const u32> body) {
    const u32 control = body[2];
    const u64 address = (u64{control & 0xffff} << 32) | body[1];
    const u32 int_sel = (control >> 24) & 3;
    const u32 data_sel = control >> 29;
    if (data_sel != 0 && !WriteFenceData(address, data_sel, &body[3])) {
        UNREACHABLE();
    }
    switch (int_sel) {
    case 0:
        break;
    case 1:
        ASSERT(data_sel == 0);
        SignalIrq(Platform::InterruptId::GfxEop);
        break;
    case 2:
        SignalIrq(Platform::InterruptId::GfxEop);
        break;
    default:
        UNREACHABLE();
    }
}

void EndOfShaderFence(std::span<const u32> body, VideoCore::RasterizerInterface* rasterizer) {
    const u32 control = body[2];
    const u64 address = (u64{control & 0xffff} << 32) | body[1];
    const u32 command = control >> 29;
    if (command == 2) {
        WriteGuest(address, &body[3], 4);
    } else if (command == 1) {
        const u32 gds_index = body[3] & 0xffff;
        ASSERT((body[3] >> 16) == 1);
        if (rasterizer) {
            rasterizer->Finish();
            const u32 value = rasterizer->ReadDataFromGds(gds_index);
            WriteGuest(address, &value, 4);
        }
    } else {
        UNREACHABLE_MSG("Unknown command {}", command);
    }
}

// The packets the graphics loop runs itself, by opcode; the others go to a
// call. The loop jumps to each one's handler through a table of their
// addresses by opcode, built from this one.
enum class LoopPacket : u8 {
    Other,
    Ignored, // nothing to do
    Nop,
    MayWait, // the task runs it
    OneRegister, // its body word goes to OneRegisterOf[opcode]
    IndexBase,
    DrawIndex2,
    DrawIndexAuto,
    DrawIndexOffset2,
    SetConfigReg,
    SetContextReg,
    SetShReg,
    SetUconfigReg,
};
constexpr std::array<LoopPacket, 256> LoopPackets = [] {
    std::array<LoopPacket, 256> table{};
    const auto set = [&table](std::initializer_list<u32> opcodes, LoopPacket packet) {
        for (const u32 opcode : opcodes) {
            table[opcode] = packet;
        }
    };
    set({Pm4::ContextControl, Pm4::PfpSyncMe, Pm4::AcquireMem}, LoopPacket::Ignored);
    set({Pm4::Nop}, LoopPacket::Nop);
    set({Pm4::MemSemaphore, Pm4::WaitRegMem, Pm4::IndirectBuffer, Pm4::Rewind},
        LoopPacket::MayWait);
    set({Pm4::IndexBufferSize, Pm4::IndexType, Pm4::NumInstances}, LoopPacket::OneRegister);
    set({Pm4::IndexBase}, LoopPacket::IndexBase);
    set({Pm4::DrawIndex2}, LoopPacket::DrawIndex2);
    set({Pm4::DrawIndexAuto}, LoopPacket::DrawIndexAuto);
    set({Pm4::DrawIndexOffset2}, LoopPacket::DrawIndexOffset2);
    set({Pm4::SetConfigReg}, LoopPacket::SetConfigReg);
    set({Pm4::SetContextReg}, LoopPacket::SetContextReg);
    set({Pm4::SetShReg}, LoopPacket::SetShReg);
    set({Pm4::SetUconfigReg}, LoopPacket::SetUconfigReg);
    return table;
}();

// The register each OneRegister packet writes: one layout, one handler.
constexpr std::array<u16, 256> OneRegisterOf = [] {
    std::array<u16, 256> table{};
    table[Pm4::IndexBufferSize] = Reg::VgtNumIndices;
    table[Pm4::IndexType] = Reg::VgtDmaIndexType;
    table[Pm4::NumInstances] = Reg::VgtNumInstances;
    return table;
}();
static_assert(Pm4::MinBodyDwords[Pm4::IndexBufferSize] == Pm4::MinBodyDwords[Pm4::IndexType] &&
              Pm4::MinBodyDwords[Pm4::NumInstances] == Pm4::MinBodyDwords[Pm4::IndexType]);

// The top half of a type-3 header ([15:14] type, [13:0] count) whose packet
// is `dwords` long, header and body.
constexpr u16 Type3TopHalf(size_t dwords) {
    return static_cast<u16>(0xC000 + dwords - 2);
}

// A packet and what its usual-size test reads: its header's top half and the
// buffer's end.
struct PacketAt {
    const u32* packet;
    u16 top;
    uintptr_t end_address;
};

// Runs `run` on the body of the packet `at` and returns where the loop goes
// on. For the usual sizes of the opcode (one, or for SET_*_REG two: one and
// two registers) one comparison of the top half proves the type, the size,
// that the count is not 0x3fff and that the body holds the layout; one more
// tests the end, and the next packet is the address plus a constant, so that
// the next header's load waits only on the predicted tests; the empty asm
// keeps the sum out of the tests, where it would stay in a register across
// the handler's calls. Anything else goes to `any_size`, the loop's decode of
// every header. Each test carries its own expectation: with [[likely]] on the
// pair, the usual size's code was laid out of line, behind one more taken
// jump a packet, and the loop is bound by its taken jumps as much as by its
// instructions.
template <u32 Opcode, size_t Usual, size_t SecondUsual = Usual, typename AnySize, typename Run>
[[gnu::always_inline]] inline const u32* RunPacket(PacketAt at, AnySize&& any_size, Run&& run) {
    static_assert(std::min(Usual, SecondUsual) > Pm4::MinBodyDwords[Opcode]);
    const uintptr_t address = reinterpret_cast<uintptr_t>(at.packet);
    if (__builtin_expect(at.top == Type3TopHalf(Usual), 1) &&
        __builtin_expect(address + Usual * sizeof(u32) <= at.end_address, 1)) {
        run(std::span<const u32>{at.packet + 1, Usual - 1});
        asm("" : "+r"(at.packet));
        return at.packet + Usual;
    }
    if constexpr (SecondUsual != Usual) {
        if (__builtin_expect(at.top == Type3TopHalf(SecondUsual), 1) &&
            __builtin_expect(address + SecondUsual * sizeof(u32) <= at.end_address, 1)) {
            run(std::span<const u32>{at.packet + 1, SecondUsual - 1});
            asm("" : "+r"(at.packet));
            return at.packet + SecondUsual;
        }
    }
    return any_size(run);
}

// The handlers RunPacket runs: inline, or their captures would keep the loop's
// locals in memory. A body word used after a store to the register file is
// read into a local first: the store may alias the body, and the word would
// be loaded again.
#define PACKET_BODY() [&](std::span<const u32> body) __attribute__((always_inline))

// Runs a draw or dispatch inside a host label naming its packet.
template <typename Op>
[[gnu::always_inline]] inline void RunMarked(Liverpool& cp, const Op& op,
                                             fmt::format_string<uintptr_t> label,
                                             const u32* packet) {
    VideoCore::ScopeMarker(*cp.rasterizer, cp.host_markers, op, label,
                           reinterpret_cast<uintptr_t>(packet));
}

} // namespace

void Liverpool::EventWrite(std::span<const u32> body) {
    const u32 event_type = body[0] & 0x3f;
    const u32 event_index = (body[0] >> 8) & 0xf;
    LOG_DEBUG(Render, "Encountered EventWrite: event_type = {}, event_index = {}", event_type,
              event_index);
    if (event_type == 31) {
        regs[Reg::CpStrmoutCntl] |= 1;
    } else if (event_type == 57 && event_index == 1) {
        ASSERT(event_index >= 1 && event_index <= 3);
        // The dump's address follows the event word.
        if (body.size() < 3) [[unlikely]] {
            LogShortPacket(Pm4::EventWrite, static_cast<u32>(body.size()), 3);
            return;
        }
        const u64 address = (u64{body[2]} << 32) | body[1];
        const u64 result = occlusion_counter | 0x8000000000000000ull;
        for (u32 slot = 0; slot < occlusion_slot_count; ++slot) {
            StoreGuest(address + u64{slot} * 16, &result, sizeof(result));
        }
        occlusion_counter += 0x2ffffff;
    }
}

void Liverpool::SetShRegister(ComputeProgram& compute_state, std::span<const u32> body,
                              u32 header) {
    const u32 offset = body[0] & 0xffff;
    const auto data = body.subspan(1);
    // 0x250 is the first register after the block and goes to the file.
    if (offset >= 0x200 && offset < 0x200 + ComputeProgram::NumWords) {
        const u32 at = offset - 0x200;
        if (data.size() > ComputeProgram::NumWords - at) [[unlikely]] {
            FailOnComputeBlockWrite();
        }
        std::ranges::copy(data, compute_state.words.begin() + at);
        return;
    }
    WriteRegisters(regs, Reg::ShBase, offset, data, header);
}

bool Liverpool::WaitOnCeCounter(Task& ce_task, u32 offset) {
    while (cblock.de_count >= cblock.ce_count) {
        if (!ce_task.handle) {
            return true;
        }
        if (ce_task.handle.done()) {
            if (!std::exchange(counter_waits_logged.finished_ce, true)) {
                LOG_WARNING(Render,
                            "WAIT_ON_CE_COUNTER at dword {}: the constant engine has finished at "
                            "count {}, the drawing engine's is {}; the wait ends",
                            offset, cblock.ce_count, cblock.de_count);
            }
            return true;
        }
        ce_task.handle.resume();
        // The constant engine suspends only on the drawing engine's count,
        // which cannot change while this engine waits.
        if (!ce_task.handle.done() && cblock.de_count >= cblock.ce_count) {
            if (!std::exchange(counter_waits_logged.each_other, true)) {
                LOG_ERROR(Lib_GnmDriver,
                          "WAIT_ON_CE_COUNTER at dword {} can never end: the drawing engine's "
                          "count is {}, the constant engine's {}, and the constant engine waits "
                          "on the drawing engine; the submission ends",
                          offset, cblock.de_count, cblock.ce_count);
            }
            ce_task.handle.destroy();
            ce_task.handle = {};
            return false;
        }
    }
    return true;
}

Liverpool::GraphicsStop Liverpool::RunGraphicsPackets(std::span<const u32>& packets,
                                                       Pm4Ring& ring, Task& ce_task) {
    ComputeProgram& compute_state = mapped_queues[GfxQueueId].compute_state;
    if (packets.empty()) {
        return GraphicsStop::End;
    }
    // Locals, so that they stay in registers. A packet's end is tested
    // against the buffer's as addresses: one sum and one comparison a packet,
    // and nothing to keep up to date.
    const u32* const end = packets.data() + packets.size();
    const uintptr_t end_address = reinterpret_cast<uintptr_t>(end);
    const u32* packet = packets.data();
    Pm4Ring::Position position = ring.GetPosition();
    // The handlers' addresses, in LoopPacket's order, and by opcode: one load
    // and one jump a packet, where a switch over LoopPacket loads its value,
    // then a relative target and adds the table's address. The generic path
    // tells the first four apart.
    static const void* const by_loop_packet[] = {
        &&other, &&other, &&other, &&other, &&one_register, &&index_base, &&draw_index_2,
        &&draw_index_auto, &&draw_index_offset_2, &&set_config_reg, &&set_context_reg,
        &&set_sh_reg, &&set_uconfig_reg};
    static_assert(std::size(by_loop_packet) ==
                  static_cast<size_t>(LoopPacket::SetUconfigReg) + 1);
#define TARGET_1(opcode) by_loop_packet[static_cast<size_t>(LoopPackets[opcode])]
#define TARGET_4(opcode)                                                                          \
    TARGET_1(opcode), TARGET_1(opcode + 1), TARGET_1(opcode + 2), TARGET_1(opcode + 3)
#define TARGET_16(opcode)                                                                         \
    TARGET_4(opcode), TARGET_4(opcode + 4), TARGET_4(opcode + 8), TARGET_4(opcode + 12)
#define TARGET_64(opcode)                                                                         \
    TARGET_16(opcode), TARGET_16(opcode + 16), TARGET_16(opcode + 32), TARGET_16(opcode + 48)
    static const void* const by_opcode[256] = {TARGET_64(0), TARGET_64(64), TARGET_64(128),
                                               TARGET_64(192)};
#undef TARGET_64
#undef TARGET_16
#undef TARGET_4
#undef TARGET_1
    while (packet != end) {
        // Once per batch of packets: a host command then waits at most a few
        // hundred nanoseconds more, and the loop saves a load per packet.
        if (position.count % CommandCheckPackets == 0) {
            ProcessCommands();
        }
        const u32 header = *packet;
        ring.Record(position, header, packet);
        u16 top;
        std::memcpy(&top, reinterpret_cast<const u8*>(packet) + 2, sizeof(top));
        // Every header but the usual sizes of the packets below: the dwords of
        // its packet, or 0 where the loop goes on at `skip_to` instead, past
        // a filler or at the end after a packet that runs past it (logged).
        // For type 3, the top half less 0xBFFE is count + 2, header and body:
        // one test then finds the other types and count 0x3fff, which has no
        // body.
        const auto decode = [&](const u32*& skip_to) __attribute__((always_inline)) -> size_t {
            size_t dwords = size_t{top} - 0xBFFE;
            if (dwords - 2 >= 0x3fff) [[unlikely]] {
                if (PacketType(header) == 2) {
                    skip_to = packet + 1;
                    return 0;
                }
                if (PacketType(header) != 3) {
                    FailOnPacketType(ring, position, packet);
                }
                dwords = 1;
            }
            if (reinterpret_cast<uintptr_t>(packet) + dwords * sizeof(u32) > end_address)
                [[unlikely]] {
                PacketPastTheEnd({packet, end}, dwords); // logs
                skip_to = end;
                return 0;
            }
            return dwords;
        };
        // The packets below at any size: a short one is logged and skipped.
        const auto any_size = [&](auto&& run) __attribute__((always_inline)) -> const u32* {
            const u32* skip_to = nullptr;
            const size_t dwords = decode(skip_to);
            if (dwords == 0) {
                return skip_to;
            }
            const u32 body_dwords = static_cast<u32>(dwords - 1);
            if (!IsShortPacket(header, body_dwords)) {
                run(std::span<const u32>{packet + 1, body_dwords});
            }
            return packet + dwords;
        };
        // The packets that come by the thousand a frame run here, the others
        // through a call, out of line. The opcode ([15:8]) is read as a byte
        // of its own, before anything else of the header is tested: their
        // usual sizes then need one test of the top half.
        const PacketAt at{packet, top, end_address};
        goto* by_opcode[reinterpret_cast<const u8*>(packet)[1]];
    one_register:
        packet = RunPacket<Pm4::IndexType, 2>(at, any_size, PACKET_BODY() {
            regs[OneRegisterOf[Type3Opcode(header)]] = body[0];
        });
        continue;
    index_base:
        packet = RunPacket<Pm4::IndexBase, 3>(at, any_size, PACKET_BODY() {
            regs[Reg::VgtDmaBase] = body[0];
            regs[Reg::VgtDmaBaseHi] = (regs[Reg::VgtDmaBaseHi] & ~0xffu) | (body[1] & 0xff);
        });
        continue;
    draw_index_2:
        packet = RunPacket<Pm4::DrawIndex2, 6>(at, any_size, PACKET_BODY() {
            const u32 num_indices = body[3];
            regs[Reg::VgtDmaMaxSize] = body[0];
            regs[Reg::VgtDmaBase] = body[1];
            regs[Reg::VgtDmaBaseHi] = (regs[Reg::VgtDmaBaseHi] & ~0xffu) | (body[2] & 0xff);
            regs[Reg::VgtNumIndices] = num_indices;
            regs[Reg::VgtDrawInitiator] = body[4];
            TraceDraw(regs, "DrawIndex2", num_indices);
            if (rasterizer) {
                RunMarked(*this, [this] { rasterizer->Draw(true, 0); }, "gfx:{}:DrawIndex2",
                          packet);
            }
        });
        continue;
    draw_index_auto:
        packet = RunPacket<Pm4::DrawIndexAuto, 3>(at, any_size, PACKET_BODY() {
            const u32 num_indices = body[0];
            regs[Reg::VgtNumIndices] = num_indices;
            regs[Reg::VgtDrawInitiator] = body[1];
            TraceDraw(regs, "DrawIndexAuto", num_indices);
            if (rasterizer) {
                RunMarked(*this, [this] { rasterizer->Draw(false, 0); },
                          "gfx:{}:DrawIndexAuto", packet);
            }
        });
        continue;
    draw_index_offset_2:
        packet = RunPacket<Pm4::DrawIndexOffset2, 5>(at, any_size, PACKET_BODY() {
            const u32 index_offset = body[1];
            const u32 num_indices = body[2];
            regs[Reg::VgtDmaMaxSize] = body[0];
            regs[Reg::VgtNumIndices] = num_indices;
            regs[Reg::VgtDrawInitiator] = body[3];
            TraceDraw(regs, "DrawIndexOffset2", num_indices);
            if (rasterizer) {
                RunMarked(*this, [this, index_offset] { rasterizer->Draw(true, index_offset); },
                          "gfx:{}:DrawIndexOffset2", packet);
            }
        });
        continue;
    set_config_reg:
        packet = RunPacket<Pm4::SetConfigReg, 4, 3>(at, any_size, PACKET_BODY() {
            WriteRegisters(regs, Reg::ConfigBase, body[0] & 0xffff, body.subspan(1), header);
        });
        continue;
    set_context_reg:
        packet = RunPacket<Pm4::SetContextReg, 4, 3>(at, any_size, PACKET_BODY() {
            const u32 offset = body[0] & 0xffff;
            WriteRegisters(regs, Reg::ContextBase, offset, body.subspan(1), header);
            const u32 reg = Reg::ContextBase + offset;
            if (reg - Reg::CbColor0Base < Reg::CbColorStride * NumColorBuffers ||
                reg == Reg::DbZInfo) [[unlikely]] {
                RecordExtentHint(render_target_extents, {packet, end});
            }
        });
        continue;
    set_sh_reg:
        packet = RunPacket<Pm4::SetShReg, 4, 3>(at, any_size, PACKET_BODY() {
            SetShRegister(compute_state, body, header);
        });
        continue;
    set_uconfig_reg:
        packet = RunPacket<Pm4::SetUconfigReg, 4, 3>(at, any_size, PACKET_BODY() {
            WriteRegisters(regs, Reg::UconfigBase, body[0] & 0xffff, body.subspan(1), header);
        });
        continue;
    other:
        const LoopPacket kind = LoopPackets[Type3Opcode(header)];
        const u32* skip_to = nullptr;
        const size_t dwords = decode(skip_to);
        if (dwords == 0) {
            packet = skip_to;
            continue;
        }
        // A NOP of count 0 carries no hint; of count 0x3fff, no body.
        if (kind == LoopPacket::Ignored || (kind == LoopPacket::Nop && dwords <= 2) ||
            IsShortPacket(header, static_cast<u32>(dwords - 1))) {
            packet += dwords;
            continue;
        }
        if (kind == LoopPacket::MayWait) {
            // The task runs these: they may have to wait.
            ring.SetPosition(position);
            packets = {packet, end};
            return GraphicsStop::Wait;
        }
        // COND_EXEC may skip further.
        packet = RunOtherGraphicsPacket(packet, end, ring, position, ce_task);
    }
    ring.SetPosition(position);
    packets = {packet, 0};
    return GraphicsStop::End;
}

#undef PACKET_BODY

const u32* Liverpool::RunOtherGraphicsPacket(const u32* packet, const u32* end, Pm4Ring& ring,
                                             Pm4Ring::Position position, Task& ce_task) {
    ComputeProgram& compute_state = mapped_queues[GfxQueueId].compute_state;
    const u32 header = *packet;
    const u32 count = Type3Count(header);
    const size_t left = static_cast<size_t>(end - packet);
    const size_t dwords = size_t{Type3BodyDwords(header)} + 1;
    const std::span<const u32> body{packet + 1, dwords - 1};
    const u32* next = packet + dwords;
    switch (Type3Opcode(header)) {
    case Pm4::Nop:
        // A hint: the loop runs the NOPs without one.
        switch (body[0]) {
        case Pm4::HintPushMarker:
        case Pm4::HintPopMarker:
        case Pm4::HintSetColorMarker: {
            if (!host_markers || !rasterizer) {
                break;
            }
            const std::string_view text{reinterpret_cast<const char*>(&body[1]),
                                        size_t{count} * 2};
            if (body[0] == Pm4::HintPushMarker) {
                rasterizer->ScopeMarkerBegin(text, true);
            } else if (body[0] == Pm4::HintPopMarker) {
                rasterizer->ScopeMarkerEnd(true);
            } else {
                const size_t color_at = 1 + (size_t{count} * 2 + 3) / 4;
                const u32 color = color_at < body.size() ? body[color_at] : 0;
                rasterizer->ScopedMarkerInsertColor(text, color, true);
            }
            break;
        }
        case Pm4::HintFlip:
            SignalIrq(Platform::InterruptId::GfxFlip);
            break;
        default:
            break;
        }
        break;
    case Pm4::SetBase:
        ASSERT((body[0] & 0xf) == 1);
        indirect_args_address = (u64{body[2] & 0xffff} << 32) | body[1];
        break;
    case Pm4::ClearState:
        regs.SetDefaults();
        break;
    case Pm4::DispatchDirect:
        compute_state.words[1] = body[0];
        compute_state.words[2] = body[1];
        compute_state.words[3] = body[2];
        compute_state.words[0] = body[3];
        if (rasterizer && compute_state.ComputeShaderEnabled()) {
            RunMarked(*this, [this] { rasterizer->DispatchDirect(); }, "gfx:{}:DispatchDirect",
                      packet);
        }
        break;
    case Pm4::DispatchIndirect:
        if (rasterizer && compute_state.ComputeShaderEnabled()) {
            RunMarked(
                *this,
                [this, arg = body[0]] {
                    rasterizer->DispatchIndirect(indirect_args_address, arg, 12);
                },
                "gfx:{}:DispatchIndirect", packet);
        }
        break;
    case Pm4::SetPredication:
        LOG_WARNING(Render, "Unimplemented IT_SET_PREDICATION");
        break;
    case Pm4::CondExec: {
        if ((body[1] >> 28) != 0) {
            LOG_WARNING(Render, "IT_COND_EXEC used a reserved command");
        }
        const u64 address = (u64{body[1] & 0xffff} << 32) | (body[0] & ~3u);
        u8 condition;
        ReadGuest(address, &condition, sizeof(condition));
        if (condition != 1) {
            const size_t skip = dwords + (body[2] & 0x3fff);
            if (skip > left) {
                PacketPastTheEnd({packet, left}, skip); // logs
                next = end;
            } else {
                next = packet + skip;
            }
        }
        break;
    }
    case Pm4::StrmoutBufferUpdate: {
        static constexpr const char* SourceNames[] = {"FromVgtStrmoutBufferOffset", "FromPacket",
                                                      "FromSrcAddress", "None"};
        LOG_WARNING(Render_Vulkan,
                    "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, "
                    "source_select = {}, buffer_select = {}",
                    body[0] & 1, SourceNames[(body[0] >> 1) & 3], (body[0] >> 8) & 3);
        break;
    }
    case Pm4::CopyData:
        LOG_WARNING(Render,
                    "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                    "wr_confirm = {}, engine_sel = {}",
                    body[0] & 0xf, (body[0] >> 8) & 0xf, (body[0] >> 16) & 1,
                    (body[0] >> 20) & 1, body[0] >> 30);
        break;
    case Pm4::GetLodStats:
        LOG_WARNING(Render_Vulkan, "Unimplemented IT_GET_LOD_STATS");
        break;
    case Pm4::DrawIndirect:
    case Pm4::DrawIndexIndirect:
        if (rasterizer) {
            const bool indexed = Type3Opcode(header) == Pm4::DrawIndexIndirect;
            const auto draw = [=, this] {
                rasterizer->DrawIndirect(indexed, indirect_args_address, body[0],
                                         indexed ? 20 : 16, 1, 0, static_cast<u16>(body[1]),
                                         static_cast<u16>(body[2]));
            };
            if (indexed) {
                RunMarked(*this, draw, "gfx:{}:DrawIndexIndirect", packet);
            } else {
                RunMarked(*this, draw, "gfx:{}:DrawIndirect", packet);
            }
        }
        break;
    case Pm4::DrawIndirectMulti:
    case Pm4::DrawIndexIndirectMulti:
        if (rasterizer) {
            const bool indexed = Type3Opcode(header) == Pm4::DrawIndexIndirectMulti;
            const auto draw = [=, this] {
                rasterizer->DrawIndirect(indexed, indirect_args_address, body[0], body[4],
                                         body[3], 0, static_cast<u16>(body[1]),
                                         static_cast<u16>(body[2]));
            };
            if (indexed) {
                RunMarked(*this, draw, "gfx:{}:DrawIndexIndirectMulti", packet);
            } else {
                RunMarked(*this, draw, "gfx:{}:DrawIndirectMulti", packet);
            }
        }
        break;
    case Pm4::WriteData:
        ExecuteWriteData(body);
        break;
    case Pm4::EventWrite:
        EventWrite(body);
        break;
    case Pm4::EventWriteEop:
        if (rasterizer) {
            rasterizer->ProcessDownloadImages();
        }
        EndOfPipeFence(body);
        break;
    case Pm4::EventWriteEos:
        if (rasterizer) {
            rasterizer->ProcessDownloadImages();
        }
        EndOfShaderFence(body, rasterizer);
        break;
    case Pm4::DmaData:
        ExecuteDmaData(DmaData::Decode(body), rasterizer);
        break;
    case Pm4::IncrementDeCounter:
        ++cblock.de_count;
        break;
    case Pm4::WaitOnCeCounter:
        if (!WaitOnCeCounter(ce_task, ring.OffsetOf(packet))) {
            next = end; // the counters can no longer change: the submission ends
        }
        break;
    case Pm4::DrawIndexIndirectCountMulti:
        if (rasterizer) {
            const u64 count_address =
                ((body[3] >> 30) & 1) ? (u64{body[6]} << 32) | body[5] : 0;
            RunMarked(
                *this,
                [=, this] {
                    rasterizer->DrawIndirect(true, indirect_args_address, body[0], body[7],
                                             body[4], count_address,
                                             static_cast<u16>(body[1]),
                                             static_cast<u16>(body[2]));
                },
                "gfx:{}:DrawIndexIndirectCountMulti", packet);
        }
        break;
    default:
        FailOnOpcode(ring, position, packet);
    }
    return next;
}

Liverpool::Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb,
                                           u32 depth) {
    cblock = {};
    Task ce_task{};
    if (!ccb.empty()) {
        ce_task = ProcessCeUpdate(ccb);
        ce_task.handle.resume();
    }
    Pm4Ring ring;
    ring.Reset(dcb);

    std::span<const u32> span = dcb;
    while (RunGraphicsPackets(span, ring, ce_task) == GraphicsStop::Wait) {
        // `span` starts at a whole packet that may have to wait.
        const u32 header = span[0];
        const std::span<const u32> body = span.subspan(1, Type3BodyDwords(header));
        switch (Type3Opcode(header)) {
        case Pm4::MemSemaphore: {
            PacketWait turn{*this, MemSemaphoreAddress(body)};
            while (!ExecuteMemSemaphore(body)) {
                co_await turn;
            }
            break;
        }
        case Pm4::WaitRegMem: {
            const auto* wait = reinterpret_cast<const PM4CmdWaitRegMem*>(span.data());
            // The present thread notifies after it writes a display-buffer
            // label, and registers change only with this thread's packets.
            VoLabelPort* const port = vo_port.load();
            const bool on_label = port && wait->IsMemory() && port->HoldsLabel(wait->Address());
            PacketWait turn = wait->IsMemory() && !on_label
                                  ? PacketWait{*this, wait->Address()}
                                  : PacketWait{*this, WaitKind::Event};
            while (!wait->Test(regs)) {
                co_await turn;
            }
            break;
        }
        case Pm4::IndirectBuffer: {
            if (IsIndirectTooDeep(Pm4::IndirectBuffer, depth)) {
                break;
            }
            Task sub_task = ProcessGraphics(IndirectBufferSpan(body), {}, depth + 1);
            sub_task.handle.resume();
            while (!sub_task.handle.done()) {
                co_await std::suspend_always{};
                sub_task.handle.resume();
            }
            sub_task.handle.destroy();
            break;
        }
        case Pm4::Rewind:
            if (rasterizer) {
                PacketWait turn{*this, reinterpret_cast<u64>(&body[0])};
                while ((ReadGuestWord(&body[0]) >> 31) == 0) {
                    co_await turn;
                }
            }
            break;
        default:
            UNREACHABLE();
        }
        span = NextPacket(span, 1 + body.size());
    }

    if (ce_task.handle) {
        // The drawing engine's count is final now: a constant engine that
        // suspends again waits for ever, and its remaining packets are dropped.
        if (!ce_task.handle.done()) {
            ce_task.handle.resume();
        }
        if (!ce_task.handle.done() && !std::exchange(counter_waits_logged.finished_de, true)) {
            LOG_ERROR(Lib_GnmDriver,
                      "the constant engine waits on the drawing engine's count {} (its own is "
                      "{}) after the drawing engine has finished; the submission ends",
                      cblock.de_count, cblock.ce_count);
        }
        ce_task.handle.destroy();
    }
}

} // namespace AmdGpu
