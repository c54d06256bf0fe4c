/*
 * Checks the trace log, its timestamps, the system line and the data folder. Most tests print
 * through a TraceLog whose folder and output are lambdas, then compare the captured output or the
 * file line by line. A line is an 18-character timestamp, the text and a line break, and a log
 * puts the system line ahead of the first one it prints. The last tests use the process-wide
 * functions, so they replace the XDG folders first.
 */
#include "platform/Diagnostics.h"

#include "platform/Environment.h"
#include "support/TempDir.h"
#include "support/TextPattern.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/utsname.h>
#include <thread>
#include <vector>

namespace hv {
namespace {

namespace fs = std::filesystem;

using test::fitsPattern;

// A file that cannot be opened reads as an empty string. Binary mode keeps each "\r\n" as written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits after each "\n", keeping the line breaks.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text after the last line feed becomes a line of its own: "a\nb" gives "a\n" and "b",
        // while empty text gives no lines.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Eighteen characters with the final space, which is why the tests split lines at 18.
constexpr char kStamp[] = "##/##/## ##:##:## ";

// A trace log of its own in a temporary folder, with its debugger output captured.
class TraceLogTest : public ::testing::Test {
protected:
    // The lambdas use m_dir and m_output, so m_log is declared after both: it is built last and
    // destroyed first.
    TraceLogTest()
        : m_log([this] { return m_dir.path() + "/"; }, [this](std::string_view l) { m_output += l; }) {}
    std::string file() { return readFile(m_dir.file("trace.log")); }

    test::TempDir m_dir;
    std::string m_output;
    TraceLog m_log;
};

TEST_F(TraceLogTest, TheFirstLineIsTheSystemLine) {
    m_log.print("IsVerifiedPublisher('%s','%s') returns %d", "C:\\a.exe", "NVL, Inc.", 2);
    m_log.print("second");
    auto lines = linesOf(file());
    // Two prints give three lines, because the system line comes before the first.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(18), systemLine());
    EXPECT_EQ(lines[1].substr(18), "IsVerifiedPublisher('C:\\a.exe','NVL, Inc.') returns 2\r\n");
    EXPECT_EQ(lines[2].substr(18), "second\r\n");
    for (const auto& line : lines)
        EXPECT_TRUE(fitsPattern(line.substr(0, 18), kStamp)) << line;
    EXPECT_EQ(m_output, file()) << "the debugger output gets the same lines";
}

TEST_F(TraceLogTest, LineBreaks) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"plain", "plain\r\n"},
        {"ends with a line feed\n", "ends with a line feed\n"},
        {"ends with both\r\n", "ends with both\r\n"},
        {"ends with a return\r", "ends with a return\r\r\n"},
        {"", "\r\n"},
    };
    // Gets the system line out of the way, so that each case below captures one line only.
    m_log.print("after the system line");
    for (const auto& c : cases) {
        m_output.clear();
        m_log.print("%s", c.text);
        // The ending alone would also match a line with extra characters before it, so the exact
        // length is checked as well.
        EXPECT_EQ(m_output.size(), 18 + std::strlen(c.written)) << c.text;
        EXPECT_TRUE(m_output.ends_with(c.written)) << c.text;
    }
}

TEST_F(TraceLogTest, ALongLineIsCutAndStillEnds) {
    for (size_t length : {size_t(2000), size_t(2029), size_t(2030), size_t(100000)}) {
        m_output.clear();
        std::string text(length, 'x');
        m_log.print("%s", text.c_str());
        // The first round also captures the system line, so only the last line is measured.
        std::string last = linesOf(m_output).back();
        EXPECT_LE(last.size(), kMaxTraceLine) << length;
        EXPECT_TRUE(last.ends_with("x\r\n")) << length;
        // 20 is the timestamp's 18 characters plus "\r\n". The cut takes text, never the line
        // break.
        EXPECT_EQ(last.size(), std::min(length + 20, kMaxTraceLine)) << length;
    }
}

TEST_F(TraceLogTest, AppendsToWhatIsThere) {
    std::ofstream(m_dir.file("trace.log"), std::ios::binary) << "old line\r\n";
    m_log.print("new line");
    auto lines = linesOf(file());
    // The old line, the system line and the new one: a log writes its system line even when the
    // file already has content.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "old line\r\n");
    EXPECT_TRUE(lines[2].ends_with("new line\r\n"));
}

TEST(TraceLog, FailuresAreIgnored) {
    test::TempDir dir;
    std::string output;
    TraceLog log([&] { return dir.file("missing/folder/"); }, [&](std::string_view l) { output += l; });
    log.print("still shown");
    EXPECT_TRUE(output.ends_with("still shown\r\n"));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    // With neither a folder nor an output, print still has to return normally.
    TraceLog nowhere({}, {});
    nowhere.print("goes nowhere");
}

TEST_F(TraceLogTest, LinesFromSeveralThreadsStayWhole) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            // Each thread repeats its own letter, so a mixed line shows up as a foreign character.
            const std::string body(1500, char('a' + t));
            for (int i = 0; i < kLines; ++i)
                m_log.print("%d %s", t, body.c_str());
        });
    for (auto& th : threads)
        th.join();
    auto lines = linesOf(file());
    // 4 threads with 200 lines each, plus the system line, make 801.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines + 1));
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Timestamp, thread digit and space, body, line break: 1522 characters.
        ASSERT_EQ(line.size(), 18 + 2 + 1500 + 2u) << i;
        EXPECT_TRUE(fitsPattern(line.substr(0, 18), kStamp)) << i;
        const char thread = line[18];
        // The digit at 18 names the writer: '2' must be followed by 1500 times 'c'.
        EXPECT_EQ(line.substr(19), " " + std::string(1500, char('a' + thread - '0')) + "\r\n") << i;
    }
}

TEST(TraceTimestamp, UsesTheCLocaleFormats) {
    const char* savedTz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    std::string saved = savedTz ? savedTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(traceTimestamp(0), "01/01/70 00:00:00 ");
    EXPECT_EQ(traceTimestamp(1700000000), "11/14/23 22:13:20 ");
    EXPECT_EQ(traceTimestamp(951782400), "02/29/00 00:00:00 ");
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps the zone it last read, so it has to be told of the restored TZ too.
    tzset();
}

TEST(SystemLine, NamesThisSystem) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(systemLine(), std::string("OS: ") + u.sysname + " " + u.release + " " + u.version + "\r\n");
}

TEST(DataFolder, IsCreatedUnderTheDataHome) {
    std::string first;
    {
        test::ScopedXdg xdg;
        first = dataFolder();
        EXPECT_EQ(first, xdg.dataHome() + "/Norvelle/Halvane/");
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_EQ(dataFolder(), first);
    }
    test::ScopedXdg other;
    EXPECT_EQ(dataFolder(), other.dataHome() + "/Norvelle/Halvane/") << "follows a changed data home";
    EXPECT_TRUE(fs::is_directory(dataFolder()));
}

TEST(Trace, WritesToTheDataFolder) {
    test::ScopedXdg xdg;
    trace("process trace %u", 42u);
    std::string text = readFile(dataFolder() + "trace.log");
    // Searched for, not compared whole, since the system line and a timestamp come first. The
    // leading space is the end of that timestamp.
    EXPECT_NE(text.find(" process trace 42\r\n"), std::string::npos) << text;
}

} // namespace
} // namespace hv
