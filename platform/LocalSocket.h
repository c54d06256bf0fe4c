#pragma once

// The client's side of Unix stream sockets named by a path: connecting, asking who serves the other
// end, and moving bytes, a descriptor travelling with them where asked. Interrupted calls are carried
// on, and a write to a connection the other end closed fails instead of raising SIGPIPE.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hv {

// The longest path a socket address holds.
inline constexpr size_t kMaxLocalSocketPath = 107;

// Connects to the socket at `path`, waiting for the server to accept. The descriptor (close-on-exec),
// or -1 with `error` saying why: "socket path too long: PATH", "cannot make a socket: REASON" or
// "cannot connect to PATH: REASON".
int connectLocalSocket(const std::string& path, std::string& error);
// The same for a signal handler: nothing is allocated, the connect does not wait and the descriptor
// is non-blocking. -1 when the path is too long or nothing accepts the connection.
int connectLocalSocketNow(const char* path);

// Empty when the server at the other end of the connected socket `fd` runs as this process's user
// or as root (who could stand in for any server anyway); otherwise "PATH belongs to another user
// (uid N)", or why the kernel could not tell. A server refuses a peer of another user by closing
// the connection at once, which a client could only read as a broken connection, so the client
// asks before it speaks.
std::string socketOwnerProblem(int fd, const std::string& path);

// Writes the whole of `bytes`, waiting as the connection needs; `descriptor` (when not -1) travels
// with the first byte. False when a write fails.
bool sendAll(int fd, std::span<const uint8_t> bytes, int descriptor = -1);

// What one send or receive came to.
enum class Transfer {
    Done,      // `size` bytes moved
    Closed,    // the other end closed the connection (on a receive)
    WouldWait, // nothing could move without waiting
    Failed,
};
struct Transferred {
    Transfer status = Transfer::Failed;
    size_t size = 0;
};

// One send or receive of at most the span's size. With `wait` false neither waits, and both may be
// called from a signal handler.
Transferred sendSome(int fd, std::span<const uint8_t> bytes, bool wait);
Transferred receiveSome(int fd, std::span<uint8_t> into, bool wait);

// Closes a socket's descriptor; may be called from a signal handler.
void closeSocket(int fd);

} // namespace hv
