#pragma once

// The listening sockets of a driver host live in the user's runtime folder, which must be a folder
// of that user that nobody else can enter; every peer is checked to be that user (or root, where
// the host serves another user than the one it runs as).

#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace hv::filterdriver {

inline constexpr const char* kSimControlSocket = "sim-control.sock";

// Who a host serves. The simulator serves the user it runs as; the real host runs as root for one
// desktop user, whose folder it makes and whose programs (and root's) it answers.
struct ServerAccess {
    uid_t user = getuid();
    bool admitRoot = false;
    std::string controlSocket = kSimControlSocket;
};

std::string deviceSocketPath(const std::string& runtimeDir);  // nvlhv6.sock
std::string hostSocketPath(const std::string& runtimeDir);    // host.sock
std::string controlSocketPath(const std::string& runtimeDir); // sim-control.sock

// Creates the folder with mode 0700 owned by `owner`, or tightens an existing folder of that user
// to 0700. A missing parent folder is made the same way. An error text when it is not a folder or
// belongs to someone else.
std::string prepareRuntimeDirectory(const std::string& path, uid_t owner = getuid());

// A non-blocking listening Unix stream socket bound to `path`. A socket file left behind by a host
// that is gone is replaced; one that still answers is an error ("already running"). -1 on failure.
int listenAt(const std::string& path, std::string& error);

// What one accept came to.
enum class AcceptStatus {
    Accepted,
    NoneWaiting,
    Refused, // a peer of another user: its connection was closed at once
    // The process or the system is out of descriptors (or of the memory for a socket): the waiting
    // connection stays waiting, and accepting it again at once fails the same way.
    Exhausted,
};
struct AcceptResult {
    AcceptStatus status = AcceptStatus::NoneWaiting;
    int fd = -1;   // when Accepted
    int error = 0; // the errno of a failed accept
};

// Accepts one connection (non-blocking, close-on-exec) of the user `access` names, or of root when
// it admits root.
AcceptResult acceptConnection(int listenFd, const ServerAccess& access);
// The connection alone: -1 when none is waiting, the peer is not this user (its connection is then
// closed at once) or the accept failed.
int acceptSameUser(int listenFd);
int acceptPeer(int listenFd, const ServerAccess& access);

} // namespace hv::filterdriver
