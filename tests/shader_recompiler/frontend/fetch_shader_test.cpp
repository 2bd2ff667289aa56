#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_hooks.h"
#include "common/serdes.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/records/info.h"
#include "tests/shader_recompiler/frontend/decoder/gcn_test_util.h"
#include "tests/shader_recompiler/frontend/gcn_programs.h"

namespace Shader::Gcn {

void PrintTo(const VertexAttribute& a, std::ostream* os) {
    *os << fmt::format("{{semantic {}, v{}, {} elements, s{} + {}, index v{}, offset {}, "
                       "format {}/{}}}",
                       a.semantic, a.dest_vgpr, a.num_elements, a.sgpr_base, a.dword_offset,
                       a.instance_data, a.inst_offset, a.data_format, a.num_format);
}

namespace Test {
namespace {

// User-data registers that hold the fetch shader's address.
constexpr u32 FetchSgprBase = 4;

// Guest memory as the parser sees it through the guarded read: one host range
// is readable, and a read stops where it ends, as the host's read stops at
// the first unmapped page.
class FetchShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = Common::Host::guest_read_callback;
        Common::Host::guest_read_callback = &FakeRead;
        readable_begin = readable_end = furthest_read = nullptr;
    }
    void TearDown() override {
        Common::Host::guest_read_callback = previous;
    }

    // A vertex stage whose fetch shader is `code`, the first `readable_bytes`
    // of it readable (all of it by default).
    Info StageWith(std::span<const u32> code, std::size_t readable_bytes = SIZE_MAX) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(code.data());
        readable_begin = bytes;
        readable_end = bytes + std::min(readable_bytes, code.size_bytes());
        furthest_read = nullptr;
        const u64 address = reinterpret_cast<u64>(code.data());
        user_data.fill(0);
        user_data[FetchSgprBase] = static_cast<u32>(address);
        user_data[FetchSgprBase + 1] = static_cast<u32>(address >> 32);
        Info info;
        info.has_fetch_shader = true;
        info.fetch_shader_sgpr_base = FetchSgprBase;
        info.user_data = user_data;
        return info;
    }

    FetchShaderData Parse(std::span<const u32> code) {
        const std::optional<FetchShaderData> data = ParseFetchShader(StageWith(code));
        EXPECT_TRUE(data.has_value());
        return data.value_or(FetchShaderData{});
    }

    static std::size_t FakeRead(void* dest, const void* source, std::size_t size) {
        const auto* from = static_cast<const unsigned char*>(source);
        if (from < readable_begin || from >= readable_end) {
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(size, readable_end - from);
        std::memcpy(dest, from, count);
        furthest_read = std::max(furthest_read, from + count);
        return count;
    }

    static inline const unsigned char* readable_begin = nullptr;
    static inline const unsigned char* readable_end = nullptr;
    static inline const unsigned char* furthest_read = nullptr;

    std::array<u32, 16> user_data{};
    Common::Host::GuestReadCallback previous = nullptr;
};

VertexAttribute Attribute(u8 semantic, u8 dest_vgpr, u8 num_elements, u8 sgpr_base,
                          u8 dword_offset, u8 instance_data, u8 inst_offset = 0,
                          u8 data_format = 0, u8 num_format = 0) {
    return {semantic,     dest_vgpr,   num_elements, sgpr_base, dword_offset,
            instance_data, inst_offset, data_format,  num_format};
}

// Descriptors in s[8:11] and s[12:15] from s[2:3] at dwords 0 and 4; both
// indexed by the vertex id.
TEST_F(FetchShaderTest, TwoAttributesFromTheirDescriptorLoads) {
    const FetchShaderData data = Parse(Programs::FetchTwoAttributes);
    EXPECT_EQ(data.size, 32u);
    EXPECT_EQ(data.vertex_offset_sgpr, 255);
    EXPECT_EQ(data.instance_offset_sgpr, 255);
    EXPECT_EQ(data.attributes, (std::vector{Attribute(0, 4, 4, 2, 0, 0),
                                            Attribute(1, 8, 2, 2, 4, 0)}));
}

TEST_F(FetchShaderTest, IndexOffsetRegisters) {
    const FetchShaderData data = Parse(Programs::FetchOffsets);
    EXPECT_EQ(data.vertex_offset_sgpr, 6);
    EXPECT_EQ(data.instance_offset_sgpr, 7);
    EXPECT_EQ(data.attributes, std::vector{Attribute(0, 4, 4, 2, 0, 0)});

    const Info info = StageWith(Programs::FetchOffsetIntoV1);
    EXPECT_TRUE(FatalWith([&] { (void)ParseFetchShader(info); },
                          fmt::format("Unreachable code!\nfetch shader at {:#x} adds an offset "
                                      "to v1 at 0x0",
                                      reinterpret_cast<u64>(Programs::FetchOffsetIntoV1.data()))));
}

// Typed loads carry their own formats (32_32_32 = 13, float = 7); untyped
// ones leave them to the descriptor.
TEST_F(FetchShaderTest, TypedLoadsRecordTheirFormats) {
    const FetchShaderData data = Parse(Programs::FetchFormats);
    EXPECT_EQ(data.attributes, (std::vector{Attribute(0, 4, 3, 2, 8, 3, 12, 13, 7),
                                            Attribute(1, 8, 3, 2, 8, 0, 20, 0, 0)}));
}

TEST_F(FetchShaderTest, SizeCountsLiteralWords) {
    EXPECT_EQ(Parse(Programs::FetchLiteral).size, 12u);
}

// A draw after another with the same fetch shader address: new code there, or
// code cut short by an unmapped page, must be parsed anew.
TEST_F(FetchShaderTest, CodeRewrittenAtTheSameAddressIsParsedAgain) {
    std::vector<u32> code(64, 0);
    const auto place = [&code](std::span<const u32> program) {
        std::fill(code.begin(), code.end(), 0u);
        std::copy(program.begin(), program.end(), code.begin());
    };
    place(Programs::FetchTwoAttributes);
    const FetchShaderData two = Parse(code);
    EXPECT_EQ(two.attributes.size(), 2u);
    EXPECT_EQ(Parse(code), two);
    place(Programs::FetchOffsets);
    const FetchShaderData offsets = Parse(code);
    EXPECT_EQ(offsets.vertex_offset_sgpr, 6);
    EXPECT_EQ(offsets.attributes, std::vector{Attribute(0, 4, 4, 2, 0, 0)});
    place(Programs::FetchTwoAttributes);
    EXPECT_EQ(Parse(code), two);
    const Info cut = StageWith(code, 8);
    EXPECT_TRUE(FatalWith([&] { (void)ParseFetchShader(cut); }, "has no S_SETPC_B64"));
}

TEST_F(FetchShaderTest, StageWithoutFetchShaderReadsNothing) {
    Info info = StageWith(Programs::FetchTwoAttributes);
    info.has_fetch_shader = false;
    EXPECT_FALSE(ParseFetchShader(info).has_value());
    EXPECT_EQ(furthest_read, nullptr);
}

TEST_F(FetchShaderTest, CodeAddressFromUserDataPair) {
    const Info info = StageWith(Programs::FetchTwoAttributes);
    EXPECT_EQ(GetFetchShaderCode(info, FetchSgprBase), Programs::FetchTwoAttributes.data());
    EXPECT_TRUE(FatalWith([&] { (void)GetFetchShaderCode(info, 15); },
                          "fetch shader address in s[15:16] lies outside the 16 user-data"));
}

// The parser copies at most 4 KiB: a return in the last dword of it is found,
// one dword later it is not, and nothing past the bound is read.
TEST_F(FetchShaderTest, CodeIsBoundedToFourKiB) {
    for (const u32 nops : {1023u, 1024u}) {
        SCOPED_TRACE(nops);
        std::vector<u32> code(nops, Programs::Nop[0]);
        code.push_back(Programs::Setpc[0]);
        code.resize(2048, Programs::Nop[0]);
        const Info info = StageWith(code);
        if (nops * 4 < MaxFetchShaderBytes) {
            const std::optional<FetchShaderData> data = ParseFetchShader(info);
            ASSERT_TRUE(data.has_value());
            EXPECT_EQ(data->size, MaxFetchShaderBytes);
        } else {
            EXPECT_TRUE(FatalWith([&] { (void)ParseFetchShader(info); },
                                  "has no S_SETPC_B64 in its 4096 readable bytes"));
        }
        const auto* start = reinterpret_cast<const unsigned char*>(code.data());
        EXPECT_LE(furthest_read, start + MaxFetchShaderBytes);
    }
}

// Memory that stops being readable ends the code there, also inside an
// instruction (the first buffer load spans bytes 12-19).
TEST_F(FetchShaderTest, CodeEndsWhereMemoryStopsBeingReadable) {
    const struct {
        std::size_t readable;
        const char* message;
    } cases[] = {
        {12, "has no S_SETPC_B64 in its 12 readable bytes"},
        {16, "has no S_SETPC_B64 in its 16 readable bytes"},
        {18, "has no S_SETPC_B64 in its 16 readable bytes"},
        {0, "cannot be read"},
        {3, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readable);
        const Info info = StageWith(Programs::FetchTwoAttributes, c.readable);
        EXPECT_TRUE(FatalWith([&] { (void)ParseFetchShader(info); }, c.message));
    }
}

TEST_F(FetchShaderTest, UnsetGuestReadFails) {
    const Info info = StageWith(Programs::FetchTwoAttributes);
    Common::Host::guest_read_callback = nullptr;
    EXPECT_TRUE(FatalWith([&] { (void)ParseFetchShader(info); }, "cannot be read"));
}

// s[104:107] is past the 104 scalar registers: a descriptor load there is
// ignored, a format load from there refused.
TEST_F(FetchShaderTest, RegistersPastTheScalarFile) {
    EXPECT_EQ(Parse(Programs::FetchLoadIntoS104).attributes,
              std::vector{Attribute(0, 4, 1, 2, 4, 0)});

    const Info info = StageWith(Programs::FetchResourceField26);
    EXPECT_TRUE(FatalWith([&] { (void)ParseFetchShader(info); },
                          "BUFFER_LOAD_FORMAT_X at 0x0 (0xe0002000 0x801a0400) takes its "
                          "descriptor from s104, past the scalar registers"));
}


TEST(FetchShaderRecord, RoundTripsAndRefusesCutRecords) {
    FetchShaderData empty;
    empty.size = 0x40;
    Serialization::Archive ar;
    empty.Serialize(ar);
    EXPECT_EQ(ar.Bytes().size(), 14u); // u32, two bytes, a count of 0

    FetchShaderData two = empty;
    two.vertex_offset_sgpr = 4;
    two.attributes = {VertexAttribute{0, 1, 4, 8, 0, 0, 12, 0, 0},
                      VertexAttribute{1, 5, 2, 8, 4, 3, 0, 10, 7}};
    two.Serialize(ar);
    const std::vector<u8> bytes = ar.TakeBytes();
    ASSERT_EQ(bytes.size(), 14u + 14u + 2 * 9);

    Serialization::Archive in{std::vector<u8>(bytes)};
    FetchShaderData a;
    FetchShaderData b;
    ASSERT_TRUE(a.Deserialize(in));
    ASSERT_TRUE(b.Deserialize(in));
    EXPECT_EQ(a, empty);
    EXPECT_EQ(b, two);

    // Cut anywhere in the second record, or an attribute count past the
    // bytes left: refused, the record untouched.
    std::vector<u8> counted{bytes.begin() + 14, bytes.end()};
    counted[6] = 3;
    std::vector<std::vector<u8>> bad{counted};
    for (std::size_t cut = 14; cut < bytes.size(); ++cut) {
        bad.emplace_back(bytes.begin() + 14, bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (std::vector<u8>& record : bad) {
        Serialization::Archive cut{std::move(record)};
        FetchShaderData target = two;
        EXPECT_FALSE(target.Deserialize(cut));
        EXPECT_TRUE(cut.Failed());
        EXPECT_EQ(target, two);
    }
}

} // namespace
} // namespace Test
} // namespace Shader::Gcn
