/*
 * Turns an argument list into either a filled HostCommandLine or an error text, and prints nothing
 * itself. One pass from left to right fills the fields and stops at the first bad argument. The
 * user is only remembered during that pass and looked up in the password database once it has
 * ended. A request for help or the version returns at once, so it needs no user.
 */
#include "host/HostCommandLine.h"

#include <charconv>
#include <pwd.h>

namespace hv::host {

namespace {

// Leaves the command empty, which is how a caller tells bad usage from a parsed command.
HostCommandLineResult usage(const std::string& error) {
    return {std::nullopt, error};
}

// The whole text must be a number that fits T. For uint16_t, "6206" gives 6206, while "65536" is
// out of range, "12x" stops before the end, and "-1" or "+1" fails because from_chars takes no
// sign for an unsigned type.
template <typename T> std::optional<T> wholeNumber(const std::string& s) {
    T value = 0;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), last, value);
    if (s.empty() || ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<UserIdentity> findUser(const std::string& nameOrUid) {
    passwd entry{};
    passwd* found = nullptr;
    // The strings of the found entry lie in this buffer, so the name must be copied into the
    // result before returning.
    char buffer[4096];
    if (const auto uid = wholeNumber<uid_t>(nameOrUid)) {
        // A number is a user ID even where no account of that number exists: a desktop session may
        // run as a user that only a directory service knows.
        if (getpwuid_r(*uid, &entry, buffer, sizeof(buffer), &found) == 0 && found)
            return UserIdentity{*uid, found->pw_gid, found->pw_name};
        // With no account to ask, the group is taken to have the user's number: "4242" gives user
        // 4242, group 4242 and the name "4242".
        return UserIdentity{*uid, gid_t(*uid), nameOrUid};
    }
    // An unknown name is not an error to getpwnam_r: it returns 0 and leaves the pointer null, so
    // both are tested.
    if (getpwnam_r(nameOrUid.c_str(), &entry, buffer, sizeof(buffer), &found) != 0 || !found)
        return std::nullopt;
    return UserIdentity{found->pw_uid, found->pw_gid, found->pw_name};
}

std::string defaultRuntimeDirectory(uid_t user) {
    return "/run/user/" + std::to_string(user) + "/halvane";
}

HostCommandLineResult parseHostCommandLine(const std::vector<std::string>& args) {
    HostCommandLine cmd;
    std::optional<std::string> user;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // Arguments before this one have already been checked: "--bogus --help" reports the
        // unknown argument, "--help --bogus" gives help.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            cmd.action =
                arg == "--version" ? HostCommandLine::Action::Version : HostCommandLine::Action::Help;
            return {cmd, {}};
        }
        if (arg == "dump" || arg == "stop") {
            if (i != 0)
                return usage(arg + " comes first");
            cmd.action = arg == "dump" ? HostCommandLine::Action::Dump : HostCommandLine::Action::Stop;
        } else if (arg == "--loopback") {
            cmd.loopback = true;
        } else if (arg == "--user" || arg == "--runtime-dir" || arg == "--queue-num" || arg == "--cgroup" ||
                   arg == "--answer-wait") {
            if (!hasValue)
                return usage(arg + " needs a value");
            // Steps over the value so that the loop does not read it as an option. It is taken
            // whatever it looks like: "--user --help" names a user "--help".
            const std::string& value = args[++i];
            if (arg == "--user") {
                user = value;
            } else if (arg == "--runtime-dir") {
                if (value.empty() || value[0] != '/')
                    return usage("--runtime-dir needs an absolute path");
                cmd.runtimeDir = value;
            } else if (arg == "--cgroup") {
                // An empty path is refused because an empty cgroup field already means the
                // hierarchy's root.
                if (value != "none" && (value.empty() || value[0] != '/'))
                    return usage("--cgroup needs an absolute path or none");
                cmd.cgroup = value;
            } else if (arg == "--answer-wait") {
                const auto seconds = wholeNumber<uint32_t>(value);
                // Both ends are allowed: 0 and 3600 pass, 3601 does not.
                if (!seconds || *seconds > kMaxAnswerWait)
                    return usage("--answer-wait needs a number of seconds from 0 to " +
                                 std::to_string(kMaxAnswerWait));
                cmd.answerWait = *seconds;
            } else {
                // Reached by --queue-num alone. An option added to the list above needs its own
                // branch, or its value would be read as a queue number.
                const auto number = wholeNumber<uint16_t>(value);
                if (!number)
                    return usage("--queue-num needs a number from 0 to 65535");
                cmd.queueNum = *number;
            }
        } else {
            return usage("unknown argument: " + arg);
        }
    }
    // Checked after the loop, so --user may stand anywhere; dump and stop need it too.
    if (!user)
        return usage("--user NAME|UID is required");
    const std::optional<UserIdentity> identity = findUser(*user);
    if (!identity)
        return usage("no such user: " + *user);
    cmd.user = identity->uid;
    cmd.group = identity->gid;
    cmd.userName = identity->name;
    return {cmd, {}};
}

// The defaults 6206 and 40 are written out here, so a change of kDefaultQueueNum must be repeated
// in this text.
std::string hostUsageText() {
    return "usage: halvane-host --user NAME|UID [--queue-num N] [--loopback] [--runtime-dir DIR]\n"
           "                    [--cgroup DIR|none] [--answer-wait SECONDS]\n"
           "       halvane-host dump|stop --user NAME|UID [--runtime-dir DIR]\n"
           "       halvane-host --version\n"
           "\n"
           "Guards this machine's network traffic for one desktop user's controller (halvane).\n"
           "Runs as root (or with CAP_NET_ADMIN and CAP_SYS_ADMIN).\n"
           "\n"
           "  --user NAME|UID    the user whose controller it serves, in /run/user/UID/halvane\n"
           "  --queue-num N      the netfilter queue its rules send packets to (default 6206)\n"
           "  --loopback         also filter traffic on the loopback interface\n"
           "  --runtime-dir DIR  serve in DIR instead (for tests and unusual setups)\n"
           "  --cgroup DIR|none  record the sockets of this cgroup's processes only (default: every\n"
           "                     process's, from the cgroup hierarchy's root); none: record nothing\n"
           "  --answer-wait SECONDS\n"
           "                     how long a new connection of a program without a rule waits for the\n"
           "                     controller's answer (default 40); 0: none waits, it is dropped\n"
           "  dump               print the running host's state as JSON\n"
           "  stop               ask the running host to end\n";
}

} // namespace hv::host
