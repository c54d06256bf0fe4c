// The baseline file: its byte layout, damaged and hostile files, and the load, rebuild and save rules.

#include "anomaly/PerfArchive.h"

#include "PerfFixtures.h"
#include "anomaly/PerfCheckList.h"
#include "platform/ByteOrder.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;

// Exercises the baseline format in two stages, in memory and then on disk. The archive tests
// encode sample checks, or write raw records field by field so that one field can be wrong, and
// compare what the decoder keeps, drops and reports as damaged. The file tests then put such bytes
// where a check list expects its baselines, let the list load, sync or save, and read the file
// again to see what was stored. Both stages pass the same time limit to the decoder, as it judges
// training starts against it.
std::unique_ptr<CPerfCheck> sampleCheck(const PerfSettings& settings, std::string name) {
    auto check = std::make_unique<CPerfCheck>(std::move(name), settings);
    check->m_trainingStart = 1'600'000'000;
    check->m_windowCount = {11, 22, 33, 0};
    for (uint32_t window = 0; window < kPerfWindows; ++window) {
        for (uint32_t series = 0; series < kPerfSeries; ++series) {
            // Each slot gets its own value, so a swapped index shows up: normal of window 2,
            // series 0 is 20.25, and peak of window 3, series 1 is 301.5. Quarters and halves are
            // exact in binary, which lets the tests compare doubles with plain equality.
            check->m_normal[window][series] = window * 10 + series + 0.25;
            check->m_peak[window][series] = window * 100 + series + 0.5;
        }
    }
    return check;
}

class PerfArchiveTest : public ::testing::Test {
protected:
    Bytes encode(const std::vector<std::unique_ptr<CPerfCheck>>& checks) {
        return encodePerfBaselines(checks);
    }
    auto decode(const Bytes& bytes) { return decodePerfBaselines(bytes, machine.settings, perfTimeLimit()); }

    test::PerfMachine machine;
};

TEST_F(PerfArchiveTest, RecordLayoutAtItsOffsets) {
    std::vector<std::unique_ptr<CPerfCheck>> checks;
    checks.push_back(sampleCheck(machine.settings, "app"));
    const Bytes bytes = encode(checks);

    // One record after the 4-byte count: 1 length byte, 3 name bytes, 12 for the time (marker plus
    // 64 bits), four 32-bit window counts and sixteen doubles, 164 bytes in all. The fixed offsets
    // below hold only for a three-letter name.
    ASSERT_EQ(bytes.size(), 4u + 1 + 3 + 12 + 16 + 128);
    EXPECT_EQ(readU32(bytes, 0), 1u);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 8), "app");
    EXPECT_EQ(readU32(bytes, 8), kPerfTimeMarker);
    EXPECT_EQ(readU32(bytes, 12), 1'600'000'000u);
    EXPECT_EQ(readU32(bytes, 16), 0u) << "high half of the 64-bit time";
    EXPECT_EQ(readU32(bytes, 20), 11u);
    EXPECT_EQ(readU32(bytes, 32), 0u) << "reserved window count";
    // Series 0: normal 0-3, then peak 0-3; series 1 follows. Window 2 normal of series 0 is 20.25.
    const auto doubleAt = [&](size_t at) { return std::bit_cast<double>(readU64(bytes, at)); };
    // The file puts the series outermost while memory puts the window first. The double's index is
    // series * 8, plus 4 for a peak, plus the window: index 15 is series 1, peak, window 3, hence
    // 301.5 below.
    EXPECT_EQ(doubleAt(36 + 2 * 8), 20.25);
    EXPECT_EQ(doubleAt(36 + 4 * 8), 0.5) << "peak 0 of series 0";
    EXPECT_EQ(doubleAt(36 + 8 * 8), 1.25) << "normal 0 of series 1";
    EXPECT_EQ(doubleAt(36 + 15 * 8), 301.5) << "peak 3 of series 1";

    const PerfBaselineRead back = decode(bytes);
    EXPECT_FALSE(back.damaged);
    ASSERT_EQ(back.checks.size(), 1u);
    const CPerfCheck& read = *back.checks[0];
    EXPECT_EQ(read.m_name, "app");
    EXPECT_EQ(read.m_trainingStart, 1'600'000'000);
    EXPECT_EQ(read.m_windowCount, checks[0]->m_windowCount);
    EXPECT_EQ(read.m_normal, checks[0]->m_normal);
    EXPECT_EQ(read.m_peak, checks[0]->m_peak);
    EXPECT_TRUE(read.Rings().empty());
}

// The prefix grows in steps: one byte up to 254, then 0xFF with a 16-bit length up to 0xFFFD, then
// 0xFF 0xFFFF with a 32-bit length. 0xFFFE already needs the longest form because that 16-bit
// value marks wide text. 70000 is 0x11170, stored low byte first as 70 11 01 00.
TEST_F(PerfArchiveTest, NameLengthPrefixes) {
    struct Case {
        size_t length;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CPerfCheck>> checks;
        checks.push_back(sampleCheck(machine.settings, std::string(c.length, 'n')));
        const Bytes bytes = encode(checks);
        // The prefix starts at offset 4, right after the record count.
        EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 4 + c.prefix.size()), c.prefix) << c.length;
        const PerfBaselineRead back = decode(bytes);
        EXPECT_FALSE(back.damaged) << c.length;
        ASSERT_EQ(back.checks.size(), 1u) << c.length;
        EXPECT_EQ(back.checks[0]->m_name.size(), c.length);
    }
}

// Builds a file by hand: count, then records whose name and time fields the test chooses.
struct RawFile {
    PerfArchiveWriter out;
    // The count is written as given and is not tied to the records that follow, which lets a test
    // claim more records than it supplies.
    explicit RawFile(uint32_t count) { out.U32(count); }
    // Completes a record with four counts and sixteen doubles that the decoder accepts, so any
    // damage reported comes from the field under test.
    void rest() {
        for (int i = 0; i < 4; ++i) {
            out.U32(1);
        }
        for (int i = 0; i < 16; ++i) {
            out.Double(2.0);
        }
    }
    void record(std::string_view name, int64_t start) {
        out.Text(name);
        out.Time(start);
        rest();
    }
    Bytes bytes() const { return out.Bytes(); }
};

// When the word after the name is not the marker, it is itself the time and is sign-extended:
// 0xFFFFFFFF reads as -1, not as 4294967295. No 64-bit value follows in this form.
TEST_F(PerfArchiveTest, ShortTimeFormIsASigned32BitTime) {
    struct Case {
        uint32_t raw;
        int64_t start;
    };
    for (const Case c : {Case{1000, 1000}, Case{0xFFFFFFFFu, -1}, Case{0x7FFFFFFF, 0x7FFFFFFF}}) {
        RawFile file(1);
        file.out.Text("old");
        // Written as a bare 32-bit word because Time() would put the marker in front.
        file.out.U32(c.raw);
        file.rest();
        const PerfBaselineRead back = decode(file.bytes());
        ASSERT_EQ(back.checks.size(), 1u);
        EXPECT_EQ(back.checks[0]->m_trainingStart, c.start);
    }
}

// Decoding stops at the first bad record, since the start of the next one can't be found reliably
// after it. What was read whole stays, and dropped() is the claimed count less the kept checks:
// with three claimed and the second bad, 1 is kept and 2 are dropped, although the third is well
// formed.
TEST_F(PerfArchiveTest, DamageKeepsTheChecksReadWholeBeforeIt) {
    const int64_t limit = perfTimeLimit();
    struct Case {
        const char* what;
        Bytes bytes;
        size_t kept;
        size_t dropped;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, 0, 0});
    cases.push_back({"cut count", {1, 0}, 0, 0});
    {
        RawFile file(2);
        file.record("one", 5);
        cases.push_back({"count above the records", file.bytes(), 1, 1});
    }
    // The four zero bytes give an empty name and then only three bytes, too few for a time. The
    // read has to end with the data, however many records the count claims.
    cases.push_back({"count of four billion", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 0xFFFFFFFF});
    {
        RawFile file(1);
        file.out.U8(0xFF);
        file.out.U16(0xFFFE);
        file.rest();
        cases.push_back({"wide-text marker", file.bytes(), 0, 1});
    }
    {
        RawFile file(1);
        file.out.U8(0xFF);
        file.out.U16(0xFFFF);
        // The claimed length is close to 4 GiB while only the 144 bytes from rest() follow, so the
        // length must be checked against what is left before the name is taken.
        file.out.U32(0xFFFFFFF0u);
        file.rest();
        cases.push_back({"name longer than the file", file.bytes(), 0, 1});
    }
    {
        RawFile file(1);
        file.record("late", limit);
        cases.push_back({"training start in the year 3000", file.bytes(), 0, 1});
    }
    {
        RawFile file(3);
        file.record("fine", 5);
        file.record("late", INT64_MAX);
        file.record("after", 5);
        cases.push_back({"second record from the far future", file.bytes(), 1, 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PerfBaselineRead read = decode(c.bytes);
        EXPECT_TRUE(read.damaged);
        EXPECT_EQ(read.checks.size(), c.kept);
        EXPECT_EQ(read.dropped(), c.dropped);
    }

    // The limit is exclusive: a start equal to it was refused above, and one second less is
    // accepted.
    RawFile edge(1);
    edge.record("edge", limit - 1);
    EXPECT_FALSE(decode(edge.bytes()).damaged) << "the last second before the year 3000 is a valid start";

    // Every cut of a valid file is damaged and keeps the records before the cut; bytes after the last
    // record are ignored.
    RawFile valid(2);
    valid.record("first", 7);
    // The end of the first record, 166 bytes including the count. A cut exactly here already keeps
    // that record, hence the >= in the loop.
    const size_t firstEnd = valid.bytes().size();
    // A 300-letter name needs the three-byte prefix, so some of the cuts fall inside a prefix and
    // not just inside names and numbers.
    valid.record(std::string(300, 'x'), 9);
    Bytes bytes = valid.bytes();
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const PerfBaselineRead read = decode(Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(size)));
        EXPECT_TRUE(read.damaged);
        ASSERT_EQ(read.checks.size(), size >= firstEnd ? 1u : 0u);
        if (!read.checks.empty()) {
            EXPECT_EQ(read.checks[0]->m_name, "first");
        }
    }
    bytes.push_back(0xAB);
    EXPECT_FALSE(decode(bytes).damaged);
    EXPECT_EQ(decode(bytes).checks.size(), 2u);
}

// Baseline values must be finite and not negative, and a window count may go up to 2^32 - 2. Zero
// is valid for both.
TEST_F(PerfArchiveTest, ValuesNoBaselineHoldsAreDamage) {
    struct Case {
        const char* what;
        double value;
        uint32_t count;
        bool possible;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"ordinary", 12.5, 7, true},
        {"zero", 0.0, 0, true},
        {"large count", 1.0, 0xFFFFFFFE, true},
        {"not a number", kNaN, 7, false},
        {"infinity", kInfinity, 7, false},
        {"minus infinity", -kInfinity, 7, false},
        {"negative", -0.5, 7, false},
        {"count of 2^32 - 1", 1.0, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        // The value stands in each of the sixteen places in turn, the count in each of the four.
        for (size_t place = 0; place < 16; ++place) {
            SCOPED_TRACE(std::string(c.what) + " at place " + std::to_string(place));
            RawFile file(1);
            file.out.Text("app");
            file.out.Time(100);
            for (size_t i = 0; i < 4; ++i) {
                // Sixteen places fold onto four counts, so each count slot is tried four times. In
                // every case at most one of value and count is bad, which shows which of the two
                // the decoder refused.
                file.out.U32(i == place % 4 ? c.count : 1);
            }
            for (size_t i = 0; i < 16; ++i) {
                file.out.Double(i == place ? c.value : 2.0);
            }
            EXPECT_EQ(decode(file.bytes()).damaged, !c.possible);
        }
    }
}

// The limit is midnight on 1 January 3000 in the local zone, so its number of seconds depends on
// the time zone of the process. tm_year counts from 1900 and tm_yday from 0.
TEST_F(PerfArchiveTest, YearThreeThousandIsLocalTime) {
    const int64_t limit = perfTimeLimit();
    std::tm local{};
    const std::time_t asTime = static_cast<std::time_t>(limit);
    ASSERT_NE(localtime_r(&asTime, &local), nullptr);
    EXPECT_EQ(local.tm_year + 1900, 3000);
    EXPECT_EQ(local.tm_yday, 0);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_min, 0);
}

class PerfBaselineFileTest : public ::testing::Test {
protected:
    // ASSERT_TRUE leaves only this helper when it fails; the calling test runs on.
    void writeFile(const Bytes& bytes) { ASSERT_TRUE(writeFileAtomic(path, bytes)); }
    std::vector<std::string> storedNames() {
        const auto bytes = readWholeFile(path);
        std::vector<std::string> names;
        // A missing file yields an empty list, which a comparison with the expected names then
        // reports. ASSERT macros can't be used here because the function returns a value.
        if (!bytes) {
            return names;
        }
        const PerfBaselineRead read = decodePerfBaselines(*bytes, machine.settings, perfTimeLimit());
        EXPECT_FALSE(read.damaged) << "a saved file always reads back";
        for (const auto& check : read.checks) {
            names.push_back(check->m_name);
        }
        return names;
    }
    std::vector<std::string> listNames() {
        const auto lock = list.Lock();
        std::vector<std::string> names;
        for (const auto& check : list.Checks()) {
            names.push_back(check->m_name);
        }
        return names;
    }

    test::ScopedXdg xdg;
    test::TempDir dir;
    test::PerfMachine machine;
    // Members are built in the order they are declared, so dir and machine must stay above path
    // and list, which use them.
    std::string path = dir.file("perfbsec.dat");
    CPerfCheckList list{machine.settings, path};
    PerfWatchSources sources{{"C:\\Apps\\fresh.exe"}, {}, {}};
};

// A damaged or missing file is repaired in one load: records read whole come first, then source
// names not yet present, and the result is saved. All cases share one list, so a load must also
// replace what the previous case left; otherwise "fresh" would stand before "kept" in the second
// case.
TEST_F(PerfBaselineFileTest, UnreadableFilesAreRebuiltFromTheSources) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        std::optional<Bytes> file; // nothing: no file at all
        Names names;
    };
    RawFile future(2);
    future.record("kept", 100);
    future.record("doomed", perfTimeLimit() + 86400 * 365);
    RawFile cut(1);
    cut.record("cut", 100);
    Bytes cutBytes = cut.bytes();
    cutBytes.pop_back();
    const Case cases[] = {
        {"missing", std::nullopt, {"fresh"}},
        {"year 3000", future.bytes(), {"kept", "fresh"}},
        {"cut short", cutBytes, {"fresh"}},
        {"empty", Bytes{}, {"fresh"}},
    };
    for (const Case& c : cases) {
        removeFile(path);
        if (c.file) {
            writeFile(*c.file);
        }
        list.LoadBaselines(sources);
        EXPECT_EQ(listNames(), c.names) << c.what;
        EXPECT_EQ(storedNames(), c.names) << c.what << ": the rebuilt list is saved";
    }
}

// An undamaged file is taken alone: the sources are not consulted, so "fresh" does not appear.
// Only a later sync would add it.
TEST_F(PerfBaselineFileTest, ReadableFileIsTakenAsItStands) {
    std::vector<std::unique_ptr<CPerfCheck>> checks;
    checks.push_back(sampleCheck(machine.settings, "learned"));
    checks.push_back(sampleCheck(machine.settings, "LEARNED")); // duplicates are kept as stored
    writeFile(encodePerfBaselines(checks));

    list.LoadBaselines(sources);
    EXPECT_EQ(listNames(), (std::vector<std::string>{"learned", "LEARNED"})) << "loading adds no sources";
    {
        const auto lock = list.Lock();
        EXPECT_EQ(list.Checks()[0]->m_windowCount, checks[0]->m_windowCount);
        EXPECT_EQ(list.Checks()[1]->m_peak, checks[1]->m_peak);
    }

    // A save writes the same bytes back, in the marker form of the time.
    ASSERT_TRUE(list.SaveBaselines());
    EXPECT_EQ(readWholeFile(path), encodePerfBaselines(checks));
}

TEST_F(PerfBaselineFileTest, SaveReplacesTheFileWholeAndReportsFailure) {
    list.SyncCheckList(sources);
    EXPECT_EQ(storedNames(), std::vector<std::string>{"fresh"});
    // The second sync no longer mentions "fresh", yet it stays: a sync appends and never removes.
    list.SyncCheckList({{"C:\\Apps\\second.exe"}, {}, {}});
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"fresh", "second"}));

    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside the baselines";

    // Saving does not create the missing folder, so it fails. The sync after it still has to add
    // its check in memory, with only the file left unwritten.
    CPerfCheckList nowhere(machine.settings, dir.file("missing-folder/perfbsec.dat"));
    EXPECT_FALSE(nowhere.SaveBaselines());
    nowhere.SyncCheckList(sources); // a failed save is swallowed
    const auto lock = nowhere.Lock();
    EXPECT_EQ(nowhere.Checks().size(), 1u);
}

} // namespace
} // namespace hv
