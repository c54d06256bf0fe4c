/*
 * Checks the byte format in which tables and answers about a host's processes, endpoints and
 * routes travel, and the client that asks for them over a socket. The format tests encode fixed
 * tables, decode them again and compare, then damage copies of the same bytes and expect a
 * refusal. The socket test lets hostAnswer reply from those tables through a FrameServer, so what
 * SimHostServices returns can be compared with the rows that were sent.
 */
#include "driver/HostProtocol.h"

#include "FrameServer.h"
#include "driver/SimHostServices.h"
#include "platform/Environment.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <tuple>
#include <unistd.h>

namespace hv {
namespace {

using test::listenAt;

// The tables compared field by field.
auto key(const HostProcess& p) {
    return std::make_tuple(p.pid, p.parentPid, p.imagePath, p.cpuTime100ns, p.threadCount, p.sampleTime100ns);
}
auto key(const HostEndpoint& e) {
    return std::make_tuple(e.tcp, e.localAddress, e.localPort, e.remoteAddress, e.remotePort, e.listening,
                           e.pid);
}
auto key(const HostRoute& r) {
    return std::make_tuple(r.destination, r.mask);
}

// The key overloads must stand above this template: they live in an unnamed namespace, where
// argument-dependent lookup at the point of use would not find one declared later.
template <typename T> auto keys(const std::vector<T>& rows) {
    std::vector<decltype(key(rows.front()))> out;
    for (const T& row : rows)
        out.push_back(key(row));
    return out;
}

// A missing table is reported here and then compared as an empty one, so the test fails without
// reading an empty optional.
template <typename T> auto keys(const std::optional<std::vector<T>>& rows) {
    EXPECT_TRUE(rows);
    return keys(rows.value_or(std::vector<T>{}));
}

// The second row has times wider than 32 bits with unequal halves, so a lost or swapped half shows
// up; the third has an empty path, which must survive as a row of its own.
const std::vector<HostProcess> kProcesses = {
    {4, 0, "System", 0, 90},
    {1200, 4, "C:\\Windows\\explorer.exe", 0x0000000123456789ull, 12, 0x00000009ABCDEF01ull},
    {1300, 1200, "", 5, 1, 7},
};
const std::vector<HostEndpoint> kEndpoints = {
    {true, 0x7F000001, 80, 0, 0, true, 1200},
    {false, 0xC0A80001, 53, 0x08080808, 5353, false, 1300},
};
const std::vector<HostRoute> kRoutes = {{0, 0}, {0xC0A80000, 0xFFFFFF00}};

TEST(HostProtocol, TablesRoundTrip) {
    EXPECT_EQ(keys(decodeProcesses(encodeProcesses(kProcesses))), keys(kProcesses));
    EXPECT_EQ(keys(decodeEndpoints(encodeEndpoints(kEndpoints))), keys(kEndpoints));
    EXPECT_EQ(keys(decodeRoutes(encodeRoutes(kRoutes))), keys(kRoutes));
    EXPECT_EQ(decodeAddresses(encodeAddresses({1, 0xFFFFFFFF})), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
    // An encoded table without rows still decodes to a table, unlike a payload of no bytes at all,
    // which is refused further down.
    EXPECT_TRUE(keys(decodeProcesses(encodeProcesses({}))).empty());

    std::vector<uint8_t> bytes = encodeProcesses({kProcesses[1]});
    EXPECT_EQ(readU32(bytes, 0), 1u);
    EXPECT_EQ(readU32(bytes, 4), 1200u);
    // The sample time 0x00000009ABCDEF01 goes low half first: 0xABCDEF01 at 16 and 9 at 20,
    // counted from the start of the row, which itself follows the four-byte count.
    EXPECT_EQ(readU32(bytes, 4 + 16), 0xABCDEF01u);
    EXPECT_EQ(readU32(bytes, 4 + 20), 9u);
    EXPECT_EQ(readU32(bytes, 4 + 24), 12u);
    EXPECT_EQ(readU32(bytes, 4 + 28), uint32_t(kProcesses[1].imagePath.size()));
    EXPECT_EQ(std::memcmp(&bytes[4 + 32], "C:\\", 3), 0);
}

TEST(HostProtocol, ModuleQueriesAndPaths) {
    const std::vector<uint8_t> query = encodeModuleQuery({1300, 0x7FFE00010000ull});
    ASSERT_EQ(query.size(), kHostModuleQuerySize);
    EXPECT_EQ(readU32(query, 0), 1300u);
    // The handle is split the same way, and it starts at offset 4 with no padding after the pid.
    EXPECT_EQ(readU32(query, 4), 0x00010000u);
    EXPECT_EQ(readU32(query, 8), 0x7FFEu);
    const auto decoded = decodeModuleQuery(query);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pid, 1300u);
    EXPECT_EQ(decoded->handle, 0x7FFE00010000ull);
    // Eleven bytes are one short of the four for the pid and eight for the handle.
    EXPECT_FALSE(decodeModuleQuery(std::span(query).first(11)));

    const std::string path = "C:\\Apps\\hook.dll";
    EXPECT_EQ(decodeModulePath(std::vector<uint8_t>(path.begin(), path.end())), path);
    // An empty path is a valid answer, so it must differ from the refusals below, which give no
    // value.
    EXPECT_EQ(decodeModulePath(std::vector<uint8_t>{}), "");
    EXPECT_FALSE(decodeModulePath(std::vector<uint8_t>{'a', 0}));
    EXPECT_FALSE(decodeModulePath(std::vector<uint8_t>(kMaxHostPathLength + 1, 'a')));
}

TEST(HostProtocol, PayloadsThatDisagreeWithTheirCountAreRefused) {
    std::vector<uint8_t> processes = encodeProcesses(kProcesses);
    std::vector<uint8_t> endpoints = encodeEndpoints(kEndpoints);
    std::vector<uint8_t> routes = encodeRoutes(kRoutes);

    EXPECT_FALSE(decodeProcesses(std::span(processes).first(processes.size() - 1)));
    std::vector<uint8_t> extra = processes;
    extra.push_back(0);
    EXPECT_FALSE(decodeProcesses(extra));
    std::vector<uint8_t> lyingCount = processes;
    // The claimed number of rows is far beyond what the bytes can hold, so the count must not be
    // believed before the rows are found.
    writeU32(lyingCount, 0, 0xFFFFFFFF);
    EXPECT_FALSE(decodeProcesses(lyingCount));
    std::vector<uint8_t> lyingLength = processes;
    // This is the path length of the first row, whose path starts at 4 + 32 = 36. In 32-bit
    // arithmetic 36 + 0xFFFFFFF0 wraps to 20, which would look as if it were inside the payload.
    writeU32(lyingLength, 4 + 28, 0xFFFFFFF0);
    EXPECT_FALSE(decodeProcesses(lyingLength));
    EXPECT_FALSE(decodeProcesses({}));

    EXPECT_FALSE(decodeEndpoints(std::span(endpoints).first(endpoints.size() - 1)));
    std::vector<uint8_t> badFlag = endpoints;
    badFlag[4] = 2; // neither TCP nor UDP
    EXPECT_FALSE(decodeEndpoints(badFlag));
    std::vector<uint8_t> routeCount = routes;
    // Three routes are claimed where two are present.
    writeU32(routeCount, 0, 3);
    EXPECT_FALSE(decodeRoutes(routeCount));
    // Five bytes are no whole number of 32-bit values, and the odd byte must not be dropped
    // silently.
    EXPECT_FALSE(decodeAddresses(std::vector<uint8_t>(5)));
}

// Runs on the FrameServer's thread; it needs no lock because it reads only its arguments and
// constant tables.
std::optional<ReplyFrame> hostAnswer(const RequestFrame& r, int) {
    switch (r.code) {
    case hostcode::Processes:
        return ReplyFrame{FrameStatus::Ok, encodeProcesses(kProcesses)};
    case hostcode::Endpoints:
        return ReplyFrame{FrameStatus::Ok, encodeEndpoints(kEndpoints)};
    case hostcode::Routes:
        return ReplyFrame{FrameStatus::Ok, encodeRoutes(kRoutes)};
    case hostcode::ResolveName:
        if (std::string(r.input.begin(), r.input.end()) == "intranet.example")
            return ReplyFrame{FrameStatus::Ok, encodeAddresses({0x0A000005})};
        // An unknown name is answered with success and no bytes, so the client has to turn an
        // empty payload into an empty list.
        return ReplyFrame{FrameStatus::Ok, {}};
    case hostcode::Terminate:
    case hostcode::Suspend:
        // Only pid 1300 can be ended or suspended, which gives the test one call that succeeds and
        // one that fails.
        return ReplyFrame{readU32(r.input, 0) == 1300 ? FrameStatus::Ok : FrameStatus::Failed, {}};
    case hostcode::ThreadOwner:
        if (r.input.size() == 4 && readU32(r.input, 0) == 1304) {
            ReplyFrame reply;
            appendU32(reply.output, 1300);
            return reply;
        }
        return ReplyFrame{FrameStatus::Failed, {}};
    case hostcode::ModuleFile: {
        const auto query = decodeModuleQuery(r.input);
        if (query && query->pid == 1300 && query->handle == 0x7FFE00010000ull) {
            const std::string path = "C:\\Apps\\hook.dll";
            return ReplyFrame{FrameStatus::Ok, {path.begin(), path.end()}};
        }
        // Any other handle of pid 1300 gets a successful reply with a zero byte inside the path,
        // so it is the client's own decoding that must reject it.
        if (query && query->pid == 1300)
            return ReplyFrame{FrameStatus::Ok, {'a', 0, 'b'}};
        return ReplyFrame{FrameStatus::Failed, {}};
    }
    }
    return ReplyFrame{FrameStatus::UnknownCode, {}};
}

TEST(SimHostServices, AsksTheHostSocketInTheRuntimeFolder) {
    test::ScopedXdg xdg;
    // The listening socket is a file in this folder, so the folder has to exist before listenAt
    // can bind there.
    ASSERT_TRUE(ensureDirectory(runtimeDirectory(), 0700));
    int listener = listenAt(hostSocketPath());
    ASSERT_GE(listener, 0);
    {
        // The server accepts a single connection, so all the questions below must share it. The
        // host is declared after the server and is therefore destroyed first; the server's
        // destructor waits for a thread that ends once the client's side is closed.
        test::FrameServer server(listener, hostAnswer);
        SimHostServices host;
        EXPECT_EQ(keys(host.processes()), keys(kProcesses));
        EXPECT_EQ(keys(host.endpoints()), keys(kEndpoints));
        EXPECT_EQ(keys(host.routes()), keys(kRoutes));
        EXPECT_EQ(host.resolveName("intranet.example"), std::vector<uint32_t>{0x0A000005});
        EXPECT_TRUE(host.resolveName("nowhere.example").empty());
        EXPECT_TRUE(host.terminateProcess(1300));
        EXPECT_FALSE(host.suspendProcess(4));
        EXPECT_EQ(host.threadOwner(1304), 1300u);
        // The host refuses thread 1305, and the failure must come back as no value rather than as
        // pid 0.
        EXPECT_EQ(host.threadOwner(1305), std::nullopt);
        EXPECT_EQ(host.moduleFileName(1300, 0x7FFE00010000ull), "C:\\Apps\\hook.dll");
        EXPECT_EQ(host.moduleFileName(1300, 0x1000), "") << "a path with a zero byte is no path";
        EXPECT_EQ(host.moduleFileName(4, 0x7FFE00010000ull), "");
    }
    ::close(listener);
}

TEST(SimHostServices, WithoutAHostEveryQuestionFails) {
    test::ScopedXdg xdg;
    SimHostServices host;
    // Nobody listens here, so the table must be absent; an empty one would claim that the host has
    // no processes.
    EXPECT_FALSE(host.processes());
    EXPECT_FALSE(host.routes());
    EXPECT_TRUE(host.resolveName("x").empty());
    EXPECT_FALSE(host.terminateProcess(1));
}

} // namespace
} // namespace hv
