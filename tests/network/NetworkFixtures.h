/*
 * Feeds the network change code chosen input and keeps its output for assertions. A test sets the
 * routes and moves the clock, the code under test reads both through RoutesHost and the function
 * from ManualClock::source, and its answers end up in the public fields of FakeProfiles and
 * RecordingWindows. Nothing here resets those fields, so counts and lists grow for the life of the
 * object.
 */
#pragma once

// A small machine for the network change tests: a routing table set by the test, zone settings with a
// Home and an Office network, a rule manager stand-in that records profile changes, prompt windows
// that record what they were asked to show, and a clock the test moves.

#include "network/NetworkChange.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::test {

// The first octet lands in the highest byte: ip(192, 168, 1, 0) is 0xC0A80100. Octets are not
// masked, so a value above 255 would spill into its neighbour.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

inline const SiteEntry kHomeNet{ip(192, 168, 1, 0), ip(255, 255, 255, 0)};
inline const SiteEntry kOfficeNet{ip(10, 1, 0, 0), ip(255, 255, 0, 0)};
inline const SiteEntry kCafeNet{ip(172, 16, 0, 0), ip(255, 240, 0, 0)};
inline const SiteEntry kAnyHost{0, kHostMask};

class RoutesHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override { return std::vector<HostProcess>{}; }
    std::optional<std::vector<HostEndpoint>> endpoints() override { return std::vector<HostEndpoint>{}; }
    std::optional<std::vector<HostRoute>> routes() override { return table; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }

    // Replaces the whole table instead of adding to it. An empty list leaves a table without
    // routes, which differs from the nullopt a test can store in `table` directly.
    void setNetworks(const std::vector<SiteEntry>& networks) {
        table = std::vector<HostRoute>{};
        for (const SiteEntry& n : networks)
            table->push_back({n.address, n.mask});
    }

    std::optional<std::vector<HostRoute>> table = std::vector<HostRoute>{};
};

class FakeProfiles : public ProfileControl {
public:
    // Home is made current on the settings themselves, past SetProfile, so setProfileCalls starts
    // empty. kCafeNet is on neither list.
    FakeProfiles() {
        zones.Sites(kProfileHome, kZoneIntranet).AddAddress(kHomeNet);
        zones.Sites(kProfileHome, kZoneIntranet).AddAddress(kAnyHost);
        zones.Sites(kProfileOffice, kZoneIntranet).AddAddress(kOfficeNet);
        zones.Sites(kProfileOffice, kZoneIntranet).AddAddress(kAnyHost);
        zones.SetCurrentProfile(kProfileHome);
    }
    ZoneSettings& Zones() override { return zones; }
    bool SetProfile(int profile) override {
        // Recorded before the change is tried, so a refused profile is listed too.
        setProfileCalls.push_back(profile);
        return zones.SetCurrentProfile(profile);
    }

    ZoneSettings zones;
    std::vector<int> setProfileCalls;
};

class RecordingWindows : public NetworkPromptWindows {
public:
    void showSwitchQuestion(const std::string& text, int profile) override {
        questions.push_back(text);
        questionProfile = profile;
    }
    void showNewNetworks(const NewNetworksView& view) override { newNetworks.push_back(view); }
    void updateNewNetworks(const NewNetworksView& view) override { updates.push_back(view); }
    void closeSwitchQuestion() override { ++questionCloses; }
    void closeNewNetworks() override { ++newNetworksCloses; }
    void refreshProfileViews() override { ++refreshes; }

    std::vector<std::string> questions;
    // Stays -1 until a question is shown, then holds the profile of the latest one only.
    int questionProfile = -1;
    std::vector<NewNetworksView> newNetworks;
    std::vector<NewNetworksView> updates;
    int questionCloses = 0;
    int newNetworksCloses = 0;
    int refreshes = 0;
};

class ManualClock {
public:
    std::chrono::steady_clock::time_point now =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    SteadyNow source() {
        // Reads `now` at each call, so moving the clock takes effect at once. The function points
        // at this object, which must outlive it and stay in place.
        return [this] { return now; };
    }
};

} // namespace hv::test
