/*
 * Checks that enumerators turn into their names at compile time, at run time and through fmt, both
 * for enums named by the ORVAND_ENUM_NAMES macro and for one named by a hand-written table. The
 * enums and their lookups sit together in namespace Sample, apart from the tests, and Unnamed has
 * no lookup so that the negative cases have a subject.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/enum_name.h"

namespace Sample {

enum class PrimitiveType : unsigned {
    None = 0,
    PointList = 1,
    LineList = 2,
    RectList = 17,
};
ORVAND_ENUM_NAMES(PrimitiveType, None, PointList, LineList, RectList)

struct Regs {
    enum FpRoundMode : unsigned { NearestEven = 0, PlusInf = 1, MinInf = 2, ToZero = 3 };
};
ORVAND_ENUM_NAMES(Regs::FpRoundMode, NearestEven, PlusInf, MinInf, ToZero)

enum class Format : int { Invalid = 0, R8 = 1, R8G8B8A8Unorm = 37, D32 = -2 };
inline constexpr Common::EnumEntry<Format> kFormatNames[] = {
    {Format::Invalid, "Invalid"},
    {Format::R8, "R8"},
    {Format::R8G8B8A8Unorm, "R8G8B8A8Unorm"},
    {Format::D32, "D32"},
};
// Standing in the enum's own namespace, this overload can be found by argument-dependent lookup
// from templates in Common.
constexpr std::string_view EnumNameOf(Format format) {
    return Common::FindEnumName(kFormatNames, format);
}

enum class Unnamed { A, B };

} // namespace Sample

namespace {

static_assert(Common::NamedEnum<Sample::PrimitiveType>);
static_assert(Common::NamedEnum<Sample::Regs::FpRoundMode>);
static_assert(!Common::NamedEnum<Sample::Unnamed>);
static_assert(Common::EnumName(Sample::PrimitiveType::RectList) == "RectList");

TEST(EnumName, SwitchAndTableForms) {
    EXPECT_EQ(Common::EnumName(Sample::PrimitiveType::PointList), "PointList");
    // 5 falls between LineList = 2 and RectList = 17, so no name matches and the result is empty.
    EXPECT_EQ(Common::EnumName(static_cast<Sample::PrimitiveType>(5)), "");
    EXPECT_EQ(Common::EnumName(Sample::Regs::MinInf), "MinInf");
    EXPECT_EQ(Common::EnumName(Sample::Format::R8G8B8A8Unorm), "R8G8B8A8Unorm");
    EXPECT_EQ(Common::EnumName(Sample::Format::D32), "D32");
    EXPECT_EQ(Common::EnumName(static_cast<Sample::Format>(99)), "");
}

TEST(EnumName, FormatsByNameOrNumber) {
    EXPECT_EQ(fmt::format("mode {}", Sample::Regs::ToZero), "mode ToZero");
    EXPECT_EQ(fmt::format("{}/{}", Sample::PrimitiveType::RectList,
                          static_cast<Sample::PrimitiveType>(5)),
              "RectList/5");
    // The width applies to the name: two characters of "R8" get six spaces in front.
    EXPECT_EQ(fmt::format("{:>8}", Sample::Format::R8), "      R8");
    EXPECT_EQ(Common::EnumNameOrValue(static_cast<Sample::Format>(-7)), "-7");
    EXPECT_EQ(Common::EnumNameOrValue(Sample::Unnamed::B), "1");
}

} // namespace
