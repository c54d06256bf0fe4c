#pragma once

// What the driver holds: the filter mode, the tables as the controller last sent them (with decoded
// views for the decisions), the parent and own-component lists, the e-mail and site switches and
// the shared permission block.

#include "filterdriver/PermissionBlock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hv::filterdriver {

namespace zone {
constexpr uint8_t Internet = 0;
constexpr uint8_t Intranet = 1;
constexpr uint8_t Trusted = 2;
constexpr uint8_t Restricted = 3;
// Site entries of this type are the driver's own: addresses it found scanning the machine. They
// survive every replacement of the site table.
constexpr uint8_t Scanner = 4;
} // namespace zone

// One compiled rule as the rule table carries it.
struct RuleEntry {
    uint8_t group = 0;
    uint8_t directions = 0; // 0x1 inbound, 0x2 outbound
    uint16_t localLow = 0, localHigh = 0, remoteLow = 0, remoteHigh = 0;
    uint8_t protocol = 0;   // other-protocol rules only
    uint32_t icmpTypes = 0; // ICMP rules only: bit n for type n
};

constexpr size_t kZoneSlots = 7;
constexpr size_t kGroupsPerZone = 6;
constexpr int32_t kNoGroup = -2;

struct AppEntry {
    std::string path;
    std::array<int32_t, kZoneSlots * kGroupsPerZone> slots{};
};

struct SiteEntry {
    uint32_t address = 0; // host byte order
    uint32_t mask = 0;
    uint8_t type = 0;
};

RuleEntry decodeRuleEntry(std::span<const uint8_t> bytes);
AppEntry decodeAppEntry(std::span<const uint8_t> bytes);
SiteEntry decodeSiteEntry(std::span<const uint8_t> bytes);
std::array<uint8_t, 9> encodeSiteEntry(const SiteEntry& entry);

class DriverState {
public:
    uint32_t mode() const { return m_mode; }
    void setMode(uint32_t mode) { m_mode = mode; }
    bool blockMail() const { return m_blockMail; }
    void setBlockMail(bool on) { m_blockMail = on; }
    bool blockAllExcept() const { return m_blockAllExcept; }
    void setBlockAllExcept(bool on) { m_blockAllExcept = on; }

    // The site table: the received entries, then the driver's own entries that the received table
    // does not already carry.
    void setSiteTable(std::span<const uint8_t> bytes);
    const std::vector<uint8_t>& receivedSiteTable() const { return m_receivedSites; }
    std::vector<uint8_t> heldSiteTable() const;
    uint32_t siteCount() const { return uint32_t(m_sites.size()); }
    void addOwnSite(const SiteEntry& entry);
    // The zone of a remote address (host byte order): the first zone entry that matches, else Internet.
    uint8_t zoneOf(uint32_t address) const;
    bool isOwnSite(uint32_t address) const;

    void setAppTable(std::span<const uint8_t> bytes);
    void setRuleTable(std::span<const uint8_t> bytes);
    const std::vector<uint8_t>& appTable() const { return m_appTable; }
    const std::vector<uint8_t>& ruleTable() const { return m_ruleTable; }
    const AppEntry* findApp(const std::string& path) const;
    // The rules of the group starting at `index`; empty for -2 or an index outside the table.
    std::span<const RuleEntry> group(int32_t index) const;

    void setParents(std::span<const uint8_t> bytes) { m_parents = decodePaths(bytes); }
    void setOwnPaths(std::span<const uint8_t> bytes) { m_ownPaths = decodePaths(bytes); }
    const std::vector<std::string>& parents() const { return m_parents; }
    const std::vector<std::string>& ownPaths() const { return m_ownPaths; }
    bool isParentAllowed(const std::string& path) const;
    bool isOwnPath(const std::string& path) const;

    void sharePermissions(std::unique_ptr<PermissionBlock> block) { m_block = std::move(block); }
    const PermissionBlock* permissions() const { return m_block.get(); }

private:
    static std::vector<std::string> decodePaths(std::span<const uint8_t> bytes);

    uint32_t m_mode = 0;
    bool m_blockMail = false;
    bool m_blockAllExcept = false;
    std::vector<uint8_t> m_receivedSites;
    std::vector<SiteEntry> m_sites;
    std::vector<uint8_t> m_appTable;
    std::vector<uint8_t> m_ruleTable;
    std::vector<AppEntry> m_apps;
    std::vector<RuleEntry> m_rules;
    std::vector<std::string> m_parents;
    std::vector<std::string> m_ownPaths;
    std::unique_ptr<PermissionBlock> m_block;
};

// The comparable form of a path: lower case, with the NT prefixes "\??\" and "\systemroot\" turned
// into the drive form, so that "\systemroot\system32\smss.exe" names C:\Windows\system32\smss.exe.
std::string canonicalPath(const std::string& path);

} // namespace hv::filterdriver
