/*
 * Runs a program as a child, collects its standard output and error through one pipe, and waits
 * with time limits for text or for its end. pump is the only reader of the pipe; waitForOutput,
 * waitExit and output all call it and share the text gathered so far. waitExit reaps the child and
 * stores its exit code, after which signals and CPU queries do nothing, since the pid may by then
 * belong to another process.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time as no limit.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    // Built before the fork, so the child need not allocate memory. The pointers refer to the
    // caller's strings, and execv needs the closing null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        // The copies made by dup2 lose the close-on-exec flag, so they survive execv while the
        // pipe's own descriptors do not.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        // The test process may have signals blocked; the child starts with none.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffers inherited from
        // the test process.
        _exit(127);
    }
    // The parent must drop its writing end, or reading would never reach end of file.
    close(pipeFds[1]);
    if (m_pid < 0) {
        close(pipeFds[0]);
        return;
    }
    m_outFd = pipeFds[0];
    // pump reads until nothing is left, which would block on an ordinary descriptor.
    fcntl(m_outFd, F_SETFL, O_NONBLOCK);
    // Lets poll wait for the child's end and its output together.
    m_pidFd = int(syscall(SYS_pidfd_open, m_pid, 0));
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_exit) {
        kill(m_pid, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
    if (m_outFd >= 0)
        close(m_outFd);
    if (m_pidFd >= 0)
        close(m_pidFd);
}

void ChildProcess::signal(int signo) {
    if (m_pid > 0 && !m_exit)
        kill(m_pid, signo);
}

// Returns false only when the output has ended; a wait that brings nothing still returns true.
bool ChildProcess::pump(std::chrono::milliseconds wait) {
    if (m_outFd < 0)
        return false;
    pollfd p{m_outFd, POLLIN, 0};
    if (poll(&p, 1, int(wait.count())) <= 0)
        return true;
    char buf[4096];
    for (;;) {
        ssize_t n = read(m_outFd, buf, sizeof buf);
        if (n > 0) {
            m_output.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        close(m_outFd);
        m_outFd = -1;
        return false;
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (m_output.find(text) == std::string::npos) {
        const int left = remainingMs(deadline);
        // The last pump may have brought the text along with the end of output, so it is searched
        // once more.
        if (left == 0 || !pump(std::chrono::milliseconds(left)))
            return m_output.find(text) != std::string::npos;
    }
    return true;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds bound) {
    if (m_exit || m_pid <= 0)
        return m_exit;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // A child ended by a signal gets 128 plus its number: SIGKILL, 9, gives 137.
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            while (pump(std::chrono::milliseconds(0)) && m_outFd >= 0) {
            }
            return m_exit;
        }
        const int left = remainingMs(deadline);
        if (left == 0)
            return std::nullopt;
        // Wake when the child ends or writes; output must be drained or a chatty child would block.
        pollfd fds[2] = {{m_pidFd, POLLIN, 0}, {m_outFd, POLLIN, 0}};
        poll(fds, m_outFd >= 0 ? 2 : 1, left);
        if (fds[1].revents)
            pump(std::chrono::milliseconds(0));
    }
}

const std::string& ChildProcess::output() {
    pump(std::chrono::milliseconds(0));
    return m_output;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds bound) {
    ChildProcess child(program, args);
    RunResult result;
    auto code = child.waitExit(bound);
    // A run past its limit gives -1, and the child is killed when it goes out of scope.
    result.exitCode = code.value_or(-1);
    result.output = child.output();
    return result;
}

// The fields after the command name, which is in parentheses and may hold blanks: utime and stime
// are the 12th and 13th of them, in clock ticks.
std::optional<std::chrono::milliseconds> ChildProcess::cpuTime() const {
    if (m_pid <= 0 || m_exit)
        return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The last parenthesis is sought because the name may itself contain one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 11; ++i)
        fields >> field;
    long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return std::nullopt;
    const long ticks = sysconf(_SC_CLK_TCK);
    // At 100 ticks a second, 150 + 50 ticks give 2000 ms.
    return std::chrono::milliseconds((utime + stime) * 1000 / (ticks > 0 ? ticks : 100));
}

} // namespace hv::test
