// halvane-report: the report viewer of the firewall log database. It prints the logged packets,
// oldest first, and a summary of them (counts by direction, application, remote address and
// protocol). The database is only read: the controller may be writing it meanwhile.
//
//   halvane-report [--db FILE] [--last N] [--summary]
//
// Exit codes: 0 done, 1 the database cannot be read, 2 bad usage.

#include "logging/LogDatabase.h"
#include "logging/LogReport.h"
#include "platform/ProgramVersion.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;

void printUsage(std::FILE* out) {
    std::fputs("usage: halvane-report [--db FILE] [--last N] [--summary]\n"
               "       halvane-report --version\n"
               "  --db FILE   the log database (default: hvlog.db in the data folder)\n"
               "  --last N    only the N newest packets\n"
               "  --summary   the summary only, without the packet lines\n",
               out);
}

bool parseCount(std::string_view text, size_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    size_t last = std::numeric_limits<size_t>::max();
    bool summaryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return kExitDone;
        }
        if (arg == "--version") {
            std::printf("%s\n", hv::versionLine("halvane-report").c_str());
            return kExitDone;
        }
        if (arg == "--summary") {
            summaryOnly = true;
        } else if (arg == "--db" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--last" && i + 1 < argc && parseCount(argv[i + 1], last)) {
            ++i;
        } else {
            std::fprintf(stderr, "halvane-report: bad argument: %s\n", argv[i]);
            printUsage(stderr);
            return kExitUsage;
        }
    }
    if (path.empty())
        path = hv::logDatabasePath();

    std::string error;
    const auto rows = hv::readPacketLog(path, last, error);
    if (!rows) {
        std::fprintf(stderr, "halvane-report: %s: %s\n", path.c_str(), error.c_str());
        return kExitUnreadable;
    }
    if (!summaryOnly) {
        std::printf("%-19s  %-3s  %-21s  %-21s  %-5s  %s\n", "Date/Time", "Dir", "Local", "Remote", "Proto",
                    "Application");
        for (const hv::PacketLogRow& row : *rows)
            std::printf("%s\n", hv::packetLogLine(row).c_str());
        std::printf("\n");
    }
    for (const std::string& line : hv::summaryLines(hv::summarizePacketLog(*rows)))
        std::printf("%s\n", line.c_str());
    return kExitDone;
}
