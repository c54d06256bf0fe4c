/*
 * Runs a DeviceServer on its own thread inside the test process and drives it through its real
 * Unix sockets for devices, host requests and control commands. Most tests share one fixture: it
 * starts the server in temporary folders, sends framed requests or text commands, and stops and
 * joins the thread at the end. The checks cover the sizes of requests and replies, waiting
 * notification reads, peers that break off or flood, permission blocks passed as descriptors,
 * table pushes that race with packets, and a full descriptor table. The last tests use the socket
 * helpers and the server's start without a running server thread. Server messages reach the tests
 * through a list guarded by a mutex.
 */
#include "filterdriver/DeviceServer.h"

#include "driver/FramedSocket.h"
#include "filterdriver/ServerSockets.h"
#include "platform/Environment.h"
#include "platform/HostServices.h"
#include "sim/SimFixtures.h"
#include "sim/SimHost.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hv::sim {
namespace {

// An upper limit for waits that should succeed. poll and wait_for return as soon as the event
// comes, so a passing test does not spend this time.
constexpr int kGenerousMs = 10000;

// A hang-up or an error also makes poll return 1, so true means that a receive would not block,
// not that data has come. A timeout (0) and a failed poll (-1) both give false.
bool readableWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// A simulated host served on its own thread, in temporary XDG folders.
class ServerFixture : public ::testing::Test {
protected:
    // start() runs here and run() on the new thread, so a test can connect as soon as the
    // constructor is done. The callback takes the lock because the server's messages are written
    // on one thread and read on another.
    explicit ServerFixture(const std::string& scenario = "process 200 100 \"C:\\Apps\\app.exe\"\n")
        : host(parseScenario(scenario, "s.scn").scenario), server(host, 1.0, [this](const std::string& line) {
              std::lock_guard<std::mutex> hold(linesLock);
              lines.push_back(line);
              linesChanged.notify_all();
          }) {
        runtimeDir = runtimeDirectory();
        const std::string error = server.start(runtimeDir);
        EXPECT_EQ(error, "");
        thread = std::thread([this] {
            // The kernel's thread number, not std::thread::id, because it names the thread's
            // folder under /proc/self/task.
            serverThread = pid_t(syscall(SYS_gettid));
            server.run();
        });
    }
    ~ServerFixture() override {
        // stop() has to come first, since run() would otherwise go on and the join would not
        // return. The join also needs a joinable thread: a test that has joined the server itself
        // must leave another thread in its place.
        server.stop();
        thread.join();
    }

    std::unique_ptr<FramedSocket> connectDevice() {
        auto s = std::make_unique<FramedSocket>();
        EXPECT_TRUE(s->connect(deviceSocketPath(runtimeDir)));
        return s;
    }
    // Sends one request and blocks until its reply comes, with no time limit. A read that may have
    // to wait, such as ReadNotification on an empty queue, must therefore use sendRequest and
    // receiveReply apart. An fd of -1 means that no descriptor goes along.
    std::optional<ReplyFrame> call(FramedSocket& s, uint32_t code, std::vector<uint8_t> input,
                                   uint32_t capacity, int fd = -1) {
        if (!s.sendRequest({code, capacity, std::move(input)}, fd))
            return std::nullopt;
        return s.receiveReply();
    }
    // A failed request becomes part of the returned text, so a comparison with "ok\n" fails and
    // shows the reason.
    std::string control(const std::string& command) {
        std::string error;
        return controlRequest(runtimeDir, command, error).value_or("no answer: " + error);
    }

    // Returns a copy made under the lock, so the caller can index it while the server thread adds
    // lines.
    std::vector<std::string> said() {
        std::lock_guard<std::mutex> hold(linesLock);
        return lines;
    }
    // Waits until the server has said a line holding `text`.
    bool waitToSay(const std::string& text) {
        // The predicate is tested before the first wait and lines are not removed, so a message
        // said before this call counts as well.
        std::unique_lock<std::mutex> hold(linesLock);
        return linesChanged.wait_for(hold, std::chrono::milliseconds(kGenerousMs), [&] {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    }

    // The order of the members matters. The temporary folders must exist before the runtime folder
    // is looked up, and the lock and the lines must outlive the server whose callback uses them.
    // Destruction runs in the reverse order.
    hv::test::ScopedXdg xdg;
    std::string runtimeDir;
    std::mutex linesLock;
    std::condition_variable linesChanged;
    std::vector<std::string> lines; // what the server had to say
    // Stays 0 until the server thread has stored its number, so a reader has to wait for another
    // value.
    std::atomic<pid_t> serverThread{0};
    SimHost host;
    DeviceServer server;
    std::thread thread;
};

// One request and what is expected of it: the code, the length of its input, the reply capacity it
// offers, then the status and the length of the reply.
struct CodeCase {
    uint32_t code;
    uint32_t input;
    uint32_t capacity;
    FrameStatus status;
    size_t output;
};

// All rows go over one connection in the order given. The site table set in the second row is what
// the two reads after it return: two entries of 9 bytes, 18 in all. The rows with wrong sizes or
// unknown codes also show that such a small request leaves the connection usable for the next one.
TEST_F(ServerFixture, EveryCodeIsAnsweredWithItsSizes) {
    auto sOwner = connectDevice();
    FramedSocket& s = *sOwner;
    const CodeCase cases[] = {
        {ioctl::QueryPortOwner, 8, 540, FrameStatus::Failed, 0}, // no such endpoint
        {ioctl::SetSiteTable, 18, 0, FrameStatus::Ok, 0},
        {ioctl::GetSiteCount, 0, 4, FrameStatus::Ok, 4},
        {ioctl::GetSiteTable, 0, 18, FrameStatus::Ok, 18},
        {ioctl::SetAppTable, 452, 0, FrameStatus::Ok, 0},
        {ioctl::SetRuleTable, 20, 0, FrameStatus::Ok, 0},
        {ioctl::SetFilterMode, 4, 0, FrameStatus::Ok, 0},
        {ioctl::GetFilterMode, 0, 4, FrameStatus::Ok, 4},
        {ioctl::SetBlockMail, 4, 0, FrameStatus::Ok, 0},
        {ioctl::SetParents, 520, 0, FrameStatus::Ok, 0},
        {ioctl::SetOwnPaths, 260, 0, FrameStatus::Ok, 0},
        {ioctl::GetParentPid, 4, 4, FrameStatus::Failed, 0}, // PID 0 is no process
        {ioctl::GetProcessPath, 4, 260, FrameStatus::Failed, 0},
        {ioctl::SetBlockAllExcept, 4, 0, FrameStatus::Ok, 0},
        {ioctl::GetObjectName, 4, 260, FrameStatus::Ok, 260},
        {ioctl::ProcessVerdict, 8, 0, FrameStatus::Ok, 0},
        {ioctl::SharePermissions, 4, 0, FrameStatus::Ok, 0}, // input 0 withdraws
        {ioctl::ProcessStartVerdict, 8, 0, FrameStatus::Ok, 0},
        // Wrong sizes and unknown codes.
        {ioctl::QueryPortOwner, 8, 539, FrameStatus::BadSize, 0},
        {ioctl::QueryPortOwner, 7, 540, FrameStatus::BadSize, 0},
        {ioctl::SetSiteTable, 10, 0, FrameStatus::BadSize, 0},
        {ioctl::GetSiteTable, 0, 10, FrameStatus::BadSize, 0},
        {ioctl::SetAppTable, 451, 0, FrameStatus::BadSize, 0},
        {ioctl::SetRuleTable, 11, 0, FrameStatus::BadSize, 0},
        {ioctl::SetFilterMode, 8, 0, FrameStatus::BadSize, 0},
        {ioctl::GetFilterMode, 0, 3, FrameStatus::BadSize, 0},
        {ioctl::ReadNotification, 0, 47, FrameStatus::BadSize, 0},
        {ioctl::ReadNotification, 4, 48, FrameStatus::BadSize, 0},
        {ioctl::SetParents, 259, 0, FrameStatus::BadSize, 0},
        {ioctl::GetProcessPath, 4, 259, FrameStatus::BadSize, 0},
        {ioctl::ProcessVerdict, 4, 0, FrameStatus::BadSize, 0},
        {ioctl::ProcessStartVerdict, 12, 0, FrameStatus::BadSize, 0},
        {0x222000, 0, 0, FrameStatus::UnknownCode, 0},
        {0x222098, 4, 4, FrameStatus::UnknownCode, 0},
    };
    for (const CodeCase& c : cases) {
        std::vector<uint8_t> input(c.input, 0);
        // Only this row carries real entries; the other inputs are zero bytes. The row of 10 bytes
        // keeps its zeros, as its size alone must get it refused.
        if (c.code == ioctl::SetSiteTable && c.input == 18)
            input = test::siteBytes(
                {{test::ip(1, 1, 1, 1), 0xFFFFFFFF, 2}, {test::ip(2, 2, 2, 2), 0xFFFFFFFF, 3}});
        const auto reply = call(s, c.code, input, c.capacity);
        ASSERT_TRUE(reply) << std::hex << c.code;
        EXPECT_EQ(reply->status, c.status) << std::hex << c.code << " in " << std::dec << c.input;
        EXPECT_EQ(reply->output.size(), c.output) << std::hex << c.code;
    }
    // The rows above ask about PID 0 only. PID 200 exists in the fixture's scenario, and its short
    // path still comes back in a field of the full 260 bytes.
    const auto path = call(s, ioctl::GetProcessPath, {200, 0, 0, 0}, 260);
    EXPECT_EQ(path->output.size(), 260u);
}

TEST_F(ServerFixture, NotificationReadWaitsForTheNextNotification) {
    auto readerOwner = connectDevice();
    FramedSocket& reader = *readerOwner;
    auto controlOwner = connectDevice();
    FramedSocket& control = *controlOwner;
    // The mode is set before the packet is injected, and its value is read back below to show that
    // this connection is served.
    call(control, ioctl::SetFilterMode, {2, 0, 0, 0}, 0);
    // Sent without waiting for the reply, since call() would block this thread and nobody would
    // inject the packet that ends the wait.
    ASSERT_TRUE(reader.sendRequest({ioctl::ReadNotification, 48, {}}));
    EXPECT_FALSE(readableWithin(reader.fd(), 100)) << "no notification is queued yet";
    // The control connection is served while the read waits.
    EXPECT_EQ(call(control, ioctl::GetFilterMode, {}, 4)->output, (std::vector<uint8_t>{2, 0, 0, 0}));
    // The local socket named control hides the fixture's method, hence this->.
    EXPECT_EQ(this->control("inject packet 200 udp out 10.0.0.5:1500 8.8.8.8:53"), "ok\n");
    ASSERT_TRUE(readableWithin(reader.fd(), kGenerousMs));
    const auto reply = reader.receiveReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->output.size(), 48u);
    EXPECT_EQ(reply->output[9], 1) << "an unknown packet";
}

// Each block closes its socket at its end, which is how the peers go away. The fresh connection
// and the dump after the blocks show that the server outlived them all.
TEST_F(ServerFixture, BrokenPeersLeaveTheServerRunning) {
    {
        // A header announcing more than any request may carry is refused and the connection ends.
        auto sOwner = connectDevice();
        FramedSocket& s = *sOwner;
        std::vector<uint8_t> header;
        appendU32(header, ioctl::SetAppTable);
        appendU32(header, 0xFFFFFFF0u);
        appendU32(header, 0);
        // Only the 12 header bytes are sent, so the refusal has to come from the announced length
        // and not from input that arrived.
        ASSERT_EQ(::send(s.fd(), header.data(), header.size(), MSG_NOSIGNAL), 12);
        const auto reply = s.receiveReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, FrameStatus::BadSize);
        EXPECT_FALSE(s.receiveReply()) << "the connection is closed";
    }
    {
        // A peer that goes away in the middle of a request.
        auto sOwner = connectDevice();
        FramedSocket& s = *sOwner;
        std::vector<uint8_t> partial;
        appendU32(partial, ioctl::SetAppTable);
        appendU32(partial, 452);
        appendU32(partial, 0);
        // 100 bytes are the 12 of the header and 88 of the 452 announced, so the request is still
        // incomplete when the socket closes.
        partial.resize(100, 0);
        ASSERT_EQ(::send(s.fd(), partial.data(), partial.size(), MSG_NOSIGNAL), 100);
    }
    {
        // A peer that goes away while its notification read waits.
        auto sOwner = connectDevice();
        FramedSocket& s = *sOwner;
        ASSERT_TRUE(s.sendRequest({ioctl::ReadNotification, 48, {}}));
    }
    {
        // A request written one byte at a time.
        auto sOwner = connectDevice();
        FramedSocket& s = *sOwner;
        // The request has no input, so the frame is a bare header of 12 bytes and the server has
        // to gather it from up to 12 separate pieces.
        const std::vector<uint8_t> frame = encodeRequest({ioctl::GetFilterMode, 4, {}});
        for (uint8_t b : frame)
            ASSERT_EQ(::send(s.fd(), &b, 1, MSG_NOSIGNAL), 1);
        const auto reply = s.receiveReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->output.size(), 4u);
    }
    auto freshOwner = connectDevice();
    FramedSocket& fresh = *freshOwner;
    EXPECT_EQ(call(fresh, ioctl::GetFilterMode, {}, 4)->status, FrameStatus::Ok);
    // rfind with position 0 matches at the start only, so this asks whether the answer begins with
    // "ok" and a JSON object.
    EXPECT_EQ(control("dump").rfind("ok\n{", 0), 0u);
}

// Builds the bare header, so that a test can announce a length without sending that much. The
// order here is code, input length, capacity, while the request passed to sendRequest names the
// capacity before the input.
std::vector<uint8_t> header(uint32_t code, uint32_t input, uint32_t capacity) {
    std::vector<uint8_t> bytes;
    appendU32(bytes, code);
    appendU32(bytes, input);
    appendU32(bytes, capacity);
    return bytes;
}

// Each refused request is only a header, sent on a connection of its own. The table of 452,000
// bytes that follows shows that the limit does not hit large requests as such.
TEST_F(ServerFixture, AConnectionHoldsNoMoreThanItsRequestCanCarry) {
    // The second row announces 452 * 80000 = 36,160,000 bytes, above the limit of 33,554,432. The
    // third is far below it but no multiple of 452: 221 entries make 99,892 bytes and leave 109
    // over.
    const struct {
        const char* what;
        bool device;
        uint32_t code;
        uint32_t input;
    } refused[] = {
        {"a fixed-size code announcing 1 MiB", true, ioctl::SetFilterMode, 1u << 20},
        {"an application table larger than 32 MiB", true, ioctl::SetAppTable, 452u * 80000},
        {"a table of no whole number of entries", true, ioctl::SetAppTable, 100001},
        {"an unknown code", true, 0x222000, 70000},
        {"a host request", false, hostcode::ResolveName, 1u << 20},
    };
    for (const auto& c : refused) {
        FramedSocket s;
        ASSERT_TRUE(s.connect(c.device ? deviceSocketPath(runtimeDir) : hostSocketPath(runtimeDir)));
        const auto bytes = header(c.code, c.input, 0);
        ASSERT_EQ(::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), 12) << c.what;
        // A server that waited for the announced input would not answer at all. The time limit
        // turns that into a failure instead of a test that hangs in receiveReply.
        ASSERT_TRUE(readableWithin(s.fd(), kGenerousMs)) << c.what << ": the host waits for the request";
        const auto reply = s.receiveReply();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, FrameStatus::BadSize) << c.what;
        EXPECT_FALSE(s.receiveReply()) << c.what << ": the connection is closed";
    }
    const auto lines = said();
    // One line per refusal, in the order of the rows, so lines[1] and lines[4] belong to the
    // second and the fifth. The list is read without waiting, which relies on the server saying
    // its line before it closes the connection.
    ASSERT_EQ(lines.size(), std::size(refused));
    // The expected text spells the code out in digits, so a changed constant should stop the build
    // here rather than fail in the comparison below.
    static_assert(ioctl::SetAppTable == 0x222018);
    EXPECT_EQ(lines[1], "closed a device connection: its request 0x222018 announces 36160000 bytes of "
                        "input, more than a connection may hold (33554432)");
    EXPECT_EQ(lines[4].rfind("closed a host connection", 0), 0u) << lines[4];

    // A table within the bound is taken whole, however it arrives.
    auto sOwner = connectDevice();
    FramedSocket& s = *sOwner;
    const std::vector<uint8_t> table(452u * 1000, 0);
    std::vector<uint8_t> frame = header(ioctl::SetAppTable, uint32_t(table.size()), 0);
    frame.insert(frame.end(), table.begin(), table.end());
    // send may take less than it is offered, so the loop goes on from the count it returned until
    // the header and the whole table are out.
    for (size_t sent = 0; sent < frame.size();) {
        // The first piece leaves the request partial for a while.
        const size_t piece = sent == 0 ? 1000 : frame.size() - sent;
        const ssize_t n = ::send(s.fd(), frame.data() + sent, piece, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += size_t(n);
    }
    const auto reply = s.receiveReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, FrameStatus::Ok);
    // The accepted table adds no line, so the count is still that of the refusals.
    EXPECT_EQ(said().size(), std::size(refused));
}

// A peer that sends requests without reading the replies is not read from while its unsent
// replies reach the bound: it blocks in its own sends, the server's memory stays bounded, and every
// reply still arrives, in order, once the peer reads.
TEST_F(ServerFixture, APeerThatDoesNotReadItsRepliesIsNotReadFrom) {
    auto sOwner = connectDevice();
    FramedSocket& s = *sOwner;
    // Each 16-byte request asks for a 260-byte name: the replies outgrow the requests 17 times.
    std::vector<uint8_t> request = header(ioctl::GetObjectName, 4, 260);
    // The 4 bytes of input that the header announces, which makes 12 + 4 = 16 bytes per request.
    request.insert(request.end(), {0, 0, 0, 0});
    const int flags = fcntl(s.fd(), F_GETFL);
    // The thread that sends here is also the one that reads later. A blocking send would wait for
    // room that appears only once the replies are read, and the test would stand still.
    ASSERT_EQ(fcntl(s.fd(), F_SETFL, flags | O_NONBLOCK), 0);
    // Enough requests for 50 MiB of replies, sent until the server stops taking them.
    constexpr size_t kRequests = 200000;
    std::vector<uint8_t> all;
    for (size_t i = 0; i < kRequests; ++i)
        all.insert(all.end(), request.begin(), request.end());
    size_t sent = 0;
    while (sent < all.size()) {
        const ssize_t n = ::send(s.fd(), all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        // A full socket is the one failure expected here; a closed connection would show as
        // another errno and end the test.
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
        // A server that still reads makes room again soon; one that stopped does not.
        pollfd p{s.fd(), POLLOUT, 0};
        // A whole second without room counts as the server having stopped reading. If room appears
        // sooner, the loop sends on.
        if (poll(&p, 1, 1000) == 0)
            break;
    }
    ASSERT_LT(sent, all.size()) << "the server took every request without its replies being read";
    const size_t largestReply = kFrameHeaderSize + 260;
    // One whole reply is allowed on top of the bound, so a reply that starts below the bound may
    // end above it.
    EXPECT_LE(server.mostUnsentBytes(), DeviceServer::kMaxUnsentBytes + largestReply);

    // Reading takes every reply of the whole requests sent, and the rest of the requests go through.
    ASSERT_EQ(fcntl(s.fd(), F_SETFL, flags), 0);
    // The socket is a byte stream, so sending may have stopped inside a request. With 1,000,007
    // bytes sent, for example, 62,500 requests are whole, 7 bytes of the next are out and 9 are
    // still to come.
    const size_t whole = sent / request.size();
    const size_t partial = sent % request.size();
    if (partial != 0) {
        // Without the missing bytes the server would take the start of the next request for the
        // rest of this one.
        ASSERT_EQ(::send(s.fd(), request.data() + partial, request.size() - partial, MSG_NOSIGNAL),
                  ssize_t(request.size() - partial));
    }
    // The request completed above earns a reply too, hence one more when there was a partial one.
    for (size_t i = 0; i < whole + (partial != 0); ++i) {
        const auto reply = s.receiveReply();
        ASSERT_TRUE(reply) << "reply " << i;
        ASSERT_EQ(reply->output.size(), 260u) << "reply " << i;
    }
    // Checked again because the server goes back to reading requests while the replies drain, and
    // the bound must hold then as well.
    EXPECT_LE(server.mostUnsentBytes(), DeviceServer::kMaxUnsentBytes + largestReply);
    const auto mode = call(s, ioctl::GetFilterMode, {}, 4);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->status, FrameStatus::Ok);
}

TEST_F(ServerFixture, PermissionBlockTravelsAsADescriptor) {
    auto sOwner = connectDevice();
    FramedSocket& s = *sOwner;
    test::BlockWriter block;
    block.setModes(2, 1);
    block.addExec("c:\\apps\\app.exe", 1);
    // An input of 1 shares the block whose descriptor travels with the request; an input of 0
    // withdraws it.
    EXPECT_EQ(call(s, ioctl::SharePermissions, {1, 0, 0, 0}, 0, block.fd())->status, FrameStatus::Ok);
    // The first three characters of the answer are "ok" and a line break; the JSON starts after
    // them.
    const auto dump = nlohmann::json::parse(control("dump").substr(3));
    EXPECT_EQ(dump["permission_block"]["pi_mode"], 2);
    EXPECT_EQ(dump["permission_block"]["perm2exec"][0]["path"], "c:\\apps\\app.exe");
    // A block of the wrong size, then one of the right size without seals. Both get Failed and not
    // BadSize, because the sizes of the request itself are right and the fault lies in the
    // descriptor.
    test::BlockWriter wrong(4096);
    EXPECT_EQ(call(s, ioctl::SharePermissions, {1, 0, 0, 0}, 0, wrong.fd())->status, FrameStatus::Failed);
    test::BlockWriter unsealed(kPermissionBlockSize, 0);
    EXPECT_EQ(call(s, ioctl::SharePermissions, {1, 0, 0, 0}, 0, unsealed.fd())->status, FrameStatus::Failed);
    EXPECT_EQ(nlohmann::json::parse(control("dump").substr(3))["permission_block"]["pi_mode"], 2)
        << "the block shared before stays";
}

TEST_F(ServerFixture, HostSocketAndControlCommands) {
    FramedSocket h;
    ASSERT_TRUE(h.connect(hostSocketPath(runtimeDir)));
    // The host socket uses the same frames as the device socket, with codes of its own.
    ASSERT_TRUE(h.sendRequest({hostcode::Processes, 1 << 20, {}}));
    const auto reply = h.receiveReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, FrameStatus::Ok);
    EXPECT_EQ(control("inject exit"), "error: missing PID\n");
    EXPECT_EQ(control("launch"), "error: unknown command\n");
    struct stat st {};
    // The mask drops the file type bits from st_mode and leaves the permissions: the owner has
    // full access and nobody else has any.
    ASSERT_EQ(stat(runtimeDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ServerFixture, StopCommandEndsTheServerAndRemovesItsSockets) {
    EXPECT_EQ(control("stop"), "ok\n");
    // Waiting for run() to return keeps the checks below from racing with the removal of the
    // sockets.
    thread.join();
    for (const std::string& path :
         {deviceSocketPath(runtimeDir), hostSocketPath(runtimeDir), controlSocketPath(runtimeDir)})
        EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
    thread = std::thread([] {}); // the fixture joins once more
}

// A controller that pushes its tables again and again (mode 0, the tables, the mode back) while
// packets of a program without rules flood in: none passes unfiltered.
class PushFloodFixture : public ServerFixture {
protected:
    // Process 300 runs new.exe, while the pushed application table names known.exe alone, so its
    // packets find no rules whichever push they meet.
    PushFloodFixture() : ServerFixture("process 300 4 \"C:\\Apps\\new.exe\"\n") {}
};

TEST_F(PushFloodFixture, NoPacketOfAProgramWithoutRulesPassesWhileTablesArePushed) {
    auto controller = connectDevice();
    // Does one complete push and waits for each reply before the next step, so the steps take
    // effect in this order. The first missing or refused reply ends it with false.
    const auto push = [&](FramedSocket& s) {
        for (const auto& [code, input] : std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{
                 {ioctl::SetFilterMode, {0, 0, 0, 0}},
                 {ioctl::SetRuleTable, test::ruleBytes({{0, 0x2, 0, 65535, 0, 65535}})},
                 {ioctl::SetAppTable, test::appBytes("C:\\Apps\\known.exe", {{0, 0}})},
                 {ioctl::SetFilterMode, {2, 0, 0, 0}}}) {
            const auto reply = call(s, code, input, 0);
            if (!reply || reply->status != FrameStatus::Ok)
                return false;
        }
        return true;
    };
    // One push is finished before the flood starts, so that the first packet already finds the
    // tables and mode 2 in place.
    ASSERT_TRUE(push(*controller));
    std::atomic<bool> flooding{true};
    std::atomic<int> pushes{0};
    // From here to the join only this thread uses the controller's connection. A failed push ends
    // the loop early, and the count of pushes checked below then shows it.
    std::thread pusher([&] {
        while (flooding && push(*controller))
            ++pushes;
    });
    // At least this many packets, and on until the pushes are many too, however the two threads
    // are scheduled.
    constexpr int kPackets = 300;
    constexpr int kPushes = 100;
    constexpr int kMostPackets = 100000;
    int sent = 0;
    // With 300 packets sent but only 40 pushes done, the flood goes on. The cap on packets ends it
    // when the pusher has stalled, and the check of the pushes then fails instead of the loop
    // running on.
    while (sent < kPackets || (pushes < kPushes && sent < kMostPackets)) {
        ASSERT_EQ(control("inject packet 300 tcp out 192.168.0.1:50000 198.51.100.7:443 syn"), "ok\n");
        ++sent;
    }
    flooding = false;
    // The last push runs to its end, so the dump is taken with mode 2 back and no push halfway.
    pusher.join();

    const nlohmann::json state = nlohmann::json::parse(control("dump").substr(3));
    EXPECT_GE(pushes, kPushes);
    // Without a held packet the two threads did not meet, and the zero passed packets below would
    // prove little.
    EXPECT_GT(state["packets"]["held"], 0) << "no packet met a push";
    EXPECT_EQ(state["packets"]["passed"], 0);
    // Equal to the number sent, so packets that were held during a push must also have ended as
    // blocked.
    EXPECT_EQ(state["packets"]["blocked"], sent);
    EXPECT_EQ(state["packets"]["holding"], 0);
}

// Holds the process's descriptor table full while it lives: the soft limit is lowered (to at most
// 1,024) and every descriptor below it taken, so that the next one anybody asks for is refused.
class FullDescriptorTable {
public:
    // The limit belongs to the process and not to a thread, so the server thread runs out of
    // descriptors too. Lowering it keeps the number to be taken small.
    FullDescriptorTable() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        setrlimit(RLIMIT_NOFILE, &lowered);
        const int first = eventfd(0, EFD_CLOEXEC);
        if (first >= 0)
            m_taken.push_back(first);
        // F_DUPFD_CLOEXEC with 0 returns the lowest free number, so the loop also fills gaps
        // between open descriptors. It ends at the first refusal, and errno is read before another
        // call can change it.
        for (int fd; first >= 0 && (fd = fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_taken.push_back(fd);
        m_error = errno;
    }
    // Gives the descriptors back even when a failed assertion leaves the test early. After an
    // explicit release() the list is empty and only the same limit is set again.
    ~FullDescriptorTable() { release(); }
    FullDescriptorTable(const FullDescriptorTable&) = delete;
    FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;

    int error() const { return m_error; }
    void release() {
        for (int fd : m_taken)
            close(fd);
        m_taken.clear();
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
    int m_error = 0;
};

// The CPU time a thread of this process has used, in clock ticks, read from its open stat file.
std::optional<long> cpuTicks(int statFd) {
    char text[1024];
    // pread from offset 0 gives fresh figures at each call through the same descriptor. Opening
    // the file anew would fail while the table is full.
    const ssize_t n = pread(statFd, text, sizeof(text) - 1, 0);
    if (n <= 0)
        return std::nullopt;
    text[n] = 0;
    // The fields after the command's closing parenthesis, from the state (field 3) on; user and
    // system time are fields 14 and 15.
    const char* rest = std::strrchr(text, ')');
    long user = 0, system = 0;
    // The eleven skipped items are fields 3 to 13. Searching for the last parenthesis matters
    // because the command's name may itself hold spaces or parentheses, which would shift the
    // count.
    if (!rest ||
        std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system) != 2)
        return std::nullopt;
    return user + system;
}

// The sanitizers' runtime opens descriptors of its own while it checks a call; with none left it
// reports a false fault, so the test runs in the builds without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
// __has_feature is tested in a nested #if, because a compiler that lacks it could not parse the
// call even behind a defined() in the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST_F(ServerFixture, AServerOutOfDescriptorsRestsInsteadOfSpinningAndServesOnceOneIsFree) {
    if (kSanitized)
        GTEST_SKIP() << "a full descriptor table leaves the sanitizers' runtime none of its own";
    while (serverThread == 0)
        std::this_thread::yield();
    // Everything the test needs while no descriptor is free is opened first.
    const int statFd =
        open(("/proc/self/task/" + std::to_string(serverThread) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(statFd, 0);
    // connect() needs no further descriptor on the client's side, so creating the socket now is
    // enough.
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, controlSocketPath(runtimeDir).c_str(), sizeof(address.sun_path) - 1);

    FullDescriptorTable full;
    ASSERT_EQ(full.error(), EMFILE);
    // The kernel completes the connection in the listening socket's queue, so this succeeds
    // although the server cannot accept it yet.
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The measurement starts once the server has met the refusal, so the work leading up to it is
    // not counted.
    ASSERT_TRUE(waitToSay("cannot accept a connection (Too many open files)"))
        << testing::PrintToString(said());

    // What is measured is the server over a window of several pauses, while the connection waits:
    // a server that spins tries to accept it without end and uses a whole processor.
    constexpr auto kWindow = 4 * DeviceServer::kAcceptPause;
    const uint64_t triesBefore = server.exhaustedAccepts();
    const std::optional<long> ticksBefore = cpuTicks(statFd);
    std::this_thread::sleep_for(kWindow);
    const uint64_t tries = server.exhaustedAccepts() - triesBefore;
    const std::optional<long> ticksAfter = cpuTicks(statFd);
    ASSERT_TRUE(ticksBefore && ticksAfter);
    // Ticks become milliseconds: at 100 ticks per second, 3 ticks are 30 ms.
    const double cpuMs = double(*ticksAfter - *ticksBefore) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    EXPECT_LE(tries, 6u) << "accept attempts in " << kWindow.count() << " ms";
    EXPECT_LT(cpuMs, 0.25 * double(kWindow.count())) << "ms of CPU in " << kWindow.count() << " ms";

    full.release();
    const std::string dump = "dump\n";
    ASSERT_EQ(send(client, dump.data(), dump.size(), MSG_NOSIGNAL), ssize_t(dump.size()));
    ASSERT_TRUE(readableWithin(client, kGenerousMs)) << "the waiting connection was never served";
    char answer[3] = {};
    // MSG_WAITALL waits for both bytes even if they arrive apart. The third byte of the buffer
    // stays zero and ends the string.
    EXPECT_EQ(recv(client, answer, 2, MSG_WAITALL), 2);
    EXPECT_STREQ(answer, "ok");
    EXPECT_TRUE(waitToSay("accepts connections again"));
    close(client);
    close(statFd);
}

// run() is not called on either server, so start() alone must claim the folder and notice that it
// is taken.
TEST(ServerSockets, ASecondHostIsRefusedWhileTheFirstRuns) {
    hv::test::ScopedXdg xdg;
    SimHost host({});
    DeviceServer first(host, 1.0);
    ASSERT_EQ(first.start(runtimeDirectory()), "");
    DeviceServer second(host, 1.0);
    EXPECT_NE(second.start(runtimeDirectory()).find("already running"), std::string::npos);
}

TEST(ServerSockets, ARuntimeFolderOfOtherModesIsTightened) {
    hv::test::TempDir dir;
    const std::string path = dir.file("rt");
    // The folder exists with wider permissions beforehand, so it has to be changed and not merely
    // created with the right ones.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(prepareRuntimeDirectory(path), "");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Only root can become another user to try the peer check.
TEST(ServerSockets, PeersOfAnotherUserAreDropped) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    hv::test::TempDir dir;
    // The folder and, further down, the socket are opened to everybody, so that file permissions
    // cannot stop the child and the refusal must come from the check of the peer.
    chmod(dir.path().c_str(), 0777);
    std::string error;
    const std::string path = dir.file("peer.sock");
    const int listenFd = listenAt(path, error);
    ASSERT_GE(listenFd, 0) << error;
    chmod(path.c_str(), 0777);
    const pid_t child = fork();
    // The child leaves through _exit, so it does not run the destructors and exit handlers it
    // inherited from the test. Its exit code tells which step failed: 2 for changing the user, 3
    // for connecting, 4 for a read that did not find the connection closed.
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(3);
        char b;
        _exit(read(fd, &b, 1) == 0 ? 0 : 4); // closed by the server
    }
    pollfd p{listenFd, POLLIN, 0};
    // If the child fails before it connects, the test fails here after the time limit instead of
    // blocking in accept.
    ASSERT_EQ(poll(&p, 1, kGenerousMs), 1);
    EXPECT_EQ(acceptSameUser(listenFd), -1);
    int status = 0;
    waitpid(child, &status, 0);
    // A failure prints the raw wait status, in which the exit code sits one byte up: code 3 shows
    // as 768.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(listenFd);
}

} // namespace
} // namespace hv::sim
