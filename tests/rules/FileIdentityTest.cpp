// Recorded size and last-write time of executables, and the check for changed programs.

#include "rules/FileIdentity.h"

#include "RulesMachine.h"
#include "platform/AsciiCase.h"
#include "platform/Files.h"
#include "rules/RuleKeys.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Exercises the size and last-write time kept for an executable: recorded as a registry value
// named by its path, read back, and compared with the file on disk. A test writes a real file,
// pins its time, and runs the record, read, ensure or check functions on a CHVApp built from that
// path. The object's m_fileSize and m_lastWriteTime hold the identity in memory, while stored()
// looks at the raw value. Record first when a check is meant to compare with the store, because
// without a record the fields in memory are compared.
class FileIdentityStore : public test::RulesMachine {
protected:
    // Must follow putFile, since writing the file again moves its time. The base is an arbitrary
    // fixed point on the file clock, so just the difference between two values of seconds matters.
    void setTime(const std::string& relative, int seconds) {
        fs::last_write_time(hostPath(relative),
                            fs::file_time_type(std::chrono::seconds(1'600'000'000 + seconds)));
    }
    // Any status but Ok becomes nullopt, so a missing value and a failed read look the same to a
    // test.
    std::optional<RegValue> stored(const std::string& name) {
        RegValue value;
        if (reg().queryValue(RegRoot::CurrentUser, kAppsInfoKey, name, value) != RegStatus::Ok)
            return std::nullopt;
        return value;
    }
};

TEST_F(FileIdentityStore, RecordWritesSizeThenTimeLowHalfFirst) {
    const std::string path = putFile("Tools/app.exe", "12345");
    setTime("Tools/app.exe", 0);
    CHVApp app(path);
    ASSERT_TRUE(recordFileIdentity(reg(), app, kAppsInfoKey));
    // Read back from the file and not computed from setTime's seconds, so the test does not depend
    // on the unit or on rounding by the file system.
    const uint64_t time = *fileLastWriteTime(path);
    EXPECT_EQ(app.m_fileSize, 5u);
    EXPECT_EQ(app.m_lastWriteTime, time);
    const auto value = stored(path);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, RegType::Binary);
    const auto expected = encodeFileIdentity(5, time);
    EXPECT_EQ(value->data, std::vector<uint8_t>(expected.begin(), expected.end()));
    // Byte 0 is the low byte of the size, 5, and the time's low byte comes at offset 8, after
    // eight bytes of size.
    EXPECT_EQ(value->data[0], 5);
    EXPECT_EQ(value->data[8], static_cast<uint8_t>(time));

    CHVApp again(path);
    ASSERT_TRUE(readFileIdentity(reg(), again, kAppsInfoKey));
    EXPECT_EQ(again.m_fileSize, 5u);
    EXPECT_EQ(again.m_lastWriteTime, time);
}

TEST_F(FileIdentityStore, ShortOrMistypedValuesCountAsMissing) {
    const std::string path = putFile("Tools/app.exe", "1234567");
    ASSERT_EQ(reg().createKey(RegRoot::CurrentUser, kAppsInfoKey), RegStatus::Ok);
    // The first two cases fail on length. The third has a full 16 bytes, so its type alone must
    // reject it.
    const struct {
        const char* what;
        RegType type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"15 bytes", RegType::Binary, std::vector<uint8_t>(15, 0xAA)},
        {"empty", RegType::Binary, {}},
        {"text", RegType::Sz, std::vector<uint8_t>(16, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(reg().setValue(RegRoot::CurrentUser, kAppsInfoKey, path, c.type, c.data), RegStatus::Ok);
        CHVApp app(path);
        // A marker: a failed read must leave the fields as they were.
        app.m_fileSize = 77;
        EXPECT_FALSE(readFileIdentity(reg(), app, kAppsInfoKey));
        EXPECT_EQ(app.m_fileSize, 77u);
        // Ensuring records the file anew.
        EXPECT_TRUE(ensureFileIdentity(reg(), app, kAppsInfoKey));
        // 7 is the length of the file's text, so the identity was taken from the disk and replaced
        // both the marker and the bad value.
        EXPECT_EQ(app.m_fileSize, 7u);
        EXPECT_EQ(stored(path)->data.size(), kFileIdentitySize);
    }
    // Longer values keep their first 16 bytes' meaning.
    std::vector<uint8_t> longer(20, 0);
    longer[0] = 3;
    ASSERT_EQ(reg().setValue(RegRoot::CurrentUser, kAppsInfoKey, path, RegType::Binary, longer),
              RegStatus::Ok);
    CHVApp app(path);
    EXPECT_TRUE(ensureFileIdentity(reg(), app, kAppsInfoKey));
    // The file has 7 bytes, so 3 shows that the 20-byte value was accepted and not recorded over.
    EXPECT_EQ(app.m_fileSize, 3u);
}

TEST_F(FileIdentityStore, SystemServicesNeverGetAnIdentity) {
    CHVApp services{std::string(kSystemServicesKey)};
    EXPECT_FALSE(recordFileIdentity(reg(), services, kAppsInfoKey));
    EXPECT_FALSE(ensureFileIdentity(reg(), services, kAppsInfoKey));
    std::string name;
    // Failing at index 0 means the key holds no value under any name, not just none for this
    // entry.
    EXPECT_NE(reg().enumValue(RegRoot::CurrentUser, kAppsInfoKey, 0, name), RegStatus::Ok);
}

TEST_F(FileIdentityStore, ChangeBitsForTimeAndSize) {
    const struct {
        const char* what;
        std::string content;
        int seconds;
        uint32_t change;
    } cases[] = {
        {"unchanged", "abcd", 0, 0},
        {"touched", "abcd", 60, kChangedTime},
        {"same time, other size", "abcdef", 0, kChangedSize},
        {"both", "abcdef", 60, kChangedTime | kChangedSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round records 4 bytes at second 0 again, whatever the round before left behind.
        const std::string path = putFile("Tools/app.exe", "abcd");
        setTime("Tools/app.exe", 0);
        CHVApp recorded(path);
        ASSERT_TRUE(recordFileIdentity(reg(), recorded, kAppsInfoKey));

        putFile("Tools/app.exe", c.content);
        // The rewrite moved the time. Pinning it to 0 again leaves the size as the sole difference
        // in the 6-byte case.
        setTime("Tools/app.exe", c.seconds);
        CHVApp app(path); // identity 0 in memory: the recorded one is read
        EXPECT_EQ(checkForChange(reg(), app, kAppsInfoKey), c.change);
    }
}

TEST_F(FileIdentityStore, WithoutRecordOrFileTheCheckSettlesQuietly) {
    const std::string path = putFile("Tools/app.exe", "abcd");
    CHVApp app(path);
    // Nothing recorded: the identity in memory is compared.
    app.m_fileSize = 4;
    app.m_lastWriteTime = *fileLastWriteTime(path);
    EXPECT_EQ(checkForChange(reg(), app, kAppsInfoKey), 0u);
    app.m_fileSize = 5;
    EXPECT_EQ(checkForChange(reg(), app, kAppsInfoKey), kChangedSize);

    // A vanished executable reports no change, and recording keeps the identity it had.
    ASSERT_TRUE(recordFileIdentity(reg(), app, kAppsInfoKey));
    fs::remove(hostPath("Tools/app.exe"));
    EXPECT_EQ(checkForChange(reg(), app, kAppsInfoKey), 0u);
    ASSERT_TRUE(recordFileIdentity(reg(), app, kAppsInfoKey));
    // The first recording replaced the 5 in memory with the real size 4, and recording again
    // without a file must not reset it.
    EXPECT_EQ(app.m_fileSize, 4u);
    // When a file appears there again it is compared with what was recorded before.
    putFile("Tools/app.exe", "substituted");
    // The new file has 11 bytes against the recorded 4. Its time is not pinned, so the time bit is
    // masked out.
    EXPECT_EQ(checkForChange(reg(), app, kAppsInfoKey) & kChangedSize, kChangedSize);
}

TEST_F(FileIdentityStore, CheckAllAsksRecordsAndPushes) {
    CHVApps apps;
    apps.AddNewApp(kSystemServicesKey);
    std::vector<std::string> paths;
    for (const char* name : {"Tools/a.exe", "Tools/b.exe", "Tools/c.exe"}) {
        paths.push_back(putFile(name, "old"));
        setTime(name, 0);
        ASSERT_TRUE(recordFileIdentity(reg(), *apps.AddNewApp(paths.back()), kAppsInfoKey));
    }
    putFile("Tools/a.exe", "new content");
    putFile("Tools/c.exe", "new content");

    std::vector<std::string> asked;
    int pushes = 0;
    auto refuseA = [&](CHVApp& app, uint32_t change) {
        asked.push_back(app.m_path);
        EXPECT_NE(change, 0u);
        return app.m_path != paths[0];
    };
    // The result counts the changes recorded, not those found: a and c are asked about, a is
    // refused, which leaves 1. The system services entry and the unchanged b are not asked about.
    EXPECT_EQ(checkAllForChanges(reg(), apps, kAppsInfoKey, refuseA, [&] { ++pushes; }), 1);
    EXPECT_EQ(asked, (std::vector<std::string>{paths[0], paths[2]}));
    EXPECT_EQ(pushes, 1);

    // The refused change is reported again; without a confirmation it is recorded at once.
    asked.clear();
    EXPECT_EQ(checkAllForChanges(reg(), apps, kAppsInfoKey, refuseA, {}), 0);
    EXPECT_EQ(asked, std::vector<std::string>{paths[0]});
    EXPECT_EQ(checkAllForChanges(reg(), apps, kAppsInfoKey, {}, [&] { ++pushes; }), 1);
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(checkAllForChanges(reg(), apps, kAppsInfoKey, {}, {}), 0);
}

TEST_F(FileIdentityStore, DeleteValueNamesTheApplication) {
    const std::string path = putFile("Tools/app.exe");
    CHVApp app(path);
    ASSERT_TRUE(recordFileIdentity(reg(), app, kAppsInfoKey));
    // The value was written under the path's own spelling and is removed through the upper-case
    // one, so the lookup has to ignore ASCII case.
    CHVApp otherCase(toUpperAscii(path));
    EXPECT_TRUE(deleteAppValue(reg(), otherCase, kAppsInfoKey));
    EXPECT_FALSE(stored(path));
    EXPECT_FALSE(deleteAppValue(reg(), app, kAppsInfoKey));
}

} // namespace
} // namespace hv
