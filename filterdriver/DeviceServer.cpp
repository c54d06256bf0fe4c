/*
 * Runs one poll loop that carries requests from device, host and control connections to a
 * DeviceHost and sends its replies back. Received bytes collect in a connection's `in` buffer,
 * whole requests are cut off its front and answered, and replies wait in `out` until the peer
 * takes them. A notification read the host cannot answer yet parks its connection, and parked
 * reads are served oldest first at the end of each round. start() has to succeed before run() is
 * called, and stop() ends the loop through a wake-up event. The last two functions are the client
 * side of the control socket.
 */
#include "filterdriver/DeviceServer.h"

#include "filterdriver/ServerSockets.h"
#include "platform/ByteOrder.h"
#include "platform/LocalSocket.h"
#include "platform/PrintableText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hv::filterdriver {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// What one connection may hold of a request not yet whole. Only the driver's table codes carry more
// than a few hundred bytes; the largest table the controller sends is its application table, 452
// bytes per application, so 32 MiB holds over 70,000 applications. A table request whose sizes do
// not fit its code, every other device request and every host request may announce at most 64 KiB.
// A request announcing more is answered BadSize and its connection closed: the stream cannot be
// followed past it without holding it.
constexpr size_t kMaxTableRequest = 32u << 20;
constexpr size_t kMaxOtherRequest = 64u << 10;
// A connection keeps at most this many passed descriptors waiting for their request.
constexpr size_t kMaxPendingDescriptors = 4;
constexpr size_t kMaxControlLine = 64 * 1024;
// Caps a single wait and keeps the conversion to int in range. A wake-up farther off than this
// costs one idle round, after which the rest is worked out again.
constexpr int kMaxPollMs = 60 * 1000;

enum ListenIndex { DeviceListen = 0, HostListen = 1, ControlListen = 2 };

bool isTableCode(uint32_t code) {
    return code == ioctl::SetAppTable || code == ioctl::SetRuleTable || code == ioctl::SetSiteTable ||
           code == ioctl::SetParents || code == ioctl::SetOwnPaths;
}

// The most a request with this header may hold, whole.
size_t requestBound(bool device, std::span<const uint8_t> header) {
    // The caller has checked that a whole header is present. Its first three words are the request
    // code, the input size and the room for the reply.
    const uint32_t code = readU32(header, 0);
    const uint32_t input = readU32(header, 4);
    const uint32_t capacity = readU32(header, 8);
    const bool table =
        device && isTableCode(code) && checkRequestSizes(code, input, capacity) == FrameStatus::Ok;
    return kFrameHeaderSize + (table ? kMaxTableRequest : kMaxOtherRequest);
}

std::string hexCode(uint32_t code) {
    // Eight digits for a 32-bit value, plus the terminating zero.
    char text[9];
    std::snprintf(text, sizeof(text), "%X", code);
    return text;
}

const char* kindName(bool device) {
    return device ? "device" : "host";
}

// A passed descriptor belongs to the connection until a request takes it. Clearing the queue keeps
// a number from being closed twice.
void closeAll(std::deque<int>& fds) {
    for (int fd : fds)
        close(fd);
    fds.clear();
}

} // namespace

DeviceServer::DeviceServer(DeviceHost& host, double speed, std::function<void(const std::string&)> say,
                           ServerAccess access)
    : m_host(host), m_access(std::move(access)), m_speed(speed), m_say(std::move(say)),
      m_started(std::chrono::steady_clock::now()) {
    // A failure shows as a negative descriptor, which start() reports, since a constructor has no
    // result to return.
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

DeviceServer::~DeviceServer() {
    for (auto& [fd, c] : m_connections) {
        closeAll(c.descriptors);
        close(fd);
    }
    // removeSockets() sets the entries it closed to -1, so after a finished run() nothing here is
    // closed a second time.
    for (int fd : m_listen)
        if (fd >= 0)
            close(fd);
    if (m_wake >= 0)
        close(m_wake);
}

// Returns an empty string on success, otherwise the reason. When one socket fails, those opened
// before it are removed again, so no half-open set stays behind.
std::string DeviceServer::start(const std::string& runtimeDir) {
    if (m_wake < 0)
        return "cannot create the wake-up event";
    if (std::string error = prepareRuntimeDirectory(runtimeDir, m_access.user); !error.empty())
        return error;
    // Has to be set before the first socket opens: removeSockets() builds the paths from it and
    // does nothing while it is empty.
    m_runtimeDir = runtimeDir;
    // The order matters: run() turns the position in m_listen into the connection's Kind, and
    // removeSockets() repeats the same list.
    const std::string paths[3] = {deviceSocketPath(runtimeDir), hostSocketPath(runtimeDir),
                                  runtimeDir + "/" + m_access.controlSocket};
    for (int i = 0; i < 3; ++i) {
        std::string error;
        m_listen[i] = listenAt(paths[i], error);
        if (m_listen[i] < 0) {
            removeSockets();
            return error;
        }
        // Sockets made by root for another user are that user's, so that the folder's owner can
        // also connect where the folder's mode alone would let them.
        if (m_access.user != geteuid() && chown(paths[i].c_str(), m_access.user, gid_t(-1)) != 0) {
            removeSockets();
            return "cannot hand " + paths[i] + " to its user: " + std::strerror(errno);
        }
    }
    // Host time counts from here, when the sockets are open, not from construction.
    m_started = std::chrono::steady_clock::now();
    return {};
}

// Host time in seconds, running m_speed times as fast as the steady clock: at speed 10, 3 real
// seconds are 30 host seconds. Setting the system clock does not move it.
double DeviceServer::now() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_started;
    return elapsed.count() * m_speed;
}

// Does no more than write to the event, which wakes a loop blocked in poll(). The event is not
// read back, so it stays signalled, and a stop() made before run() still ends the loop in its
// first round.
void DeviceServer::stop() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_wake, &one, sizeof(one));
}

void DeviceServer::run() {
    while (!m_stopping) {
        std::vector<pollfd> fds;
        // The positions in fds are fixed: 0 is the wake-up event, 1 to 3 the listening sockets,
        // from 4 on the host's own descriptors, and from firstConnection on the connections. The
        // loops after poll() rely on this layout.
        fds.push_back({m_wake, POLLIN, 0});
        // During a pause the listening sockets enter as -1, which poll() skips, so the later
        // positions stay the same. Left in, a connection that cannot be accepted would make poll()
        // return at once, over and over.
        const bool paused = acceptingPaused();
        for (int fd : m_listen)
            fds.push_back({paused ? -1 : fd, POLLIN, 0});
        const std::vector<int> own = m_host.watchedDescriptors();
        for (int fd : own)
            fds.push_back({fd, POLLIN, 0});
        const size_t firstConnection = fds.size();
        for (const auto& [fd, c] : m_connections) {
            // While a read waits for a notification, or the peer has not taken its replies, the next
            // request stays in the socket: only a hang-up is watched for.
            short events =
                c.waitingSince || c.out.size() >= kMaxUnsentBytes ? POLLRDHUP : short(POLLIN | POLLRDHUP);
            if (!c.out.empty())
                events |= POLLOUT;
            fds.push_back({fd, events, 0});
        }
        // An interrupted wait goes on with no events set, so that round just does the work that is
        // due.
        if (poll(fds.data(), fds.size(), pollTimeoutMs()) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;
        for (int i = 0; i < 3; ++i)
            if (fds[1 + i].revents & POLLIN)
                acceptOn(m_listen[i], Kind(i));
        for (size_t i = 4; i < firstConnection; ++i)
            if (fds[i].revents & (POLLIN | POLLERR))
                m_host.onReadable(fds[i].fd, now());
        for (size_t i = firstConnection; i < fds.size(); ++i) {
            auto it = m_connections.find(fds[i].fd);
            if (it == m_connections.end())
                continue;
            Connection& c = it->second;
            // Input goes before a hang-up, so requests sent just before the peer closed are still
            // read. With no input reported, a hang-up drops the unsent replies, because a
            // connection is closed once its `out` is empty.
            if (fds[i].revents & POLLIN)
                readFrom(c);
            else if (fds[i].revents & (POLLHUP | POLLERR | POLLRDHUP))
                c.closeWhenSent = true, c.out.clear();
            if (fds[i].revents & POLLOUT) {
                writeTo(c);
                // Requests read before the replies filled up are answered as the peer takes them.
                if (c.kind != Kind::Control && !c.in.empty())
                    process(c);
            }
        }
        // The host's due work comes first, so a notification it queues reaches a parked read in
        // this same round.
        m_host.advance(now());
        answerWaitingReads();
        // Connections are closed only at the end of the round. Closed earlier, a descriptor number
        // could be given to a new connection while fds still holds events of the old one.
        std::vector<int> finished;
        for (const auto& [fd, c] : m_connections)
            if (c.closeWhenSent && c.out.empty())
                finished.push_back(fd);
        for (int fd : finished)
            closeConnection(fd);
    }
    removeSockets();
}

void DeviceServer::acceptOn(int listenFd, Kind kind) {
    for (;;) {
        const AcceptResult accepted = acceptConnection(listenFd, m_access);
        if (accepted.status == AcceptStatus::Exhausted)
            return pauseAccepting(accepted.error);
        if (accepted.status != AcceptStatus::Accepted)
            return;
        // Pairs with the message of pauseAccepting(): the first success after a failing spell is
        // reported once.
        if (m_acceptFailing) {
            m_acceptFailing = false;
            say("accepts connections again");
        }
        Connection c;
        c.fd = accepted.fd;
        c.kind = kind;
        m_connections.emplace(accepted.fd, std::move(c));
        // The connection is already in the map, so the count the host gets includes it.
        if (kind == Kind::Device)
            m_host.onDeviceConnections(deviceConnections(), now());
    }
}

void DeviceServer::pauseAccepting(int error) {
    ++m_exhaustedAccepts;
    m_acceptPausedUntil = std::chrono::steady_clock::now() + kAcceptPause;
    // m_acceptFailing stays set until an accept succeeds, so the retries after each pause add to
    // the counter but write no further line.
    if (m_acceptFailing)
        return;
    m_acceptFailing = true;
    say(std::string("cannot accept a connection (") + std::strerror(error) +
        "): trying again when a connection closes, or in " + std::to_string(kAcceptPause.count()) + " ms");
}

// True while the listening sockets rest; the rest ends when its time is up.
bool DeviceServer::acceptingPaused() {
    if (m_acceptPausedUntil && std::chrono::steady_clock::now() >= *m_acceptPausedUntil)
        m_acceptPausedUntil.reset();
    return m_acceptPausedUntil.has_value();
}

size_t DeviceServer::deviceConnections() const {
    size_t count = 0;
    for (const auto& [fd, c] : m_connections)
        count += c.kind == Kind::Device;
    return count;
}

void DeviceServer::readFrom(Connection& c) {
    // One buffer shared by the connections. That works because its bytes are copied to c.in before
    // the next read.
    std::vector<uint8_t>& chunk = m_chunk;
    chunk.resize(kReadChunk);
    // Reading stops once too many replies are unsent. The remaining requests stay in the socket,
    // so a peer that does not read its replies slows itself down instead of growing `out`.
    while (!c.closeWhenSent && c.out.size() < kMaxUnsentBytes) {
        iovec iov{chunk.data(), chunk.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(c.fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
            if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS)
                continue;
            // The length without the header, divided by the size of an int: two descriptors give 8
            // / 4 = 2.
            const size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
                // Receiving a descriptor makes this process its owner, so one that is not kept has
                // to be closed or it would leak.
                if (c.kind == Kind::Device && c.descriptors.size() < kMaxPendingDescriptors)
                    c.descriptors.push_back(fd);
                else
                    close(fd);
            }
        }
        if (n <= 0) {
            // The peer went away, perhaps in the middle of a request: forget the connection.
            c.closeWhenSent = true;
            c.out.clear();
            return;
        }
        c.in.insert(c.in.end(), chunk.begin(), chunk.begin() + n);
        process(c);
        // The loop condition does not look at waitingSince, so a parked read has to end the loop
        // here.
        if (c.waitingSince)
            break;
    }
}

// Answers buffered requests in order until one is incomplete, a read is parked, the connection is
// closing or too many replies are unsent. What is left in c.in is taken up again by readFrom(), by
// answerWaitingReads() or when the peer takes replies.
void DeviceServer::process(Connection& c) {
    if (c.kind == Kind::Control)
        return processControl(c);
    while (!c.waitingSince && !c.closeWhenSent && c.out.size() < kMaxUnsentBytes && processFrame(c)) {
    }
}

// True means a request was answered and the next may be tried; false ends the loop in process().
bool DeviceServer::processFrame(Connection& c) {
    if (c.in.size() < kFrameHeaderSize)
        return false;
    const auto size = requestFrameSize(c.in);
    // The size is judged from the header alone, before the input has arrived, so an oversized
    // request is refused without being collected. For a host request the bound is the header plus
    // 65,536 bytes.
    const size_t bound = requestBound(c.kind == Kind::Device, c.in);
    if (!size || *size > bound) {
        refuseOversized(c, bound);
        return false;
    }
    if (c.in.size() < *size)
        return false;
    auto frame = decodeRequest(std::span<const uint8_t>(c.in.data(), *size));
    c.in.erase(c.in.begin(), c.in.begin() + ptrdiff_t(*size));
    if (!frame)
        return false;
    if (c.kind == Kind::Host) {
        send(c, encodeReply(m_host.handleHost(*frame, now())));
        return true;
    }
    // Stays -1 unless the request shares the permission block and a descriptor has arrived.
    // Descriptors are used in the order they came.
    int descriptor = -1;
    if (frame->code == ioctl::SharePermissions && !c.descriptors.empty()) {
        descriptor = c.descriptors.front();
        c.descriptors.pop_front();
    }
    const auto reply = m_host.handleDevice(*frame, descriptor, now());
    if (descriptor >= 0)
        close(descriptor); // a mapping keeps the block alive by itself
    if (!reply) {
        // Serves as both flag and place in the queue: 0 means no read is waiting, and a lower
        // number has waited longer.
        c.waitingSince = ++m_readSequence;
        return false;
    }
    if (frame->code == ioctl::ReadNotification && reply->status == FrameStatus::Ok)
        countAnsweredRead(c);
    send(c, encodeReply(*reply));
    return true;
}

void DeviceServer::refuseOversized(Connection& c, size_t bound) {
    const uint32_t code = readU32(c.in, 0);
    const uint32_t input = readU32(c.in, 4);
    say(std::string("closed a ") + kindName(c.kind == Kind::Device) + " connection: its request 0x" +
        hexCode(code) + " announces " + std::to_string(input) +
        " bytes of input, more than a connection may hold (" + std::to_string(bound - kFrameHeaderSize) +
        ")");
    send(c, encodeReply({FrameStatus::BadSize, {}}));
    c.in.clear();
    // Set after the reply is queued: run() closes the connection only when `out` is empty, so the
    // peer can still get BadSize.
    c.closeWhenSent = true;
}

void DeviceServer::say(const std::string& line) const {
    if (m_say)
        m_say(line);
}

// Handles one command per connection, ended by a newline; bytes after the newline are dropped.
// Closing the connection after the answer is what tells the client that the answer is complete.
void DeviceServer::processControl(Connection& c) {
    const auto newline = std::find(c.in.begin(), c.in.end(), uint8_t('\n'));
    if (newline == c.in.end()) {
        if (c.in.size() > kMaxControlLine) {
            const std::string answer = "error: command too long\n";
            send(c, std::vector<uint8_t>(answer.begin(), answer.end()));
            c.closeWhenSent = true;
        }
        return;
    }
    const std::string line(c.in.begin(), newline);
    c.in.clear();
    std::string answer;
    if (line == "dump") {
        nlohmann::json state = m_host.dump(now());
        // The server's own read counters are added to the state the host describes.
        state["reads"] = {{"answered", m_readsAnswered}, {"overlapping", m_overlappingReads}};
        // With the replace handler, a string that is not valid UTF-8 gets replacement characters;
        // the default handler would throw.
        answer = "ok\n" + state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else if (line == "stop") {
        answer = "ok\n";
        // This only signals the event. The answer is still sent below, before the loop looks at
        // the event in its next round.
        stop();
    } else if (line.rfind("inject ", 0) == 0) {
        // 7 is the length of "inject " with its space, so the host gets just the event text.
        const std::string error = m_host.inject(line.substr(7), now());
        answer = error.empty() ? "ok\n" : "error: " + error + "\n";
    } else {
        answer = "error: unknown command\n";
    }
    send(c, std::vector<uint8_t>(answer.begin(), answer.end()));
    c.closeWhenSent = true;
}

// Tries to write at once and leaves the rest for a later POLLOUT. m_mostUnsent is measured after
// that attempt, so it records what the peer had not taken, not the size of the replies.
void DeviceServer::send(Connection& c, const std::vector<uint8_t>& bytes) {
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    writeTo(c);
    if (c.out.size() > m_mostUnsent.load())
        m_mostUnsent.store(c.out.size());
}

void DeviceServer::writeTo(Connection& c) {
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the whole process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // The peer cannot be reached. Emptying `out` lets run() close the connection at the
            // end of the round.
            c.out.clear();
            c.closeWhenSent = true;
            return;
        }
        // A write may be partial: if 60 of 100 bytes are taken, the other 40 stay at the front for
        // the next attempt.
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
}

// Gives each parked read at most one notification, longest waiting first. Closing connections are
// left out, so no notification is taken from the host for a peer that has gone. The collected
// pointers hold because nothing in this loop adds or erases a connection.
void DeviceServer::answerWaitingReads() {
    std::vector<Connection*> waiting;
    for (auto& [fd, c] : m_connections)
        if (c.waitingSince && !c.closeWhenSent)
            waiting.push_back(&c);
    std::sort(waiting.begin(), waiting.end(),
              [](const Connection* a, const Connection* b) { return a->waitingSince < b->waitingSince; });
    for (Connection* c : waiting) {
        const auto bytes = m_host.takeNotification();
        if (!bytes)
            return;
        c->waitingSince = 0;
        countAnsweredRead(*c);
        send(*c, encodeReply({FrameStatus::Ok, std::vector<uint8_t>(bytes->begin(), bytes->end())}));
        // Requests that arrived behind the parked read are already in c.in, where poll() cannot
        // report them, so they are taken up here.
        process(*c);
    }
}

// Counts a read as overlapping when the same connection has already sent more, either buffered or
// still in the socket; peeking leaves that byte in place. It has to run before the reply is sent,
// or a quick peer's next request would be counted too.
void DeviceServer::countAnsweredRead(const Connection& c) {
    ++m_readsAnswered;
    char next = 0;
    if (!c.in.empty() || recv(c.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
        ++m_overlappingReads;
}

void DeviceServer::closeConnection(int fd) {
    auto it = m_connections.find(fd);
    if (it == m_connections.end())
        return;
    closeAll(it->second.descriptors);
    close(fd);
    m_acceptPausedUntil.reset(); // a descriptor is free again
    // Saved before the erase, which ends the life of the entry. The host is told afterwards, so
    // its count no longer includes this connection and reaches 0 with the last one.
    const bool device = it->second.kind == Kind::Device;
    m_connections.erase(it);
    if (device)
        m_host.onDeviceConnections(deviceConnections(), now());
}

// Milliseconds until the host's next wake-up or the end of the accept pause, whichever is sooner,
// or -1 to wait without limit. At speed 10, a wake-up 5 host seconds ahead gives 5 / 10 * 1000 =
// 500 ms. Rounding up avoids waking just short of the time and spinning; a time already past
// becomes 0.
int DeviceServer::pollTimeoutMs() const {
    std::optional<double> ms;
    if (const auto wake = m_host.nextWake())
        ms = std::ceil((*wake - now()) / m_speed * 1000.0);
    if (m_acceptPausedUntil) {
        const std::chrono::duration<double, std::milli> rest =
            *m_acceptPausedUntil - std::chrono::steady_clock::now();
        const double restMs = std::ceil(rest.count());
        ms = ms ? std::min(*ms, restMs) : restMs;
    }
    if (!ms)
        return -1;
    return int(std::clamp(*ms, 0.0, double(kMaxPollMs)));
}

void DeviceServer::removeSockets() {
    if (m_runtimeDir.empty())
        return;
    const std::string paths[3] = {deviceSocketPath(m_runtimeDir), hostSocketPath(m_runtimeDir),
                                  m_runtimeDir + "/" + m_access.controlSocket};
    for (int i = 0; i < 3; ++i) {
        // Only sockets this server opened are unlinked. If the second one fails in start(), the
        // paths of the second and third are left alone.
        if (m_listen[i] < 0)
            continue;
        unlink(paths[i].c_str());
        close(m_listen[i]);
        m_listen[i] = -1;
    }
}

// Sends one command line and returns the whole answer, status line included. On failure it returns
// nothing and puts the reason in `error`.
std::optional<std::string> controlRequest(const std::string& runtimeDir, const std::string& command,
                                          std::string& error, const std::string& socketName) {
    const std::string path = runtimeDir + "/" + socketName;
    std::string connectError;
    const int fd = connectLocalSocket(path, connectError);
    if (fd < 0) {
        // A path too long is said as such; any other failure means that no host listens there.
        error = path.size() > kMaxLocalSocketPath ? connectError : "no host is running (" + path + ")";
        return std::nullopt;
    }
    // A host of another user would close the connection unanswered: say why instead.
    if (std::string owner = socketOwnerProblem(fd, path); !owner.empty()) {
        error = owner;
        close(fd);
        return std::nullopt;
    }
    const std::string line = command + "\n";
    std::string answer;
    bool ok = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    char buffer[4096];
    // The host closes the connection after its answer, so reading 0 bytes is the normal end. A
    // read error clears `ok`, and the part received so far is discarded.
    for (ssize_t n; ok && (n = read(fd, buffer, sizeof(buffer))) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            answer.append(buffer, size_t(n));
    }
    close(fd);
    if (!ok || answer.empty()) {
        error = "the host did not answer";
        return std::nullopt;
    }
    return answer;
}

// Returns the exit status of a command-line program: 0 when the answer's first line is "ok",
// otherwise 1 with the reason on `err`.
int runControlCommand(const std::string& program, const std::string& runtimeDir, const std::string& command,
                      bool printBody, std::ostream& out, std::ostream& err, const std::string& socketName) {
    std::string error;
    const auto answer = controlRequest(runtimeDir, command, error, socketName);
    if (!answer) {
        err << printableText(program + ": " + error) << std::endl;
        return 1;
    }
    // The first line is the status and the rest the body: "ok\n{...}" splits into "ok" and the
    // JSON. Without a newline the whole answer is the status.
    const size_t newline = answer->find('\n');
    const std::string status = answer->substr(0, newline);
    if (status != "ok") {
        err << printableText(program + ": " + status) << std::endl;
        return 1;
    }
    // The body is the dump's JSON, whose strings carry their control bytes escaped already.
    if (printBody && newline != std::string::npos)
        out << answer->substr(newline + 1);
    return 0;
}

} // namespace hv::filterdriver
