#pragma once

// The firewall log database as the report viewer shows it: the stored packet rows read without
// changing the file (no schema is made, nothing is trimmed, a damaged file is left where it is),
// one text line per row, and a summary of what the rows hold.

#include "logging/LogRows.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hv {

// Every packet row of the database at `path` in the order they were stored, or the newest `limit`
// of them. Nothing, with `error` set, when the file cannot be opened or holds no firewall log.
std::optional<std::vector<PacketLogRow>> readPacketLog(const std::string& path, size_t limit,
                                                       std::string& error);

// "YYYY-MM-DD HH:MM:SS" of a stored automation date; "-" for a row without one.
std::string storedDateText(const std::optional<double>& date);
// "a.b.c.d" of a stored address, port appended when not 0.
std::string storedEndpointText(int32_t address, int32_t port);
// "TCP", "UDP", "ICMP", "IGMP", "GRE", or the number.
std::string protocolName(int32_t protocol);

// One line: date and time, "In" or "Out", local end, remote end, protocol, application.
std::string packetLogLine(const PacketLogRow& row);

struct PacketLogSummary {
    size_t rows = 0;
    size_t inbound = 0;
    size_t outbound = 0;
    std::string first; // date text of the oldest and the newest dated row
    std::string last;
    // Most frequent first, ties by name; at most `top` entries each.
    std::vector<std::pair<std::string, size_t>> applications;
    std::vector<std::pair<std::string, size_t>> remoteAddresses;
    std::vector<std::pair<std::string, size_t>> protocols;
};

PacketLogSummary summarizePacketLog(const std::vector<PacketLogRow>& rows, size_t top = 10);
std::vector<std::string> summaryLines(const PacketLogSummary& summary);

} // namespace hv
