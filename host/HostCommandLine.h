#pragma once

// The command line of halvane-host: which desktop user it guards the machine for, where it serves
// that user's controller, and how its packets reach it.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hv::host {

// The netfilter queue the chain sends packets to when --queue-num is not given: a number away
// from the low ones other programs take by default.
constexpr uint16_t kDefaultQueueNum = 6206;

struct HostCommandLine {
    enum class Action { Serve, Dump, Stop, Help, Version };
    Action action = Action::Serve;
    uid_t user = 0;
    gid_t group = 0;
    std::string userName;
    std::optional<std::string> runtimeDir; // default /run/user/UID/halvane
    uint16_t queueNum = kDefaultQueueNum;
    bool loopback = false;
    // The cgroup (version 2) folder whose processes' sockets the kernel records for attribution;
    // empty: the hierarchy's root, that is every process. "none" records nothing.
    std::string cgroup;
    // How long a new connection of a program without a rule waits for the controller's answer, in
    // whole seconds; 0: none waits, such packets are dropped. Nothing: the built-in time.
    std::optional<uint32_t> answerWait;
};

constexpr uint32_t kMaxAnswerWait = 3600;

struct HostCommandLineResult {
    std::optional<HostCommandLine> command;
    std::string error; // bad usage when command is empty
};

// Finds a user by name or number; the name of a number is looked up too, so that messages can
// name the user. Nothing when no such user exists.
struct UserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};
std::optional<UserIdentity> findUser(const std::string& nameOrUid);

HostCommandLineResult parseHostCommandLine(const std::vector<std::string>& args);

// The runtime folder a controller of this user looks in: /run/user/UID/halvane.
std::string defaultRuntimeDirectory(uid_t user);

std::string hostUsageText();

} // namespace hv::host
