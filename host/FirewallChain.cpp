/*
 * Builds iptables argument lists and runs them one at a time through a replaceable runner, judging
 * each by its exit status. install() clears leftovers and then builds the chain for each program
 * in turn, undoing both families at the first failure. Removal has a second form for fatal
 * signals: prepareSignalSafeRemoval() copies the commands into global arrays, and
 * removeFromSignalHandler() runs them from there. Those arrays are shared by the whole process, so
 * they hold the chain prepared last.
 */
#include "host/FirewallChain.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::host {

namespace {

constexpr int kNotFound = 127;
// A jump left twice by runs that crashed between inserting and removing it is removed as often.
constexpr int kMaxJumpRemovals = 16;
const char* const kPrograms[] = {"iptables", "ip6tables"};

Argv command(const std::string& program, std::initializer_list<std::string> args) {
    // -w waits for the lock legacy iptables takes, instead of failing while another program holds it.
    Argv argv{program, "-w"};
    argv.insert(argv.end(), args);
    return argv;
}

// The deletion of one jump to the chain; repeated while it succeeds.
Argv jumpRemoval(const std::string& program, const char* hook, const std::string& chain) {
    return command(program, {"-D", hook, "-j", chain});
}

} // namespace

std::string chainName(uint16_t queueNum) {
    return "HALVANE-" + std::to_string(queueNum);
}

// The order matters: -X refuses a chain that still has rules, so -F empties it first. It also
// refuses one that is still jumped to, so the jumps must be gone before these run.
std::vector<Argv> removalCommands(const std::string& program, const std::string& chain) {
    return {command(program, {"-F", chain}), command(program, {"-X", chain})};
}

std::vector<Argv> installCommands(const std::string& program, uint16_t queueNum, bool loopback) {
    const std::string chain = chainName(queueNum);
    std::vector<Argv> out{command(program, {"-N", chain})};
    // The loopback exceptions must stand before the queue rule, since rules are tried in order and
    // RETURN leaves the chain before a packet reaches it.
    if (!loopback) {
        out.push_back(command(program, {"-A", chain, "-i", "lo", "-j", "RETURN"}));
        out.push_back(command(program, {"-A", chain, "-o", "lo", "-j", "RETURN"}));
    }
    // Conntrack marks the first packet of a connection NEW, and the first of each UDP or ICMP
    // exchange too; what follows stays in the kernel, so the cost is per connection.
    out.push_back(command(program, {"-A", chain, "-m", "conntrack", "--ctstate", "NEW", "-j", "NFQUEUE",
                                    "--queue-num", std::to_string(queueNum), "--queue-bypass"}));
    // The jumps come last, so no packet enters a half-built chain. Position 1 puts them ahead of
    // existing rules that might accept a packet before it was queued.
    out.push_back(command(program, {"-I", "INPUT", "1", "-j", chain}));
    out.push_back(command(program, {"-I", "OUTPUT", "1", "-j", chain}));
    return out;
}

int runCommand(const Argv& argv) {
    std::vector<char*> args;
    // execvp wants mutable pointers but does not change the strings; they point into `argv`, which
    // outlives the call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return kNotFound;
    if (child == 0) {
        // The descriptor itself closes at exec, while the copies made by dup2 do not inherit that
        // flag and stay open as the program's standard streams.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        // _exit keeps the child from running the host's exit handlers or flushing its copied
        // output buffers.
        _exit(kNotFound);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return kNotFound;
    // A program ended by a signal has no exit status and is reported as 127, like one that could
    // not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kNotFound;
}

void FirewallChain::removeFor(const std::string& program) {
    // Each deletion takes away one jump, so the loop ends at the first failure, normally when none
    // is left.
    for (const char* hook : {"INPUT", "OUTPUT"})
        for (int i = 0; i < kMaxJumpRemovals && m_run(jumpRemoval(program, hook, m_name)) == 0; ++i) {
        }
    for (const Argv& argv : removalCommands(program, m_name))
        m_run(argv);
}

std::string FirewallChain::install(bool loopback) {
    for (const char* program : kPrograms) {
        removeFor(program);
        for (const Argv& argv : installCommands(program, m_queueNum, loopback)) {
            const int status = m_run(argv);
            if (status == 0)
                continue;
            // Clears both programs' rules, so a failure in ip6tables also takes back the finished
            // iptables chain.
            remove();
            if (status == kNotFound)
                return std::string(program) + " is missing: install the iptables package";
            // Joins the words with spaces for the message, as in "iptables -w -N HALVANE-6206".
            std::string text;
            for (const std::string& a : argv)
                text += (text.empty() ? "" : " ") + a;
            return "\"" + text + "\" failed with status " + std::to_string(status);
        }
    }
    return {};
}

namespace {

// Room to spare: two programs with two jump deletions and two chain removals each make 8 commands,
// and the longest, a jump deletion, has 6 words.
constexpr size_t kSignalSafeCommands = 12;
constexpr size_t kMaxArgs = 8;
std::vector<std::string> g_words;                     // the strings the arrays below point into
char* g_argv[kSignalSafeCommands][kMaxArgs + 1] = {}; // each ends with a null pointer
int g_repeats[kSignalSafeCommands] = {};
size_t g_commands = 0;

} // namespace

void FirewallChain::prepareSignalSafeRemoval() const {
    std::vector<std::pair<Argv, int>> commands;
    for (const char* program : kPrograms) {
        for (const char* hook : {"INPUT", "OUTPUT"})
            commands.push_back({jumpRemoval(program, hook, m_name), 4});
        for (const Argv& argv : removalCommands(program, m_name))
            commands.push_back({argv, 1});
    }
    g_words.clear();
    // The arrays keep raw pointers into these strings, and a growing vector would move them.
    // Reserving the largest possible count, 12 times 8, rules that out.
    g_words.reserve(kSignalSafeCommands * kMaxArgs);
    g_commands = 0;
    for (const auto& [argv, repeats] : commands) {
        if (g_commands == kSignalSafeCommands || argv.size() > kMaxArgs)
            break;
        for (size_t i = 0; i < argv.size(); ++i) {
            g_words.push_back(argv[i]);
            g_argv[g_commands][i] = g_words.back().data();
        }
        g_argv[g_commands][argv.size()] = nullptr;
        g_repeats[g_commands++] = repeats;
    }
}

void FirewallChain::removeFromSignalHandler() {
    // Without an earlier prepareSignalSafeRemoval() the count is zero and nothing runs.
    for (size_t c = 0; c < g_commands; ++c) {
        for (int r = 0; r < g_repeats[c]; ++r) {
            const pid_t child = fork();
            if (child < 0)
                return;
            if (child == 0) {
                const int null = open("/dev/null", O_RDWR);
                if (null >= 0) {
                    dup2(null, STDOUT_FILENO);
                    dup2(null, STDERR_FILENO);
                }
                execvp(g_argv[c][0], g_argv[c]);
                _exit(kNotFound);
            }
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // A failed command ends its own repeats only; the next command is still tried.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                break;
        }
    }
}

void FirewallChain::remove() {
    for (const char* program : kPrograms)
        removeFor(program);
}

} // namespace hv::host
