#pragma once

// Small services the rest of the program leans on: the data folder and the trace log.
//
// The trace log is for the program's developers: when the "Log" setting is on, callers write one line
// per event to "trace.log" in the data folder; every line also goes to standard error, which stands in
// for a debugger's output here. Trace itself does not look at the setting.

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace hv {

// The folder of the program's own files (trace log, crash report, log database, baselines, skins):
// dataHome() + "/Norvelle/Halvane/", with its trailing slash. Created on first use and cached; the
// cache follows XDG_DATA_HOME, so a process that points it elsewhere gets a folder there. The folder
// is its user's alone (0700), and so is trace.log in it (0600).
std::string dataFolder();

// The line a trace log starts with on each run: "OS: <system> <release> <version>\r\n" from uname(2),
// or "OS: Unknown\r\n".
std::string systemLine();

// Longest line a trace writes, its line break included.
inline constexpr size_t kMaxTraceLine = 2047;

class TraceLog {
public:
    using Folder = std::function<std::string()>;          // the folder trace.log is in, with a trailing slash
    using Output = std::function<void(std::string_view)>; // the debugger output stand-in

    TraceLog(Folder folder, Output output);

    // Writes "<date> <time> <text>" with the text formatted as by printf, cut to fit kMaxTraceLine and
    // ended by "\r\n" unless it already ends with "\n". The first line of a log is the system line.
    // Lines written by several threads at once come out whole. Failures are ignored.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprint(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

private:
    void emit(const std::string& line);

    Folder m_folder;
    Output m_output;
    std::mutex m_mutex;
    bool m_started = false;
};

// The process's trace log: trace.log in dataFolder(), and standard error.
TraceLog& processTraceLog();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the start of a trace line for a time (seconds since 1970, shown in local time) the way the
// C locale shows dates and times: "MM/DD/YY HH:MM:SS ".
std::string traceTimestamp(long long secondsSince1970);

} // namespace hv
