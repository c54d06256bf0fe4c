#pragma once

// One zone's sites in one profile: the addresses the user entered (and, for the Local intranet zone,
// the networks of the routing table), the host names of the Trusted and Restricted zones, and the
// effective list that the driver receives: the addresses followed by what the host names resolved to.
//
// Addresses and masks are 32-bit numbers in host byte order, the first octet in the most significant
// byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

struct SiteEntry {
    uint32_t address = 0;
    uint32_t mask = 0;
    bool operator==(const SiteEntry&) const = default;
};

inline constexpr uint32_t kHostMask = 0xFFFFFFFFu;

// "a.b.c.d", the most significant byte first.
std::string FormatAddress(uint32_t address);
// Four dot-separated decimal numbers of 0-255, the first into the most significant byte; nothing for
// any other text.
[[nodiscard]] std::optional<uint32_t> ParseAddress(std::string_view text);
// As ParseAddress, except that an empty text reads as 255.255.255.255.
[[nodiscard]] std::optional<uint32_t> ParseMask(std::string_view text);

class SiteList {
public:
    // False when the pair is already among the addresses; otherwise appended to addresses and effective.
    bool AddAddress(SiteEntry entry);
    // Removes every equal pair from addresses and effective; true when one left the addresses.
    bool RemoveAddress(SiteEntry entry);
    bool ContainsAddress(SiteEntry entry) const;
    // True when some address entry (E, M) has (E & M) == (address & M).
    bool MatchesAddress(uint32_t address) const;

    // Host names compare without regard to ASCII case. AddHostName adds only a name not yet present
    // (false otherwise); RemoveHostName removes the first equal name.
    bool AddHostName(std::string_view name);
    bool RemoveHostName(std::string_view name);
    bool HasHostName(std::string_view name) const;
    // Appends a name without the presence test, as a stored list is read back.
    void AppendHostName(std::string name);

    // Makes this list a copy of `source`: every effective entry of the source becomes an address (and
    // an effective entry) here, and the source's host names follow.
    void CopyList(const SiteList& source);
    // Rebuilds effective from the addresses and the addresses the host names resolved to, each as a
    // single host; a resolved address already among the addresses is not added again.
    void SetResolved(const std::vector<uint32_t>& resolved);
    void Clear();

    const std::vector<SiteEntry>& Addresses() const { return m_addresses; }
    const std::vector<std::string>& HostNames() const { return m_hostNames; }
    const std::vector<SiteEntry>& Effective() const { return m_effective; }

private:
    std::vector<SiteEntry> m_addresses;
    std::vector<std::string> m_hostNames;
    std::vector<SiteEntry> m_effective;
};

} // namespace hv
