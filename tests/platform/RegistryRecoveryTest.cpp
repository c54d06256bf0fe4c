// The SQLite store opened on files that are damaged or cannot be written: it starts all the same, says
// which file, what was wrong and what it did, keeps a damaged file aside and recovers what it can.

#include "platform/RegEdit4.h"
#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/PermissionBits.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <regex>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kHkcu = "HKEY_CURRENT_USER.db";
constexpr const char* kBigKey = "Software\\Big";
constexpr int kBigValues = 40;
constexpr const char* kMarker = "PAGE-TO-DAMAGE";

Bytes readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string bigName(int i) {
    return "v" + std::to_string(100 + i).substr(1);
}

// About a quarter of a page each, so that the values spread over several pages; one carries a marker
// by which a test finds its page.
Bytes bigData(int i) {
    Bytes data(1000, uint8_t(i));
    if (i == kBigValues / 2)
        std::copy_n(kMarker, std::strlen(kMarker), data.begin() + 500);
    return data;
}

// Five keys and 43 values below HKCU, one value in HKLM.
void fillStore(const std::string& dir) {
    auto reg = openSqliteRegistry(dir);
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "Software\\Kept\\A"), RegStatus::Ok);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "Software\\Kept\\b"), RegStatus::Ok);
    ASSERT_EQ(writeDword(*reg, RegRoot::CurrentUser, "Software\\Kept\\A", "one", 1), RegStatus::Ok);
    ASSERT_EQ(writeString(*reg, RegRoot::CurrentUser, "Software\\Kept\\A", "two", "text"), RegStatus::Ok);
    ASSERT_EQ(reg->setValue(RegRoot::CurrentUser, "Software\\Kept\\b", "", RegType::Binary, Bytes{1, 2}),
              RegStatus::Ok);
    ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, kBigKey), RegStatus::Ok);
    ASSERT_TRUE(reg->transaction([&] {
        for (int i = 0; i < kBigValues; ++i) {
            if (reg->setValue(RegRoot::CurrentUser, kBigKey, bigName(i), RegType::Binary, bigData(i)) !=
                RegStatus::Ok)
                return false;
        }
        return true;
    }));
    ASSERT_EQ(writeDword(*reg, RegRoot::LocalMachine, "Software\\Other", "kept", 7), RegStatus::NotFound);
    ASSERT_EQ(reg->createKey(RegRoot::LocalMachine, "Software\\Other"), RegStatus::Ok);
    ASSERT_EQ(writeDword(*reg, RegRoot::LocalMachine, "Software\\Other", "kept", 7), RegStatus::Ok);
}

struct Count {
    size_t keys = 0;
    size_t values = 0;
};

Count countBelow(Registry& reg, const std::string& path) {
    Count count;
    std::string name;
    for (uint32_t i = 0; reg.enumValue(RegRoot::CurrentUser, path, i, name) == RegStatus::Ok; ++i)
        ++count.values;
    for (uint32_t i = 0; reg.enumSubKey(RegRoot::CurrentUser, path, i, name) == RegStatus::Ok; ++i) {
        const Count below = countBelow(reg, path.empty() ? name : path + "\\" + name);
        count.keys += 1 + below.keys;
        count.values += below.values;
    }
    return count;
}

// The files in the folder whose names mark them as a kept damaged copy of the HKCU file.
std::vector<std::string> keptAside(const std::string& dir) {
    static const std::regex kName(R"(HKEY_CURRENT_USER\.db\.damaged-\d{8}-\d{6})");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (std::regex_match(entry.path().filename().string(), kName))
            names.push_back(entry.path().string());
    }
    return names;
}

// ----- Ways of damaging the HKCU file -----

void damageHeader(const std::string& file) {
    Bytes bytes = readBytes(file);
    std::fill_n(bytes.begin(), 100, uint8_t(0xA5));
    writeBytes(file, bytes);
}

// Makes the page that holds the marker unreadable: its b-tree header is overwritten.
void damageMarkedPage(const std::string& file) {
    Bytes bytes = readBytes(file);
    const uint32_t pageSize = uint32_t(bytes[16]) << 8 | bytes[17];
    const auto at = std::search(bytes.begin(), bytes.end(), kMarker, kMarker + std::strlen(kMarker));
    ASSERT_NE(at, bytes.end());
    const size_t page = size_t(at - bytes.begin()) / pageSize * pageSize;
    std::fill_n(bytes.begin() + std::ptrdiff_t(page), 12, uint8_t(0xFF));
    writeBytes(file, bytes);
}

void emptyFile(const std::string& file) {
    writeBytes(file, {});
}

void noDatabase(const std::string& file) {
    writeBytes(file, Bytes(8192, 'G'));
}

// What the store made of the damaged file.
using Recovered = std::function<void(Registry&, const Count&)>;

void everythingKept(Registry& reg, const Count& count) {
    EXPECT_EQ(count.keys, 5u);
    EXPECT_EQ(count.values, 43u);
    EXPECT_EQ(readDword(reg, RegRoot::CurrentUser, "software\\kept\\a", "ONE"), 1u);
    RegValue big;
    ASSERT_EQ(reg.queryValue(RegRoot::CurrentUser, kBigKey, bigName(kBigValues / 2), big), RegStatus::Ok);
    EXPECT_EQ(big.data, bigData(kBigValues / 2));
}

// Only the values on the damaged page are lost; every key, and the values on other pages, are kept
// in their order.
void allButTheDamagedPage(Registry& reg, const Count& count) {
    EXPECT_EQ(count.keys, 5u);
    EXPECT_LT(count.values, 43u);
    EXPECT_GE(count.values, 43u - 6);
    RegValue value;
    EXPECT_EQ(reg.queryValue(RegRoot::CurrentUser, kBigKey, bigName(kBigValues / 2), value),
              RegStatus::NotFound);
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; reg.enumValue(RegRoot::CurrentUser, kBigKey, i, name, &value) == RegStatus::Ok;
         ++i) {
        EXPECT_EQ(value.data, bigData(std::stoi(name.substr(1)))) << name;
        names.push_back(name);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), bigName(0));
    EXPECT_EQ(names.back(), bigName(kBigValues - 1));
    EXPECT_EQ(readDword(reg, RegRoot::CurrentUser, "Software\\Kept\\A", "one"), 1u);
    // The export that one damaged page used to fail now runs through.
    std::string text;
    EXPECT_EQ(exportRegEdit4(reg, RegRoot::CurrentUser, "Software", text), RegStatus::Ok);
}

void nothingKept(Registry&, const Count& count) {
    EXPECT_EQ(count.keys, 0u);
    EXPECT_EQ(count.values, 0u);
}

struct DamageCase {
    const char* name;
    void (*damage)(const std::string& file);
    const char* reason; // in the message
    Recovered recovered;
};

const DamageCase kDamageCases[] = {
    {"damaged header", damageHeader, "file is not a database", everythingKept},
    {"damaged page in the middle", damageMarkedPage, "integrity check failed", allButTheDamagedPage},
    {"empty file", emptyFile, "the file is empty", nothingKept},
    {"no database at all", noDatabase, "file is not a database", nothingKept},
};

TEST(RegistryRecovery, ADamagedFileIsKeptAsideAndWhatCanBeReadStartsInANewOne) {
    for (const DamageCase& c : kDamageCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fillStore(dir.path());
        const std::string file = dir.file(kHkcu);
        c.damage(file);
        const Bytes damaged = readBytes(file);

        RegistryOpenReport report;
        auto reg = openSqliteRegistry(dir.path(), &report);
        ASSERT_NE(reg, nullptr) << report.error;
        EXPECT_FALSE(report.readOnly);

        const auto aside = keptAside(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readBytes(aside[0]), damaged) << "the damaged file is kept as it was";

        ASSERT_EQ(report.notes.size(), 1u);
        const std::string& note = report.notes[0];
        EXPECT_NE(note.find(file), std::string::npos) << note;
        EXPECT_NE(note.find(c.reason), std::string::npos) << note;
        EXPECT_NE(note.find(aside[0]), std::string::npos) << note;
        const Count count = countBelow(*reg, "");
        const std::string counted = std::to_string(count.keys) +
                                    (count.keys == 1 ? " key and " : " keys and ") +
                                    std::to_string(count.values) + (count.values == 1 ? " value" : " values");
        EXPECT_NE(note.find(counted), std::string::npos) << note;
        c.recovered(*reg, count);

        EXPECT_EQ(readDword(*reg, RegRoot::LocalMachine, "Software\\Other", "kept"), 7u)
            << "other roots untouched";
        EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "Software\\After", "saved", 1), RegStatus::NotFound);
        ASSERT_EQ(reg->createKey(RegRoot::CurrentUser, "Software\\After"), RegStatus::Ok);
        EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "Software\\After", "saved", 1), RegStatus::Ok);

        // The new file is sound: the next start has nothing to say.
        reg.reset();
        reg = openSqliteRegistry(dir.path(), &report);
        ASSERT_NE(reg, nullptr) << report.error;
        EXPECT_TRUE(report.notes.empty()) << report.notes.front();
        EXPECT_EQ(keptAside(dir.path()).size(), 1u);
        EXPECT_EQ(readDword(*reg, RegRoot::CurrentUser, "Software\\After", "saved"), 1u);
    }
}

struct ReadOnlyCase {
    const char* name;
    const char* locked; // relative to the store's folder; "" for the folder itself
    unsigned mode;
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"read-only folder", "", 0500},
    {"read-only file", kHkcu, 0400},
};

TEST(RegistryRecovery, AStoreThatCannotBeWrittenOpensReadOnlyAndRefusesEveryChange) {
    for (const ReadOnlyCase& c : kReadOnlyCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fillStore(dir.path());
        const std::string locked = *c.locked ? dir.file(c.locked) : dir.path();
        fs::permissions(locked, fs::perms(c.mode), fs::perm_options::replace);
        test::PermissionBitsApply bits;
        if (!bits.active())
            GTEST_SKIP() << "permission bits cannot be made to apply";

        RegistryOpenReport report;
        auto reg = openSqliteRegistry(dir.path(), &report);
        ASSERT_NE(reg, nullptr) << report.error;
        EXPECT_TRUE(report.readOnly);
        ASSERT_EQ(report.notes.size(), 1u);
        const std::string& note = report.notes[0];
        EXPECT_NE(note.find(locked + " "), std::string::npos) << note;
        EXPECT_NE(note.find("Permission denied"), std::string::npos) << note;
        EXPECT_NE(note.find("read-only"), std::string::npos) << note;
        EXPECT_TRUE(keptAside(dir.path()).empty());

        // Everything reads as it was saved.
        everythingKept(*reg, countBelow(*reg, ""));
        EXPECT_EQ(readDword(*reg, RegRoot::LocalMachine, "Software\\Other", "kept"), 7u);

        // Every change to a root that cannot be written fails, alone or grouped, and changes nothing.
        EXPECT_EQ(reg->createKey(RegRoot::CurrentUser, "Software\\New"), RegStatus::Failed);
        EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "Software\\Kept\\A", "one", 2), RegStatus::Failed);
        EXPECT_EQ(reg->deleteValue(RegRoot::CurrentUser, "Software\\Kept\\A", "two"), RegStatus::Failed);
        EXPECT_EQ(reg->deleteTree(RegRoot::CurrentUser, "Software\\Kept"), RegStatus::Failed);
        EXPECT_FALSE(reg->transaction([&] {
            return writeDword(*reg, RegRoot::CurrentUser, "Software\\Kept\\A", "one", 3) == RegStatus::Ok;
        }));
        everythingKept(*reg, countBelow(*reg, ""));
        // Only the file is locked in the second case: the other roots are written as usual.
        const RegStatus other = writeDword(*reg, RegRoot::LocalMachine, "Software\\Other", "kept", 8);
        EXPECT_EQ(other, *c.locked ? RegStatus::Ok : RegStatus::Failed);

        reg.reset();
        fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
    }
}

// Another process with a connection to the file, as the controller has while halvane-reg runs.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& file) {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(done[1]);
            sqlite3* db = nullptr;
            sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            // A first read makes the connection take the lock it keeps while open.
            sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr);
            char byte = 1;
            [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
            // Until the test closes its end, with an upper bound should it never do so.
            pollfd end{done[0], POLLIN, 0};
            poll(&end, 1, 60000);
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        m_done = done[1];
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        m_ready = poll(&wait, 1, 30000) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~OtherConnection() {
        if (m_done >= 0)
            close(m_done);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    int m_done = -1;
    bool m_ready = false;
};

// A damaged file that another program has open is not moved from under it, which would send that
// program's later saves into the kept copy: it stays in place, and what can be read of it is used
// read-only.
TEST(RegistryRecovery, ADamagedFileInUseElsewhereIsLeftInPlaceAndReadOnly) {
    test::TempDir dir;
    fillStore(dir.path());
    const std::string file = dir.file(kHkcu);
    OtherConnection other(file);
    ASSERT_TRUE(other.ready());
    damageMarkedPage(file);
    const Bytes damaged = readBytes(file);

    RegistryOpenReport report;
    auto reg = openSqliteRegistry(dir.path(), &report);
    ASSERT_NE(reg, nullptr) << report.error;
    EXPECT_TRUE(report.readOnly);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find(file), std::string::npos) << report.notes[0];
    EXPECT_NE(report.notes[0].find("another program has it open"), std::string::npos) << report.notes[0];
    EXPECT_TRUE(keptAside(dir.path()).empty());
    EXPECT_EQ(readBytes(file), damaged);

    const Count count = countBelow(*reg, "");
    EXPECT_NE(report.notes[0].find(std::to_string(count.keys) + " keys and " + std::to_string(count.values)),
              std::string::npos)
        << report.notes[0];
    allButTheDamagedPage(*reg, count);
    EXPECT_EQ(writeDword(*reg, RegRoot::CurrentUser, "Software\\Kept\\A", "one", 2), RegStatus::Failed);
}

TEST(RegistryRecovery, AFolderThatCannotBeMadeIsNamedWithTheReason) {
    test::TempDir dir;
    std::ofstream(dir.file("a-file")) << "x";
    RegistryOpenReport report;
    EXPECT_EQ(openSqliteRegistry(dir.file("a-file/halvane"), &report), nullptr);
    EXPECT_NE(report.error.find(dir.file("a-file/halvane")), std::string::npos) << report.error;
    EXPECT_NE(report.error.find("Not a directory"), std::string::npos) << report.error;
}

} // namespace
} // namespace hv
