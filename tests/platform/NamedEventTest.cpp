/*
 * Checks events that processes find by name: how a name becomes a file name, how long an event
 * exists, and how a signal reaches its holder. Create makes or joins an event, open finds one that
 * is held, and set wakes a holder, which takes the signal with wait or consume. The fixture gives
 * each test its own runtime folder, and forked children inherit it, so parent and child meet under
 * the same name. Children report through exit codes, because a failed expectation in a child would
 * not reach the parent.
 */
#include "platform/NamedEvent.h"

#include "platform/Environment.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv {
namespace {

namespace fs = std::filesystem;

constexpr int kBoundMs = 10000; // generous: these waits succeed at once unless something is broken
constexpr char kInstance[] = "Global\\{CE331762-EB85-4ce0-B8D4-040E24567315}";
constexpr char kAlive[] = "Global\\HV_STILL_ALIVE";

// A pipe used to hand one byte between a parent and its forked child.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
    void put(char c) { EXPECT_EQ(::write(fd[1], &c, 1), 1); }
    // The byte sent, or 0 when the writer went away without sending one.
    char get() {
        // The bounded wait keeps a broken child from hanging the test run. A closed write end also
        // ends the wait; read then returns 0 bytes and the caller gets 0.
        pollfd p{fd[0], POLLIN, 0};
        if (::poll(&p, 1, kBoundMs) != 1)
            return 0;
        char c = 0;
        return ::read(fd[0], &c, 1) == 1 ? c : 0;
    }
};

// Runs `body` in a forked child that exits with the code it returns.
pid_t forkChild(const std::function<int()>& body) {
    // The child leaves through _exit, so it does not run the exit handlers or flush the buffers it
    // copied from the parent. Locals of `body` are still destroyed, since it returns first.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// Gives -1 when the child was killed or could not be waited for, which no real exit code equals.
int exitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A timeout of 0 asks for the state right now, which is how the tests check that an event is not
// signalled.
bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

TEST(NamedEventStem, MapsNamesToSafeFileNames) {
    struct Case {
        const char* name;
        const char* stem; // nullptr: refused
    } cases[] = {
        {kInstance, "ev-{CE331762-EB85-4ce0-B8D4-040E24567315}"},
        {kAlive, "ev-HV_STILL_ALIVE"},
        {"GLOBAL\\HV_STILL_ALIVE", "ev-HV_STILL_ALIVE"},
        {"Local\\HV_STILL_ALIVE", "ev-HV_STILL_ALIVE"},
        {"HV_STILL_ALIVE", "ev-HV_STILL_ALIVE"},
        {"hv_still_alive", "ev-hv_still_alive"},
        {"../../etc/passwd", "ev-%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
        {"Global\\..", "ev-%2E%2E"},
        {"a\\b c", "ev-a%5Cb%20c"},
        {"x.lock", "ev-x%2Elock"},
        {"", nullptr},
        {"Global\\", nullptr},
    };
    for (const Case& c : cases) {
        auto stem = namedEventStem(c.name);
        if (!c.stem) {
            EXPECT_FALSE(stem) << c.name;
            continue;
        }
        ASSERT_TRUE(stem) << c.name;
        EXPECT_EQ(*stem, c.stem) << c.name;
        EXPECT_EQ(stem->find('/'), std::string::npos);
        EXPECT_EQ(stem->find(".."), std::string::npos);
    }
}

TEST(NamedEventStem, RefusesNamesTooLongForAFileName) {
    EXPECT_TRUE(namedEventStem(std::string(150, 'a')));
    EXPECT_FALSE(namedEventStem(std::string(300, 'a')));
    // 100 slashes become 300 characters, so the limit has to apply to the encoded name.
    EXPECT_FALSE(namedEventStem(std::string(100, '/'))); // short, but three bytes a character once encoded
}

class NamedEventTest : public ::testing::Test {
protected:
    test::ScopedXdg m_xdg;
};

TEST_F(NamedEventTest, CreatesTheFolderPrivateAndKeepsFilesInside) {
    // After the prefix is dropped, this name would lead two folders up if it were used as a path.
    auto event = NamedEvent::create("Global\\../../escape");
    ASSERT_TRUE(event);
    struct stat st {};
    ASSERT_EQ(::stat(runtimeDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(m_xdg.root().file("escape.fifo")));
    // Folders may lie anywhere on the way to the runtime folder, but each file must be inside it.
    for (const auto& entry : fs::recursive_directory_iterator(m_xdg.root().path()))
        EXPECT_TRUE(entry.path().string().starts_with(runtimeDirectory()) || entry.is_directory())
            << entry.path();
}

TEST_F(NamedEventTest, ExistsOnlyWhileHeld) {
    EXPECT_FALSE(NamedEvent::open(kAlive));
    // Starts as the opposite of the expected answer, so a create that does not write the flag
    // fails the check. Other tests here do the same.
    bool existed = true;
    auto first = NamedEvent::create(kAlive, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);

    auto second = NamedEvent::create(kAlive, &existed);
    ASSERT_TRUE(second);
    EXPECT_TRUE(existed);
    // The handle opened here is released at the end of the statement, and that must not end the
    // event for the two other holders.
    EXPECT_TRUE(NamedEvent::open(kAlive));

    first.reset();
    EXPECT_TRUE(NamedEvent::open(kAlive)) << "still held by the second handle";
    second.reset();
    EXPECT_FALSE(NamedEvent::open(kAlive));
    const std::string files = runtimeDirectory() + "/" + *namedEventStem(kAlive);
    EXPECT_FALSE(fs::exists(files + ".fifo")) << "the last holder removes the files";
    EXPECT_FALSE(fs::exists(files + ".lock"));
}

TEST_F(NamedEventTest, AnAbandonedEventCountsAsAbsentAndItsDestructorLeavesTheNextHolderAlone) {
    auto crashed = NamedEvent::create(kInstance);
    ASSERT_TRUE(crashed);
    crashed->abandon();
    EXPECT_EQ(crashed->waitHandle(), -1);
    EXPECT_FALSE(NamedEvent::open(kInstance)) << "let go of as by a process that died";

    bool existed = true;
    auto next = NamedEvent::create(kInstance, &existed);
    ASSERT_TRUE(next);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(next->consume()) << "the name starts afresh, unsignalled";
    // The old handle is destroyed while the new holder is active. If its destructor removed files
    // by name, it would take away the new holder's event.
    crashed.reset();
    EXPECT_TRUE(NamedEvent::open(kInstance)) << "the abandoned handle removed nothing of the new holder's";
}

TEST_F(NamedEventTest, NamesAreDistinct) {
    auto alive = NamedEvent::create(kAlive);
    auto instance = NamedEvent::create(kInstance);
    ASSERT_TRUE(alive && instance);
    EXPECT_FALSE(NamedEvent::open("Global\\HV_STILL_ALIVE_2"));
    EXPECT_FALSE(NamedEvent::open("Global\\hv_still_alive"));
    instance->set();
    // Both events exist at once and only one is set, so a signal that leaked to the other name
    // would show here.
    EXPECT_FALSE(readable(alive->waitHandle(), 0));
    EXPECT_TRUE(readable(instance->waitHandle(), kBoundMs));
}

TEST_F(NamedEventTest, AutoResetsAfterOneConsume) {
    auto event = NamedEvent::create(kInstance);
    ASSERT_TRUE(event);
    EXPECT_FALSE(readable(event->waitHandle(), 0)) << "created unsignalled";
    EXPECT_FALSE(event->consume());

    event->set();
    event->set();
    ASSERT_TRUE(readable(event->waitHandle(), kBoundMs));
    // The first consume takes the signal and resets the event, so the two sets above leave nothing
    // for a second one.
    EXPECT_TRUE(event->consume());
    EXPECT_FALSE(event->consume()) << "two sets before a wait signal once";
    EXPECT_FALSE(readable(event->waitHandle(), 0));

    event->set();
    EXPECT_TRUE(event->wait(kBoundMs));
    // The wait before this one has already used up the signal, so wait resets the event just as
    // consume does.
    EXPECT_FALSE(event->wait(0));
}

TEST_F(NamedEventTest, ManySetsNeverBlock) {
    auto event = NamedEvent::create(kInstance);
    ASSERT_TRUE(event);
    // A set that waited for room would hang here, since nobody reads during the loop. All the sets
    // still count as one signal.
    for (int i = 0; i < 100000; ++i) // far more than a pipe holds
        event->set();
    EXPECT_TRUE(event->consume());
    EXPECT_FALSE(event->consume());
}

TEST_F(NamedEventTest, SettingAnEventNobodyHoldsDoesNothing) {
    EXPECT_FALSE(setNamedEvent(kInstance));
    EXPECT_FALSE(NamedEvent::open(kInstance));
    // The set above had no holder, so it must leave nothing behind that a later create would find
    // as an existing event or a pending signal.
    bool existed = true;
    auto event = NamedEvent::create(kInstance, &existed);
    ASSERT_TRUE(event);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(event->consume());
}

TEST_F(NamedEventTest, ASetFromAnotherProcessWakesTheHolder) {
    auto event = NamedEvent::create(kInstance);
    ASSERT_TRUE(event);
    pid_t child = forkChild([] { return setNamedEvent(kInstance) ? 0 : 1; });
    EXPECT_EQ(exitCodeOf(child), 0);
    EXPECT_TRUE(event->wait(kBoundMs));
    EXPECT_FALSE(event->consume());
}

TEST_F(NamedEventTest, AnotherProcessSeesTheEventAsExisting) {
    auto event = NamedEvent::create(kAlive);
    ASSERT_TRUE(event);
    // The child's handle is destroyed when the lambda returns, before _exit, so this covers a
    // joined holder that lets go in the normal way.
    pid_t child = forkChild([] {
        bool existed = false;
        auto joined = NamedEvent::create(kAlive, &existed);
        return joined && existed ? 0 : 1;
    });
    EXPECT_EQ(exitCodeOf(child), 0);
    EXPECT_TRUE(NamedEvent::open(kAlive)) << "the child's exit must not remove the parent's event";
}

TEST_F(NamedEventTest, AKilledHoldersEventCountsAsAbsent) {
    // `ready` tells the parent that the child holds the event. Nothing is sent on `release`, so
    // the child stays blocked there, still holding, until it is killed.
    Pipe ready, release;
    pid_t child = forkChild([&] {
        auto held = NamedEvent::create(kAlive);
        if (!held)
            return 1;
        held->set(); // a signal left behind must not survive its holder
        ready.put('r');
        release.get();
        return 0;
    });
    ASSERT_EQ(ready.get(), 'r');
    EXPECT_TRUE(NamedEvent::open(kAlive));
    bool existed = false;
    EXPECT_TRUE(NamedEvent::create(kAlive, &existed));
    EXPECT_TRUE(existed);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the child makes sure it is really gone before the checks below. SIGKILL runs no
    // destructors, so its files were not tidied up by the child itself.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_FALSE(NamedEvent::open(kAlive));
    EXPECT_FALSE(setNamedEvent(kAlive));
    auto fresh = NamedEvent::create(kAlive, &existed);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(existed);
    EXPECT_FALSE(readable(fresh->waitHandle(), 0)) << "a new event starts unsignalled";
    fresh->set();
    EXPECT_TRUE(fresh->wait(kBoundMs));
}

TEST_F(NamedEventTest, ASecondInstanceSignalsTheFirst) {
    bool existed = true;
    auto instance = NamedEvent::create(kInstance, &existed);
    ASSERT_TRUE(instance);
    ASSERT_FALSE(existed);
    // The start-up check of a second process: open the instance event; if it exists, set it and end.
    pid_t second = forkChild([] {
        auto running = NamedEvent::open(kInstance);
        // Code 2 tells an event that was not found apart from the -1 of a child that crashed.
        if (!running)
            return 2;
        running->set();
        return 0;
    });
    EXPECT_EQ(exitCodeOf(second), 0);
    EXPECT_TRUE(instance->wait(kBoundMs));
}

} // namespace
} // namespace hv
