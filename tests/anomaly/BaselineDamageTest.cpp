// The baseline files damaged near their end, as a full disk or a crash of another program leaves them:
// the records read whole before the damage survive the load, the rest are dropped, and the trace says
// how many of each.

#include "PerfFixtures.h"
#include "anomaly/MailArchive.h"
#include "anomaly/PerfArchive.h"
#include "anomaly/PerfCheckList.h"
#include "platform/ByteOrder.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace hv {
namespace {

using Bytes = std::vector<uint8_t>;

std::string traceLogText() {
    const auto bytes = readWholeFile(dataFolder() + "trace.log");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

CSMTPList mailOf(int records) {
    CSMTPList list;
    for (int i = 0; i < records; ++i)
        list.append({uint32_t(i % 3 == 0), i % 2 ? kSmtpRecipient : kSmtpMessage, 1'700'000'000 + i,
                     "<user" + std::to_string(i) + "@example.org>"});
    return list;
}

TEST(BaselineDamage, MailListsKeepTheirWholeRecords) {
    struct Case {
        const char* what;
        size_t keptRecords;
        void (*damage)(Bytes& bytes);
    };
    const Case cases[] = {
        {"last byte lost", 20, [](Bytes& b) { b.pop_back(); }},
        {"last record cut in its text", 20, [](Bytes& b) { b.resize(b.size() - 10); }},
        {"last attachment mark overwritten", 20, [](Bytes& b) { b[b.size() - 4] = 0x55; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedXdg xdg;
        test::TempDir dir;
        const std::string path = dir.file(kMailCurrentFile);
        const CSMTPList list = mailOf(21);
        Bytes bytes = encodeSmtpList(list);
        c.damage(bytes);
        ASSERT_TRUE(writeFileAtomic(path, std::span<const uint8_t>(bytes)));

        CSMTPList loaded;
        loadSmtpList(path, loaded);
        ASSERT_EQ(loaded.size(), c.keptRecords);
        EXPECT_TRUE(std::equal(loaded.records().begin(), loaded.records().end(), list.records().begin()));
        EXPECT_NE(traceLogText().find(path + " is damaged: 20 records kept, 1 dropped"), std::string::npos)
            << traceLogText();
    }
}

TEST(BaselineDamage, AWholeMailFileSaysNothing) {
    test::ScopedXdg xdg;
    test::TempDir dir;
    const std::string path = dir.file(kMailBaseFile);
    ASSERT_TRUE(saveSmtpList(path, mailOf(3)));
    CSMTPList loaded;
    loadSmtpList(path, loaded);
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(traceLogText().find("damaged"), std::string::npos);
}

std::unique_ptr<CPerfCheck> learnedCheck(const PerfSettings& settings, std::string name) {
    auto check = std::make_unique<CPerfCheck>(std::move(name), settings);
    check->m_trainingStart = test::kPerfNow - 86400;
    check->m_windowCount = {40, 8, 2, 0};
    for (uint32_t window = 0; window < kPerfWindows - 1; ++window) {
        check->m_normal[window] = {3.5, 12.0};
        check->m_peak[window] = {20.0, 14.0};
    }
    return check;
}

// Names of one length, so that every record of the file has the same size.
std::string nameOf(int i) {
    return std::string("app") + char('A' + i);
}

class PerfBaselineDamage : public ::testing::Test {
protected:
    // Eleven learned baselines; the file holds them in this order.
    Bytes elevenBaselines() {
        std::vector<std::unique_ptr<CPerfCheck>> checks;
        for (int i = 0; i < 11; ++i)
            checks.push_back(learnedCheck(machine.settings, nameOf(i)));
        return encodePerfBaselines(checks);
    }

    // Loads the file with one watched application that has no baseline yet.
    std::vector<std::string> loadedNames(const Bytes& file) {
        EXPECT_TRUE(writeFileAtomic(path, std::span<const uint8_t>(file)));
        list.LoadBaselines({{"C:\\Apps\\fresh.exe"}, {}, {}});
        const auto lock = list.Lock();
        std::vector<std::string> names;
        for (const auto& check : list.Checks()) {
            names.push_back(check->m_name);
            if (check->m_name != "fresh") {
                EXPECT_EQ(check->m_windowCount[0], 40u) << check->m_name << " keeps what it learned";
            }
        }
        return names;
    }

    test::ScopedXdg xdg;
    test::TempDir dir;
    test::PerfMachine machine;
    std::string path = dir.file(kPerfBaselineFile);
    CPerfCheckList list{machine.settings, path};
};

// The offset of a field of the last record: each record is the same size here.
size_t lastRecordField(const Bytes& bytes, size_t fieldOffset) {
    const size_t recordSize = (bytes.size() - 4) / 11;
    return 4 + 10 * recordSize + fieldOffset;
}

void putDouble(Bytes& bytes, size_t at, double value) {
    writeU64(bytes, at, std::bit_cast<uint64_t>(value));
}

TEST_F(PerfBaselineDamage, TheBaselinesBeforeTheDamageAreKept) {
    // Name "appN" (1 + 4 bytes), time (12), counts (16), then the doubles.
    constexpr size_t kCounts = 5 + 12;
    constexpr size_t kDoubles = kCounts + 16;
    struct Case {
        const char* what;
        void (*damage)(Bytes& bytes);
    };
    const Case cases[] = {
        {"last byte lost", [](Bytes& b) { b.pop_back(); }},
        {"last record cut in its name", [](Bytes& b) { b.resize(lastRecordField(b, 3)); }},
        {"a mean that is not a number",
         [](Bytes& b) {
             putDouble(b, lastRecordField(b, kDoubles), std::numeric_limits<double>::quiet_NaN());
         }},
        {"an infinite peak",
         [](Bytes& b) {
             putDouble(b, lastRecordField(b, kDoubles + 4 * 8), std::numeric_limits<double>::infinity());
         }},
        {"a negative thread count",
         [](Bytes& b) { putDouble(b, lastRecordField(b, kDoubles + 9 * 8), -1.0); }},
        {"a window count of 2^32 - 1",
         [](Bytes& b) { std::fill_n(b.begin() + ptrdiff_t(lastRecordField(b, kCounts)), 4, 0xFF); }},
    };
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back(nameOf(i));
    expected.push_back("fresh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeFile(dataFolder() + "trace.log");
        Bytes bytes = elevenBaselines();
        c.damage(bytes);
        EXPECT_EQ(loadedNames(bytes), expected);
        EXPECT_NE(traceLogText().find(path + " is damaged: 10 baselines kept, 1 dropped"), std::string::npos)
            << traceLogText();
        // The file is written anew, whole: it loads again as it stands, without a word.
        removeFile(dataFolder() + "trace.log");
        CPerfCheckList again(machine.settings, path);
        again.LoadBaselines({});
        EXPECT_EQ(again.Checks().size(), 11u);
        EXPECT_EQ(traceLogText().find("damaged"), std::string::npos);
    }
}

TEST_F(PerfBaselineDamage, AWholeFileSaysNothing) {
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i)
        expected.push_back(nameOf(i));
    EXPECT_EQ(loadedNames(elevenBaselines()), expected) << "loading adds no sources";
    EXPECT_EQ(traceLogText().find("damaged"), std::string::npos);
}

// A FIFO in place of a baseline file is read as a file that cannot be read, at once (a reader of a
// FIFO without a writer would wait for ever), and the trace says so. The performance baselines are
// then written anew in its place.
TEST_F(PerfBaselineDamage, AFifoInPlaceOfABaselineFileIsNamedAndReadAsEmpty) {
    const std::string mailPath = dir.file(kMailBaseFile);
    for (const std::string& fifo : {mailPath, path})
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    CSMTPList mail;
    EXPECT_FALSE(loadSmtpList(mailPath, mail).found);
    EXPECT_EQ(mail.size(), 0u);
    list.LoadBaselines({{"C:\\Apps\\fresh.exe"}, {}, {}});
    EXPECT_EQ(list.Checks().size(), 1u);
    for (const std::string& file : {mailPath, path})
        EXPECT_NE(traceLogText().find(file + " cannot be read: it is a FIFO, not a regular file"),
                  std::string::npos)
            << traceLogText();
    EXPECT_TRUE(fileExists(path)) << "a regular file replaces the FIFO";
}

} // namespace
} // namespace hv
