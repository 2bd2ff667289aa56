#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>
#include <fmt/format.h>

// Names of enumerators for log messages. An area gives its enumeration a
// name function, found by argument-dependent lookup, next to the enum:
//
//   ORVAND_ENUM_NAMES(PrimitiveType, None, PointList, LineList)   // a switch
//
// or, for large or sparse sets, a table (generated or hand-checked):
//
//   inline constexpr Common::EnumEntry<Format> kFormatNames[] = {{Format::A, "A"}, ...};
//   constexpr std::string_view EnumNameOf(Format f) { return Common::FindEnumName(kFormatNames, f); }
//
// A value without a name gives an empty name. Enumerations with a name
// function print by name through fmt ("{}"); unnamed values print as numbers.
namespace Common {

template <typename E>
struct EnumEntry {
    E value;
    std::string_view name;
};

template <typename E>
[[nodiscard]] constexpr std::string_view FindEnumName(std::span<const EnumEntry<E>> table,
                                                      E value) noexcept {
    for (const EnumEntry<E>& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return {};
}

template <typename E, std::size_t N>
[[nodiscard]] constexpr std::string_view FindEnumName(const EnumEntry<E> (&table)[N],
                                                      E value) noexcept {
    return FindEnumName(std::span<const EnumEntry<E>>{table}, value);
}

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
    { EnumNameOf(e) } -> std::convertible_to<std::string_view>;
};

// The enumerator's name, empty when the value has none.
template <NamedEnum E>
[[nodiscard]] constexpr std::string_view EnumName(E value) noexcept {
    return EnumNameOf(value);
}

// The enumerator's name, or its value in decimal when it has none.
template <typename E>
    requires std::is_enum_v<E>
[[nodiscard]] std::string EnumNameOrValue(E value) {
    if constexpr (NamedEnum<E>) {
        const std::string_view name = EnumNameOf(value);
        if (!name.empty()) {
            return std::string(name);
        }
    }
    return fmt::format("{}", static_cast<std::underlying_type_t<E>>(value));
}

} // namespace Common

#define ORVAND_ENUM_NAME_CASE_(r, type, name)                                                  \
    case type::name:                                                                           \
        return BOOST_PP_STRINGIZE(name);

// Defines `constexpr std::string_view EnumNameOf(type)` as a switch over the
// listed enumerators. Use it in the namespace that holds the enumeration.
#define ORVAND_ENUM_NAMES(type, ...)                                                           \
    [[maybe_unused]] constexpr std::string_view EnumNameOf(type value) noexcept {              \
        switch (value) {                                                                       \
            BOOST_PP_SEQ_FOR_EACH(ORVAND_ENUM_NAME_CASE_, type,                                \
                                  BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))                       \
        default:                                                                               \
            break;                                                                             \
        }                                                                                      \
        return {};                                                                             \
    }

template <typename E>
    requires Common::NamedEnum<E>
struct fmt::formatter<E, char> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(E value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Common::EnumNameOrValue(value), ctx);
    }
};
