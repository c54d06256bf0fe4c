#pragma once

// Fixtures for log-database tests: packet records made field by field, and a second connection that
// looks at the file the way the report viewer does.

#include "logging/Packet.h"

#include <sqlite3.h>
#include <string>
#include <vector>

namespace hv::test {

struct PacketRowShape {
    bool inbound = false;
    uint8_t protocol = 6;
    uint32_t source = 0; // host order
    uint16_t sourcePort = 0;
    uint32_t destination = 0;
    uint16_t destinationPort = 0;
    std::string appPath;
    double date = 39585.604166666664;
};

inline CHVPacket makePacket(const PacketRowShape& desc) {
    CHVPacket packet;
    packet.m_inbound = desc.inbound ? 1 : 0;
    packet.m_protocol = desc.protocol;
    packet.m_srcAddr = networkByteOrder(desc.source);
    packet.m_dstAddr = networkByteOrder(desc.destination);
    packet.m_srcPort = desc.sourcePort;
    packet.m_dstPort = desc.destinationPort;
    packet.m_appPath = desc.appPath;
    packet.m_time = OleDateTime{desc.date, true};
    return packet;
}

// A connection of its own to a database file, closed on destruction.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~OtherConnection() { sqlite3_close_v2(m_db); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    bool exec(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Every row of a query, each column as text ("NULL" for a null value).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row.push_back(text ? std::string(text, size_t(sqlite3_column_bytes(stmt, i))) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    std::string single(const std::string& sql) {
        auto all = rows(sql);
        return all.empty() || all[0].empty() ? std::string("<none>") : all[0][0];
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace hv::test
