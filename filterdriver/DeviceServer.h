#pragma once

// The sockets of a driver host and the one thread that serves them: the device socket (the driver's
// control codes and notification reads), the host socket (host services) and the control socket of
// the command line, beside the host's own descriptors. A poll() loop; the clock is the wall clock
// scaled by the speed.

#include "filterdriver/DeviceHost.h"
#include "filterdriver/ServerSockets.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hv::filterdriver {

class DeviceServer {
public:
    // `say` takes the lines the server has for its output: a connection it closed, and why. `access`
    // names who owns the runtime folder and may connect, and the control socket's file name.
    DeviceServer(DeviceHost& host, double speed, std::function<void(const std::string&)> say = {},
                 ServerAccess access = {});
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Prepares the runtime folder and listens on the three sockets; an error text on failure.
    std::string start(const std::string& runtimeDir);
    // Serves until stop() is called or the command line asks it to stop; removes the sockets.
    void run();
    // May be called from any thread and from a signal handler.
    void stop();

    // A connection is not read from while this many bytes of replies wait to be sent to it: a peer
    // that sends requests without reading the replies then blocks in its own sends, and the
    // server's memory stays bounded.
    static constexpr size_t kMaxUnsentBytes = 1u << 20;
    // The most reply bytes one connection has held unsent so far; may be read from any thread.
    size_t mostUnsentBytes() const { return m_mostUnsent.load(); }

    // An accept that fails for want of a descriptor (or of memory) leaves the connection waiting on
    // the listening socket, which then stays ready: the sockets are not listened on until one of the
    // server's connections closes, or for this long, so that the server does not spin on them.
    static constexpr std::chrono::milliseconds kAcceptPause{500};
    // The accepts that failed so; may be read from any thread.
    uint64_t exhaustedAccepts() const { return m_exhaustedAccepts.load(); }

private:
    enum class Kind { Device, Host, Control };
    struct Connection {
        int fd = -1;
        Kind kind = Kind::Device;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        std::deque<int> descriptors; // received with SCM_RIGHTS, not yet taken by a request
        uint64_t waitingSince = 0;   // non-zero while a notification read is outstanding
        bool closeWhenSent = false;
    };

    double now() const;
    void acceptOn(int listenFd, Kind kind);
    void pauseAccepting(int error);
    bool acceptingPaused();
    void readFrom(Connection& c);
    void writeTo(Connection& c);
    void process(Connection& c);
    bool processFrame(Connection& c);
    void refuseOversized(Connection& c, size_t bound);
    void say(const std::string& line) const;
    void processControl(Connection& c);
    void send(Connection& c, const std::vector<uint8_t>& bytes);
    void answerWaitingReads();
    void countAnsweredRead(const Connection& c);
    void closeConnection(int fd);
    size_t deviceConnections() const;
    int pollTimeoutMs() const;
    void removeSockets();

    DeviceHost& m_host;
    ServerAccess m_access;
    double m_speed;
    std::function<void(const std::string&)> m_say;
    std::chrono::steady_clock::time_point m_started;
    std::string m_runtimeDir;
    int m_listen[3] = {-1, -1, -1};
    int m_wake = -1; // eventfd: stop requested
    bool m_stopping = false;
    uint64_t m_readSequence = 0;
    // Notification reads answered, and those answered while the same connection had already sent
    // another request behind the read: a controller that keeps more than one read outstanding.
    uint64_t m_readsAnswered = 0;
    uint64_t m_overlappingReads = 0;
    std::map<int, Connection> m_connections;
    std::vector<uint8_t> m_chunk; // the read buffer, kept between reads
    std::atomic<size_t> m_mostUnsent{0};
    // Set while the listening sockets rest after an accept found no descriptor free.
    std::optional<std::chrono::steady_clock::time_point> m_acceptPausedUntil;
    bool m_acceptFailing = false; // said once per shortage, and said again when it ends
    std::atomic<uint64_t> m_exhaustedAccepts{0};
};

// Sends one command line to the running host's control socket and returns its answer: the first
// line "ok" or "error: REASON", then the body. Nothing (with `error` set) when no host answers.
std::optional<std::string> controlRequest(const std::string& runtimeDir, const std::string& command,
                                          std::string& error,
                                          const std::string& socketName = kSimControlSocket);

// A host program's command-line client of its own control socket (`dump`, `stop`, `inject ...`):
// sends the command, prints the answer's body on `out` when asked, and says a failure on `err`
// prefixed with `program`. The exit status: 0 when the host answered "ok", else 1.
int runControlCommand(const std::string& program, const std::string& runtimeDir, const std::string& command,
                      bool printBody, std::ostream& out, std::ostream& err,
                      const std::string& socketName = kSimControlSocket);

} // namespace hv::filterdriver
