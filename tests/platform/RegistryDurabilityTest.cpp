// A writer killed at an arbitrary moment leaves the store readable and holding one whole save.

#include "platform/Registry.h"
#include "platform/RegistryValues.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

constexpr uint32_t kValuesPerSave = 40;
constexpr const char* kKey = "Software\\Saves";
constexpr const char* kValuesKey = "Software\\Saves\\Values";

// One grouped save as the program makes it: remove the whole tree and write it again, every value
// carrying the same generation.
bool save(Registry& reg, uint32_t generation) {
    return reg.transaction([&] {
        const RegStatus removed = reg.deleteTree(RegRoot::CurrentUser, kKey);
        if (removed != RegStatus::Ok && removed != RegStatus::NotFound)
            return false;
        if (reg.createKey(RegRoot::CurrentUser, kValuesKey) != RegStatus::Ok)
            return false;
        for (uint32_t i = 0; i < kValuesPerSave; ++i) {
            if (writeDword(reg, RegRoot::CurrentUser, kValuesKey, "v" + std::to_string(i), generation) !=
                RegStatus::Ok)
                return false;
        }
        return writeDword(reg, RegRoot::CurrentUser, kKey, "Generation", generation) == RegStatus::Ok;
    });
}

// The child: saves generation after generation, reporting each committed one on `fd`, until killed.
[[noreturn]] void saveForever(const std::string& dir, int fd) {
    auto reg = openSqliteRegistry(dir);
    if (!reg)
        _exit(2);
    uint32_t generation = readDword(*reg, RegRoot::CurrentUser, kKey, "Generation").value_or(0);
    for (;;) {
        ++generation;
        if (!save(*reg, generation))
            _exit(3);
        if (write(fd, &generation, sizeof generation) != sizeof generation)
            _exit(4);
    }
}

// Reads the generations the child reports until `rounds` have arrived; the last one, or 0 on failure.
uint32_t awaitRounds(int fd, int rounds) {
    uint32_t last = 0;
    for (int i = 0; i < rounds; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 60'000) != 1 || read(fd, &last, sizeof last) != sizeof last)
            return 0;
    }
    return last;
}

// Checks that the store holds exactly one whole save, and returns its generation.
uint32_t checkOneWholeSave(const std::string& dir, uint32_t lastReported) {
    auto reg = openSqliteRegistry(dir);
    EXPECT_NE(reg, nullptr) << "the store must open after the kill";
    if (!reg)
        return 0;
    const auto generation = readDword(*reg, RegRoot::CurrentUser, kKey, "Generation");
    EXPECT_TRUE(generation.has_value());
    if (!generation)
        return 0;
    // The save running at the kill may have committed before its report was written.
    EXPECT_GE(*generation, lastReported);
    EXPECT_LE(*generation, lastReported + 1);
    std::string name;
    RegValue value;
    uint32_t count = 0;
    while (reg->enumValue(RegRoot::CurrentUser, kValuesKey, count, name, &value) == RegStatus::Ok) {
        EXPECT_EQ(name, "v" + std::to_string(count));
        EXPECT_EQ(decodeDword(value), *generation) << name;
        ++count;
    }
    EXPECT_EQ(count, kValuesPerSave);
    return *generation;
}

TEST(RegistryDurability, KilledWriterLeavesTheLastWholeSave) {
    test::TempDir dir;
    // Kill after different numbers of rounds so that the kill lands at different points of a save.
    for (int rounds : {1, 4, 2, 9, 3, 6}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            saveForever(dir.path(), fds[1]);
        }
        close(fds[1]);
        uint32_t lastReported = awaitRounds(fds[0], rounds);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Reports written after the ones awaited are still in the pipe; the child is gone, so
        // reading ends at end of file.
        for (uint32_t later = 0; read(fds[0], &later, sizeof later) == sizeof later;)
            lastReported = later;
        close(fds[0]);
        ASSERT_NE(lastReported, 0u) << "the writer made no progress; exit status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;
        checkOneWholeSave(dir.path(), lastReported);
        if (HasFailure())
            break;
    }
}

} // namespace
} // namespace hv
