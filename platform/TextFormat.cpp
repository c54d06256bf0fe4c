/*
 * Expands a printf-style format with arguments that carry their own kind. formatText copies plain
 * text and hands each '%' to parseConversion; resolveStars then fills in '*' values, and
 * formatValue renders the next argument. One ArgumentCursor serves both steps, so the order of
 * those calls decides which argument goes where. Numbers are printed by the C library, but through
 * a format rebuilt by cFormatFor, so the caller's format string does not reach snprintf. Output
 * goes through append, which enforces the length limit.
 */
#include "platform/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace hv {
namespace {

// One parsed conversion: "%" flags width "." precision length conversion.
struct Conversion {
    bool leftAlign = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zeroPad = false;
    // A '*' only sets this mark while parsing; resolveStars later stores the real number in width,
    // and likewise for the precision.
    bool widthFromArg = false;
    bool precisionFromArg = false;
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    char conversion = 0;
    std::size_t end = 0; // index just past the conversion character
};

// Each letter accepted here needs a branch in formatValue, or, like '%', handling in formatText;
// otherwise it would use up an argument and print nothing.
bool isKnownConversion(char c) {
    return std::string_view("diuoxXpscfFeEgG%").find(c) != std::string_view::npos;
}

bool isIntegerConversion(char c) {
    return std::string_view("diuoxX").find(c) != std::string_view::npos;
}

bool isFloatConversion(char c) {
    return std::string_view("fFeEgG").find(c) != std::string_view::npos;
}

// Takes flags in any order and number and returns the index of the first other character. Zeros
// are consumed here, so "%05d" gives zeroPad and a width of 5.
std::size_t parseFlags(std::string_view f, std::size_t i, Conversion& conv) {
    for (; i < f.size(); ++i) {
        switch (f[i]) {
        case '-':
            conv.leftAlign = true;
            break;
        case '+':
            conv.plus = true;
            break;
        case ' ':
            conv.space = true;
            break;
        case '#':
            conv.alternate = true;
            break;
        case '0':
            conv.zeroPad = true;
            break;
        default:
            return i;
        }
    }
    return i;
}

// Reads a run of digits, saturating at kMaxFieldWidth so that no run can overflow.
std::size_t parseNumber(std::string_view f, std::size_t i, int& value) {
    value = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
        // Capping at each digit keeps the value at 1024 or less, so the next step reaches 10249 at
        // most. The index still moves past the whole run.
        value = std::min(value * 10 + (f[i] - '0'), kMaxFieldWidth);
    }
    return i;
}

std::size_t parseWidthAndPrecision(std::string_view f, std::size_t i, Conversion& conv) {
    if (i < f.size() && f[i] == '*') {
        conv.widthFromArg = true;
        ++i;
    } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        i = parseNumber(f, i, conv.width);
    }
    if (i < f.size() && f[i] == '.') {
        ++i;
        if (i < f.size() && f[i] == '*') {
            conv.precisionFromArg = true;
            ++i;
        } else {
            // A '.' without digits gives precision 0, not "none": "%.f" prints no decimals, while
            // "%f" leaves the precision at -1 and gets the C default.
            i = parseNumber(f, i, conv.precision);
        }
    }
    return i;
}

std::size_t skipLengthPrefix(std::string_view f, std::size_t i) {
    // Longer prefixes must come before the shorter ones they start with. If "I" were tried before
    // "I64", "%I64d" would stop at the 6 and count as an unknown conversion.
    for (std::string_view prefix : {"I64", "I32", "hh", "ll", "h", "l", "L", "j", "z", "t", "I"}) {
        if (f.substr(i, prefix.size()) == prefix) {
            return i + prefix.size();
        }
    }
    return i;
}

// Parses the conversion that starts with the '%' at f[start]; nothing when it is not one we support.
std::optional<Conversion> parseConversion(std::string_view f, std::size_t start) {
    Conversion conv;
    std::size_t i = parseFlags(f, start + 1, conv);
    i = parseWidthAndPrecision(f, i, conv);
    i = skipLengthPrefix(f, i);
    // The bounds test comes first because a format can end inside a conversion, as "%-5" does.
    if (i >= f.size() || !isKnownConversion(f[i])) {
        return std::nullopt;
    }
    conv.conversion = f[i];
    conv.end = i + 1;
    return conv;
}

// Hands out the arguments in order; past the end there is nothing.
class ArgumentCursor {
public:
    explicit ArgumentCursor(std::span<const FormatArg> args) : m_args(args) {}
    // The pointer refers into the caller's argument array, and each successful call uses up one
    // argument.
    const FormatArg* next() { return m_next < m_args.size() ? &m_args[m_next++] : nullptr; }

private:
    std::span<const FormatArg> m_args;
    std::size_t m_next = 0;
};

int64_t saturatingTruncate(double v) {
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for values that int64_t cannot hold.
    if (std::isnan(v)) {
        return 0;
    }
    // As a double this constant rounds up to 2^63, one more than the largest int64_t, so >= is
    // needed to catch 2^63 itself.
    if (v >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(v);
}

// The argument as a signed number for %d, '*' and %c.
int64_t signedValue(const FormatArg& arg) {
    switch (arg.kind()) {
    case FormatArg::Kind::Signed:
        return static_cast<int64_t>(arg.bits());
    case FormatArg::Kind::Unsigned:
    case FormatArg::Kind::Pointer:
        return static_cast<int64_t>(arg.bits());
    case FormatArg::Kind::Double:
        return saturatingTruncate(arg.real());
    case FormatArg::Kind::String:
        return 0;
    }
    return 0;
}

// The argument as an unsigned number for %u %x %X %o %p: a narrow negative stays in its 32 bits.
uint64_t unsignedValue(const FormatArg& arg) {
    if (arg.kind() == FormatArg::Kind::Signed && !arg.wide()) {
        // The bits hold the sign-extended value, so int -1 is sixty-four one bits; cutting to 32
        // gives 0xffffffff, as C prints it.
        return static_cast<uint32_t>(arg.bits());
    }
    if (arg.kind() == FormatArg::Kind::Double) {
        return static_cast<uint64_t>(saturatingTruncate(arg.real()));
    }
    return arg.kind() == FormatArg::Kind::String ? 0 : arg.bits();
}

double realValue(const FormatArg& arg) {
    switch (arg.kind()) {
    case FormatArg::Kind::Signed:
        // The step through int64_t restores the sign; converting the raw bits would turn -1 into
        // about 1.8e19.
        return static_cast<double>(static_cast<int64_t>(arg.bits()));
    case FormatArg::Kind::Unsigned:
    case FormatArg::Kind::Pointer:
        return static_cast<double>(arg.bits());
    case FormatArg::Kind::Double:
        return arg.real();
    case FormatArg::Kind::String:
        return 0.0;
    }
    return 0.0;
}

// The range is symmetric, so the result fits an int and resolveStars can negate it without
// overflow.
int clampedInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, -kMaxFieldWidth, kMaxFieldWidth));
}

// A '*' width or precision takes the next argument; a missing one means "not given".
void resolveStars(Conversion& conv, ArgumentCursor& cursor) {
    if (conv.widthFromArg) {
        const FormatArg* arg = cursor.next();
        int w = arg ? clampedInt(signedValue(*arg)) : -1;
        if (arg && w < 0) {
            // A negative width means left alignment, as in C: "%*d" with -5 and 42 prints 42
            // followed by three spaces.
            conv.leftAlign = true;
            w = -w;
        }
        conv.width = w;
    }
    if (conv.precisionFromArg) {
        const FormatArg* arg = cursor.next();
        int p = arg ? clampedInt(signedValue(*arg)) : -1;
        // A negative precision counts as not given, so the conversion falls back to its default.
        conv.precision = p < 0 ? -1 : p;
    }
}

// Runs the C library's formatter on a format we built ourselves for a value of the matching type.
template <typename T> std::string runPrintf(const std::string& cFormat, T value) {
    // Enough for common results; a longer one takes a second pass. "%f" of 1e308 needs 316
    // characters, for example.
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, cFormat.c_str(), value);
    if (n < 0) {
        return {};
    }
    // n leaves out the terminating zero, so a result of exactly 256 characters no longer fits.
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    // The extra byte holds the terminating zero that snprintf writes, and the resize below removes
    // it.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), cFormat.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The C format for one conversion, keeping only the flags C defines for it.
std::string cFormatFor(const Conversion& conv, std::string_view length, char conversion) {
    bool isSigned = conversion == 'd' || conversion == 'i';
    bool isFloat = isFloatConversion(conversion);
    std::string f = "%";
    if (conv.leftAlign) {
        f += '-';
    }
    if (conv.plus && (isSigned || isFloat)) {
        f += '+';
    }
    if (conv.space && (isSigned || isFloat)) {
        f += ' ';
    }
    if (conv.alternate && !isSigned && conversion != 'u') {
        f += '#';
    }
    if (conv.zeroPad) {
        f += '0';
    }
    if (conv.width >= 0) {
        f += std::to_string(conv.width);
    }
    if (conv.precision >= 0) {
        f += '.' + std::to_string(conv.precision);
    }
    f += length;
    f += conversion;
    return f;
}

std::string formatInteger(const Conversion& conv, const FormatArg& arg) {
    char c = conv.conversion == 'i' ? 'd' : conv.conversion;
    if (c == 'd') {
        // An unsigned or pointer value above the int64_t maximum would turn negative in
        // signedValue; the largest uint64_t has to print as 18446744073709551615, not -1.
        bool hugeUnsigned = arg.kind() != FormatArg::Kind::Signed && arg.kind() != FormatArg::Kind::Double &&
                            arg.bits() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (hugeUnsigned) {
            // Printed as the unsigned value it is (the sign flags then do nothing, as for %u).
            return runPrintf(cFormatFor(conv, "ll", 'u'), static_cast<unsigned long long>(arg.bits()));
        }
        return runPrintf(cFormatFor(conv, "ll", 'd'), static_cast<long long>(signedValue(arg)));
    }
    return runPrintf(cFormatFor(conv, "ll", c), static_cast<unsigned long long>(unsignedValue(arg)));
}

std::string formatReal(const Conversion& conv, const FormatArg& arg) {
    return runPrintf(cFormatFor(conv, "", conv.conversion), realValue(arg));
}

// Fills with spaces even when zeroPad is set, and leaves text longer than the width uncut. Width
// counts bytes.
std::string pad(std::string text, const Conversion& conv) {
    auto width = static_cast<std::size_t>(std::max(conv.width, 0));
    if (text.size() >= width) {
        return text;
    }
    std::string fill(width - text.size(), ' ');
    return conv.leftAlign ? text + fill : fill + text;
}

std::string pointerDigits(uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(2 * sizeof(void*), '0');
    // Writes digits from the right and stops when the value runs out, which leaves the leading
    // zeros: 0x1F sets the last digit to F and the one before it to 1.
    for (std::size_t i = out.size(); i-- > 0 && value != 0; value >>= 4) {
        out[i] = kDigits[value & 0xF];
    }
    return out;
}

// What %s shows for an argument of any kind.
std::string textOf(const FormatArg& arg) {
    switch (arg.kind()) {
    case FormatArg::Kind::String:
        return std::string(arg.text());
    case FormatArg::Kind::Signed:
        return std::to_string(static_cast<int64_t>(arg.bits()));
    case FormatArg::Kind::Unsigned:
        return std::to_string(arg.bits());
    case FormatArg::Kind::Pointer:
        return pointerDigits(arg.bits());
    case FormatArg::Kind::Double:
        return runPrintf(std::string("%g"), arg.real());
    }
    return {};
}

std::string formatAsText(const Conversion& conv, const FormatArg& arg) {
    std::string text = textOf(arg);
    // The cut comes before the padding, so "%5.2s" of "abcd" gives three spaces and "ab".
    if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision)) {
        text.resize(static_cast<std::size_t>(conv.precision));
    }
    return pad(std::move(text), conv);
}

std::string formatChar(const Conversion& conv, const FormatArg& arg) {
    char c = 0;
    if (arg.kind() == FormatArg::Kind::String) {
        c = arg.text().empty() ? '\0' : arg.text().front();
    } else {
        // Only the low byte counts: 321 is 0x141, so it prints 0x41, the letter A.
        c = static_cast<char>(signedValue(arg) & 0xFF);
    }
    // A zero byte becomes empty text but is still padded, so "%3c" of 0 gives three spaces.
    return pad(c == '\0' ? std::string() : std::string(1, c), conv);
}

std::string formatPointer(const Conversion& conv, const FormatArg& arg) {
    return pad(pointerDigits(unsignedValue(arg)), conv);
}

std::string formatValue(const Conversion& conv, const FormatArg& arg) {
    if (isIntegerConversion(conv.conversion)) {
        return formatInteger(conv, arg);
    }
    if (isFloatConversion(conv.conversion)) {
        return formatReal(conv, arg);
    }
    switch (conv.conversion) {
    case 's':
        return formatAsText(conv, arg);
    case 'c':
        return formatChar(conv, arg);
    case 'p':
        return formatPointer(conv, arg);
    // Not reached from formatText, which deals with '%' itself and passes on only letters that
    // isKnownConversion accepts.
    default:
        return {};
    }
}

// Appends up to the limit; false once the output is full.
bool append(std::string& out, std::string_view piece, std::size_t maxLength) {
    // Cannot wrap below zero, because out starts empty and no call adds more than the room left.
    std::size_t room = maxLength - out.size();
    out.append(piece.substr(0, room));
    return out.size() < maxLength;
}

} // namespace

std::string formatText(std::string_view format, std::span<const FormatArg> args, std::size_t maxLength) {
    std::string out;
    ArgumentCursor cursor(args);
    std::size_t i = 0;
    while (i < format.size() && out.size() < maxLength) {
        std::size_t percent = format.find('%', i);
        // The append has to come before the npos test, so that the text after the last conversion
        // is copied before the loop ends. With npos, substr simply runs to the end of the format.
        if (!append(out, format.substr(i, percent - i), maxLength) || percent == std::string_view::npos) {
            break;
        }
        std::optional<Conversion> conv = parseConversion(format, percent);
        if (!conv) {
            // Not a conversion: the '%' is copied and the text after it is read as plain text.
            append(out, "%", maxLength);
            // Only the '%' is passed over, so for "%q" the q is copied on the next turn.
            i = percent + 1;
            continue;
        }
        i = conv->end;
        // Handled before resolveStars, so "%%" takes no argument, and neither does "%*%".
        if (conv->conversion == '%') {
            append(out, "%", maxLength);
            continue;
        }
        resolveStars(*conv, cursor);
        // Stars have already taken their arguments here: "%*d" with only 7 uses it as the width,
        // finds no value and prints nothing.
        if (const FormatArg* arg = cursor.next()) {
            append(out, formatValue(*conv, *arg), maxLength);
        }
    }
    return out;
}

} // namespace hv
