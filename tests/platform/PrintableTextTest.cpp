#include "platform/PrintableText.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(PrintableText, ControlBytesAreEscapedAndEverythingElseKept) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"MAIL FROM:<a@b.example>", "MAIL FROM:<a@b.example>"},
        // An escape sequence that would clear the screen and retitle the window.
        {"RCPT TO:\x1B[2J\x1B]0;owned\x07", "RCPT TO:\\x1B[2J\\x1B]0;owned\\x07"},
        {"one\r\nline\ttwo", "one\\x0D\\x0Aline\\x09two"},
        {std::string("zero\0byte", 9), "zero\\x00byte"},
        // Windows paths, UTF-8 characters and the bytes from 0x20 up stand as written.
        {"C:\\Program Files\\\xC3\x84pp.exe", "C:\\Program Files\\\xC3\x84pp.exe"},
        {" ~\x7F", " ~\x7F"},
        {"\x1F", "\\x1F"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableText(c.text), c.shown) << c.shown;
}

} // namespace
} // namespace hv
