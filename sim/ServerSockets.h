#pragma once

// The listening sockets of the simulated host live in the user's runtime folder, which must be a
// folder of this user that nobody else can enter; every peer is checked to be this user.

#include <string>

namespace hv::sim {

std::string deviceSocketPath(const std::string& runtimeDir);  // nvlhv6.sock
std::string hostSocketPath(const std::string& runtimeDir);    // host.sock
std::string controlSocketPath(const std::string& runtimeDir); // sim-control.sock

// Creates the folder with mode 0700, or tightens an existing folder of this user to 0700. An error
// text when it is not a folder or belongs to someone else.
std::string prepareRuntimeDirectory(const std::string& path);

// A non-blocking listening Unix stream socket bound to `path`. A socket file left behind by a host
// that is gone is replaced; one that still answers is an error ("already running"). -1 on failure.
int listenAt(const std::string& path, std::string& error);

// Accepts one connection (non-blocking, close-on-exec); -1 when none is waiting or the peer is not
// this user, whose connection is then closed at once.
int acceptSameUser(int listenFd);

} // namespace hv::sim
