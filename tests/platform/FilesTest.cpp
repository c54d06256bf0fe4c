/*
 * Checks file access by host path and by Windows path: facts about files, whole reads, atomic and
 * owner-only writes, appending, removal and permissions. The fixture gives each test its own XDG
 * folders, with a drive C below them, and an empty temporary folder. Tests build files with the
 * standard library or system calls, run the function on them and look at the result by the same
 * independent means. Reads that could block run on a second thread with a time limit, so a
 * regression fails the test and does not hang it.
 */
#include "platform/Files.h"

#include "platform/DriveMap.h"
#include "support/ScopedUmask.h"
#include "support/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

// Reads without the functions under test. A missing file gives an empty string, the same as an
// empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification time alike. The assertion leaves only this helper on failure; the
// calling test goes on.
void setModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class FilesTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the drive map is reset when the test's own
    // XDG folders are already in place.
    FilesTest() { resetDriveMap(); }

    test::ScopedXdg m_xdg;
    test::TempDir m_dir;
};

// File times count steps of 100 ns. Thus 1 s and 500 ns add 10000000 + 5, and 123456789 ns add
// 1234567, the last 89 ns being dropped. Times before 1601 stop at 0 and times too large for the
// result stop at its maximum.
TEST(FileTimeTest, ConvertsUnixTimesToFileTimes) {
    const struct {
        int64_t seconds;
        int64_t nanoseconds;
        uint64_t fileTime;
    } cases[] = {
        {0, 0, kFileTimeUnixEpoch},
        {1, 500, kFileTimeUnixEpoch + 10000000 + 5},
        {1700000000, 123456789, kFileTimeUnixEpoch + 17000000000000000ULL + 1234567},
        {-11644473600LL, 0, 0}, // 1601-01-01 itself
        {-11644473601LL, 0, 0}, // before 1601
        {std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(fileTimeFromUnix(c.seconds, c.nanoseconds), c.fileTime);
    }
}

TEST_F(FilesTest, ReportsSizeTimeAndKindByHostOrWindowsPath) {
    fs::create_directories(m_xdg.driveC() + "/Program Files/Acme");
    const std::string host = m_xdg.driveC() + "/Program Files/Acme/App.exe";
    std::ofstream(host) << "12345";
    setModificationTime(host, 1700000000, 123456789);
    const uint64_t expectedTime = kFileTimeUnixEpoch + 17000000001234567ULL;

    // The second path names the same file in another letter case, so it is found only if drive
    // mapping ignores case.
    for (const std::string& path : {host, std::string("c:\\PROGRAM FILES\\acme\\app.EXE")}) {
        SCOPED_TRACE(path);
        std::optional<FileFacts> facts = fileFacts(path);
        ASSERT_TRUE(facts);
        EXPECT_FALSE(facts->directory);
        EXPECT_EQ(facts->size, 5u);
        EXPECT_EQ(facts->lastWriteTime, expectedTime);
        EXPECT_TRUE(fileExists(path));
        EXPECT_EQ(fileSize(path), 5u);
        EXPECT_EQ(fileLastWriteTime(path), expectedTime);
    }
    EXPECT_TRUE(directoryExists("C:\\program files"));
    EXPECT_FALSE(fileExists("C:\\program files"));
    // A folder has size 0, whereas a missing path has no size at all; callers can tell the two
    // apart.
    EXPECT_EQ(fileSize("C:\\program files"), 0u);
    // Three ways to be missing: no such file on a mapped drive, a drive without a mapping, and a
    // network share.
    for (const char* missing :
         {"C:\\Program Files\\Acme\\Other.exe", "Q:\\unmapped.exe", "\\\\server\\share\\x"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(fileFacts(missing));
        EXPECT_FALSE(fileExists(missing));
        EXPECT_FALSE(fileSize(missing));
    }
}

TEST_F(FilesTest, SizesBeyondFourGigabytes) {
    const std::string path = m_dir.file("sparse.bin");
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The 5 is widened before the shift, as 5 << 30 does not fit in 32 bits. A size cut to 32 bits
    // would come out as 1073741831, not 5368709127.
    const off_t size = (off_t{5} << 30) + 7; // sparse: takes no disk space
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(fileSize(path), static_cast<uint64_t>(size));
}

TEST_F(FilesTest, ReadsWholeFilesWithinALimit) {
    const std::string path = m_dir.file("data.bin");
    const std::string content("a\0b\xFFtail", 7);
    std::ofstream(path, std::ios::binary) << content;
    std::optional<std::vector<uint8_t>> read = readWholeFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), content);
    // The limit is inclusive: seven bytes pass with 7 and are refused with 6, and a refused file
    // yields nothing, not its first part.
    EXPECT_TRUE(readWholeFile(path, 7));
    EXPECT_FALSE(readWholeFile(path, 6));

    std::ofstream(m_dir.file("empty"));
    std::optional<std::vector<uint8_t>> empty = readWholeFile(m_dir.file("empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(readWholeFile(m_dir.file("missing")));
    EXPECT_FALSE(readWholeFile(m_dir.path())); // a folder is not a file
}

// Runs `read` on a thread of its own and waits a generous minute for the answer. A FIFO reader
// still waiting then is released by opening and closing the write end, so that the test fails
// instead of hanging.
template <typename Read>
auto answerWithinAMinute(Read read, const std::string& what, const std::string& fifo) {
    // The future of std::async waits for its thread when destroyed, so merely giving up on a stuck
    // reader would still hang here.
    auto answer = std::async(std::launch::async, read);
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << what << " did not return";
        // With O_NONBLOCK, opening the write end fails at once if nobody has the FIFO open for
        // reading, so the rescue itself cannot block.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
    // Does not return before the reader has ended, which lets callers pass lambdas that capture
    // their locals by reference.
    return answer.get();
}

std::optional<std::vector<uint8_t>> readRegularWithinAMinute(const std::string& path,
                                                             const std::string& fifo) {
    return answerWithinAMinute([&] { return readRegularFile(path); }, path, fifo);
}

// Files the program reads whole at start-up (the mail lists, the baselines, the ini files) are read
// this way: a FIFO or a device in place of one must neither hold start-up nor feed it without end,
// and the caller learns why it got nothing.
TEST_F(FilesTest, ReadsWholeOnlyRegularFilesNeverWaitsAndSaysWhy) {
    std::ofstream(m_dir.file("data.bin"), std::ios::binary) << "0123456789";
    const std::string fifo = m_dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        bool read;
        std::string problem; // a part of the reason given
    };
    std::vector<Case> cases = {
        {"a regular file", m_dir.file("data.bin"), true, ""},
        {"a missing file", m_dir.file("missing"), false, ""},
        {"a folder", m_dir.path(), false, "it is a folder, not a regular file"},
        {"a FIFO without a writer", fifo, false, "it is a FIFO, not a regular file"},
        {"an endless character device", "/dev/zero", false, "it is a character device"},
        {"an empty character device", "/dev/null", false, "it is a character device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out non-empty, so the missing file, whose reason is expected to be empty, also
        // proves that old text is cleared.
        std::string problem = "unchanged";
        const auto read =
            answerWithinAMinute([&] { return readWholeFile(c.path, 1024, &problem); }, c.path, fifo);
        EXPECT_EQ(read.has_value(), c.read);
        if (!c.read) {
            // Position 0 makes this a prefix test. An empty expected reason is a prefix of
            // anything, hence the second check that both are empty or neither is.
            EXPECT_EQ(problem.find(c.problem), 0u) << problem;
            EXPECT_EQ(problem.empty(), c.problem.empty()) << problem;
        }
    }
    std::string problem;
    // The file holds ten bytes, one more than allowed, and the reason quotes the limit, not the
    // file's size.
    EXPECT_FALSE(readWholeFile(m_dir.file("data.bin"), 9, &problem));
    EXPECT_EQ(problem, "it is larger than 9 bytes");
    // A regular file that reports no size is read to its end all the same.
    if (fileExists("/proc/self/status")) {
        const auto status = readWholeFile("/proc/self/status");
        ASSERT_TRUE(status);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with "Name:".
        EXPECT_EQ(std::string(status->begin(), status->end()).rfind("Name:", 0), 0u);
    }
}

// readRegularFile differs from readWholeFile on a file that reports size 0 but yields text: it
// returns empty content, where the other reads on to the end.
TEST_F(FilesTest, ReadsOnlyRegularFilesAndNeverWaits) {
    const std::string content("MZ\0\xFFtail", 7);
    std::ofstream(m_xdg.driveC() + "/App.exe", std::ios::binary) << content;
    std::ofstream(m_dir.file("empty"));
    const std::string fifo = m_dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        // nullopt means the read must fail; an empty string means it must succeed with no bytes.
        std::optional<std::string> content;
    };
    std::vector<Case> cases = {
        {"a regular file by its Windows path", "c:\\app.EXE", content},
        {"an empty file", m_dir.file("empty"), ""},
        {"a missing file", m_dir.file("missing"), std::nullopt},
        {"a folder", m_dir.path(), std::nullopt},
        {"a FIFO without a writer", fifo, std::nullopt},
        {"an endless character device", "/dev/zero", std::nullopt},
        {"an empty character device", "/dev/null", std::nullopt},
    };
    // A regular file that reports no size yet yields text: only what its size promised is read.
    if (fileExists("/proc/self/status"))
        cases.push_back({"a file that reports no size", "/proc/self/status", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = readRegularWithinAMinute(c.path, fifo);
        // Has to stop the test on a mismatch, since the expected content is dereferenced below
        // whenever a read succeeded.
        ASSERT_EQ(read.has_value(), c.content.has_value());
        if (read) {
            EXPECT_EQ(std::string(read->begin(), read->end()), *c.content);
        }
    }
    EXPECT_TRUE(readRegularFile("C:\\App.exe", 7));
    EXPECT_FALSE(readRegularFile("C:\\App.exe", 6));
}

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesLeavingNoTemporaryFile) {
    const std::string path = m_dir.file("settings.dat");
    ASSERT_TRUE(writeFileAtomic(path, std::string_view("first"), 0640));
    EXPECT_EQ(slurp(path), "first");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Changed from the 0640 of the first write, so the check after the second write shows that the
    // mode comes from the file being replaced.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF};
    ASSERT_TRUE(writeFileAtomic(path, std::span<const uint8_t>(bytes)));
    EXPECT_EQ(slurp(path), std::string("\0\1\2\xFF", 4));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // a replaced file keeps its permissions

    // Writing nothing is a valid write: the file remains and becomes empty.
    ASSERT_TRUE(writeFileAtomic(path, std::string_view()));
    EXPECT_EQ(slurp(path), "");
    // Three writes later the folder holds the target alone, so no temporary file was left beside
    // it.
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"settings.dat"});
}

TEST_F(FilesTest, AtomicWriteByWindowsPath) {
    fs::create_directories(m_xdg.driveC() + "/Data");
    // The folder was created as "Data" and is asked for as "data": the existing folder is used,
    // while the new file keeps the spelling given.
    ASSERT_TRUE(writeFileAtomic("C:\\data\\Out.txt", std::string_view("hello")));
    EXPECT_EQ(slurp(m_xdg.driveC() + "/Data/Out.txt"), "hello");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesEverythingAsItWas) {
    // A missing parent folder makes the write fail; it is not created.
    EXPECT_FALSE(writeFileAtomic(m_dir.file("no-such-folder/file"), std::string_view("x")));
    EXPECT_FALSE(writeFileAtomic("Q:\\unmapped.txt", std::string_view("x")));
    // The target is a folder holding a file, so the final rename fails after the data was written.
    fs::create_directories(m_dir.file("target"));
    std::ofstream(m_dir.file("target/keep")) << "kept";
    EXPECT_FALSE(writeFileAtomic(m_dir.file("target"), std::string_view("x")));
    EXPECT_EQ(slurp(m_dir.file("target/keep")), "kept");
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"target"});
}

TEST_F(FilesTest, AppendsAndRemoves) {
    const std::string path = m_dir.file("trace.log");
    ASSERT_TRUE(appendToFile(path, "one\r\n"));
    ASSERT_TRUE(appendToFile(path, "two\r\n"));
    EXPECT_EQ(slurp(path), "one\r\ntwo\r\n");
    // Success means the file is absent afterwards, so removing it a second time also returns true.
    EXPECT_TRUE(removeFile(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(removeFile(path)); // already gone
    EXPECT_FALSE(appendToFile(m_dir.file("no-such-folder/x"), "x"));
}

TEST_F(FilesTest, SaysWhyAFileCannotBeWritten) {
    const std::string writable = m_dir.file("writable");
    const std::string locked = m_dir.file("locked");
    std::ofstream(writable) << "x";
    std::ofstream(locked) << "x";
    ASSERT_EQ(chmod(locked.c_str(), 0400), 0);
    // An empty string means the file can be written; anything else is the reason it cannot.
    EXPECT_EQ(writeAccessProblem(writable), "");
    EXPECT_EQ(writeAccessProblem(m_dir.file("missing")), "No such file or directory");
    // The superuser may write whatever the permissions say.
    EXPECT_EQ(writeAccessProblem(locked), geteuid() == 0 ? "" : "read-only");
}

TEST_F(FilesTest, OwnerOnlyWritesKeepOthersOutWhateverTheUmask) {
    // A umask of 0 strips no permission bits, so a file can come out private only if the write
    // itself asks for that.
    const test::ScopedUmask permissive(0);
    struct Case {
        const char* what;
        int before; // -1: no file yet
        int after;
    };
    const Case cases[] = {
        {"a new file", -1, 0600},
        {"a file readable by everybody", 0644, 0600},
        {"a file others may write", 0666, 0600},
        {"a file its owner made read-only", 0444, 0400},
        {"a file that is already private", 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_dir.file("list.dat");
        // Clears the file of the previous case, so that -1 really starts without one and the
        // others start from the mode they name.
        removeFile(path);
        if (c.before >= 0) {
            std::ofstream(path) << "old";
            ASSERT_EQ(chmod(path.c_str(), mode_t(c.before)), 0);
        }
        ASSERT_TRUE(writeOwnerOnlyFile(path, std::string_view("new")));
        EXPECT_EQ(slurp(path), "new");
        // Only the owner's bits of the old mode survive: 0666 becomes 0600, and 0444 becomes 0400
        // although new content was written.
        EXPECT_EQ(test::permissionsOf(path.c_str()), c.after);
    }
    EXPECT_EQ(folderEntries(m_dir.path()), std::vector<std::string>{"list.dat"});
}

// Group and other bits are cleared and the owner's are left as they were, so 0755 becomes 0700 and
// 0400 gains no write permission.
TEST_F(FilesTest, RestrictingToTheOwnerKeepsTheOwnersPermissions) {
    const struct {
        int before;
        int after;
    } cases[] = {{0644, 0600}, {0755, 0700}, {0777, 0700}, {0400, 0400}, {0700, 0700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string path = m_dir.file("entry");
        std::ofstream(path) << "x";
        ASSERT_EQ(chmod(path.c_str(), mode_t(c.before)), 0);
        EXPECT_TRUE(restrictToOwner(path));
        EXPECT_EQ(test::permissionsOf(path.c_str()), c.after);
        // A leftover 0400 file could not be opened for writing by an ordinary user in the next
        // round.
        removeFile(path);
    }
    EXPECT_TRUE(restrictToOwner(m_dir.file("missing"))) << "nothing there: nobody has access";

    const std::string db = m_dir.file("store.db");
    // The empty suffix is the database itself; the others are the names SQLite gives the files it
    // keeps beside one. Each of them can hold or describe stored data, so all four have to be
    // restricted.
    for (const char* companion : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = db + companion;
        std::ofstream(path) << "x";
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
    EXPECT_TRUE(restrictDatabaseToOwner(db));
    for (const char* companion : {"", "-wal", "-shm", "-journal"})
        EXPECT_EQ(test::permissionsOf((db + companion).c_str()), 0600) << companion;
}

TEST(HostPathTest, WindowsPathsAreMappedAndOthersKept) {
    test::ScopedXdg xdg;
    // This test has no fixture, so it resets the drive map itself, and only once the new XDG
    // folders are set.
    resetDriveMap();
    // Paths without a drive letter pass through unchanged, relative ones included. Z: stands for
    // the host's root and C: for the folder under the data home.
    EXPECT_EQ(toHostPath("/usr/bin/curl"), "/usr/bin/curl");
    EXPECT_EQ(toHostPath("relative/file"), "relative/file");
    EXPECT_EQ(toHostPath("Z:\\usr\\bin\\curl"), "/usr/bin/curl");
    EXPECT_EQ(toHostPath("C:\\x"), xdg.driveC() + "/x");
    // An empty result means the path has no place on this host.
    EXPECT_EQ(toHostPath("Q:\\x"), "");
    EXPECT_EQ(toHostPath("\\\\server\\share"), "");
    // The count of 16 keeps the zero byte and ".txt" in the view. System calls stop at a zero byte
    // and would open "/etc/passwd", a different file from the one named, so the path is refused.
    EXPECT_EQ(toHostPath(std::string_view("/etc/passwd\0.txt", 16)), "");
}

} // namespace
} // namespace hv
