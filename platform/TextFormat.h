#pragma once

// printf-style formatting of the program's texts that cannot overflow and cannot be crashed by a wrong
// argument. Each argument carries its kind, so a conversion never reads something it was not given.
//
// Supported: %d %i %u %o %x %X %p %s %c %f %F %e %E %g %G and %%, with the flags "-+ #0", a width and a
// precision (digits or '*', which takes an integer argument), and the length prefixes h hh l ll L j z t
// I I32 I64, which are accepted and ignored: the size of a number is the size of the argument itself.
//
// Rules where the format and the arguments do not agree:
// - A missing argument produces nothing for its conversion: no digits and no padding, so a text that
//   was given too few values shows a gap rather than an invented value. Extra arguments are ignored.
// - An unknown conversion (also %n and the wide %S and %C) is copied as it stands, consuming nothing;
//   a '%' at the end of the format is copied too.
// - A number for %s prints its digits (a pointer as %p prints it, a double as %g); a string for a number
//   conversion counts as 0; a double for an integer conversion is cut toward zero (saturating; NaN is 0);
//   an integer for %f is converted to a double.
// - %u, %x, %X and %o of a negative signed argument print it in the argument's own width as an
//   unsigned number, as C does: "0x%x" of the int -1 is 0xffffffff. %d of an unsigned argument prints its
//   value, never a negative number.
// - %c prints the low byte of a number or the first byte of a string; a zero byte prints nothing, since
//   the texts end up as zero-terminated strings.
// - %p prints the value in upper-case hexadecimal, zero-padded to the width of a pointer, without "0x"
//   (formats that want the prefix write it themselves, as in "0x%p").
// - Widths and precisions above kMaxFieldWidth count as kMaxFieldWidth, which bounds the output of every
//   conversion.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace hv {

inline constexpr std::size_t kNoTextLimit = std::numeric_limits<std::size_t>::max();
inline constexpr int kMaxFieldWidth = 1024;

// One argument of formatText. It does not own a string it refers to: build it in the call, as in
// formatText(f, {count, name}), and do not keep it.
class FormatArg {
public:
    enum class Kind : uint8_t { Signed, Unsigned, Pointer, Double, String };

    template <typename T>
    requires std::is_integral_v<T> FormatArg(T value)
    noexcept
        : m_kind(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned), m_wide(sizeof(T) > 4),
          m_bits(static_cast<uint64_t>(value)) {}
    FormatArg(double value) noexcept : m_kind(Kind::Double), m_double(value) {}
    FormatArg(const char* text) noexcept : m_kind(Kind::String), m_text(text ? text : "") {}
    FormatArg(std::string_view text) noexcept : m_kind(Kind::String), m_text(text) {}
    FormatArg(const std::string& text) noexcept : m_kind(Kind::String), m_text(text) {}
    FormatArg(const void* pointer) noexcept
        : m_kind(Kind::Pointer), m_wide(true), m_bits(reinterpret_cast<std::uintptr_t>(pointer)) {}
    FormatArg(std::nullptr_t) noexcept : m_kind(Kind::Pointer), m_wide(true) {}

    // A pointer-sized value held as a number (a handle, an address read from another process).
    static FormatArg pointer(std::uintptr_t value) noexcept {
        FormatArg arg(nullptr);
        arg.m_bits = value;
        return arg;
    }

    Kind kind() const { return m_kind; }
    // True when the argument came from a type wider than 32 bits.
    bool wide() const { return m_wide; }
    // The integer as given (Signed: two's complement of the signed value).
    uint64_t bits() const { return m_bits; }
    double real() const { return m_double; }
    std::string_view text() const { return m_text; }

private:
    Kind m_kind;
    bool m_wide = false;
    uint64_t m_bits = 0;
    double m_double = 0.0;
    std::string_view m_text;
};

// The formatted text, at most maxLength bytes (the rest is cut off).
std::string formatText(std::string_view format, std::span<const FormatArg> args,
                       std::size_t maxLength = kNoTextLimit);

inline std::string formatText(std::string_view format, std::initializer_list<FormatArg> args = {},
                              std::size_t maxLength = kNoTextLimit) {
    return formatText(format, std::span<const FormatArg>(args.begin(), args.size()), maxLength);
}

} // namespace hv
