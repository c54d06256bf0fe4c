#pragma once

// Runs one of the project's programs as a child process for end-to-end tests: its standard output
// and error are collected through a pipe, and every wait is on an event (output arriving, the child
// ending) with an upper bound, never a sleep.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hv::test {

class ChildProcess {
public:
    // Starts `program` (a path) with `args`; the environment is the test's own.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int signo);

    // Waits until the collected output holds `text` (from the start of the run).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Waits for the child to end; its exit code, or 128 + signal number, or nothing on time-out.
    std::optional<int> waitExit(std::chrono::milliseconds bound = std::chrono::seconds(30));
    // Everything the child wrote so far (standard output and error together).
    const std::string& output();
    // The processor time the child has used so far, in user and system mode together (all its threads,
    // as /proc/PID/stat counts them); nothing once it has ended.
    std::optional<std::chrono::milliseconds> cpuTime() const;

private:
    // Reads what is available, waiting at most `wait` for the first byte. False once the pipe closed.
    bool pump(std::chrono::milliseconds wait);

    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_outFd = -1;
    std::string m_output;
    std::optional<int> m_exit;
};

// Runs a program to its end and returns its exit code and output.
struct RunResult {
    int exitCode = -1;
    std::string output;
};
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace hv::test
