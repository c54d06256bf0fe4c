#pragma once

// Noticing, from the traffic itself, that the machine is on a network the current profile does not
// know. Each packet report's local address is checked against the current profile's Local intranet
// and Internet lists; when it lies outside them and the routing table shows networks the profile does
// not list, the user is offered the profile whose networks match, or asked how to classify the new
// networks.
//
// The two prompts are windows of the user interface; this file holds what they decide. The windows
// (or the headless stand-in) implement NetworkPromptWindows to show a prompt and call back the
// answers. Each prompt is open at most once, so a stream of packets from a new network brings at most
// one question and one new-networks window. While the new-networks window is open a check does
// nothing more; while the switch question is open a check still opens the new-networks window for a
// network that no profile knows, but asks no second question.

#include "platform/HostServices.h"
#include "rules/SiteList.h"
#include "rules/Zones.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class CHVManager;
class CHVPacket;

// What the check needs of the rule manager: the zone settings, and making a profile current, which
// also pushes the profile's lists to the driver.
class ProfileControl {
public:
    virtual ~ProfileControl() = default;
    virtual ZoneSettings& Zones() = 0;
    virtual bool SetProfile(int profile) = 0;
};

// The rule manager as the check sees it.
class ManagerProfileControl : public ProfileControl {
public:
    explicit ManagerProfileControl(CHVManager& manager) : m_manager(manager) {}
    ZoneSettings& Zones() override;
    bool SetProfile(int profile) override;

private:
    CHVManager& m_manager;
};

// "Home", "Office" or "Remote"; empty for any other number.
std::string ProfileDisplayName(int profile);

// The question's text: "Halvane has detected local network changes. Would you like to auto switch to
// <name> profile?"
std::string SwitchQuestionText(int profile);

// One line of the new-networks window's lower list: a network of the profile and its zone, which
// picks the line's icon (Local intranet or Internet).
struct ProfileNetworkRow {
    SiteEntry network;
    int zone = kZoneIntranet;
};

// What the new-networks window shows for its selected profile.
struct NewNetworksView {
    int profile = kProfileHome;
    std::vector<SiteEntry> unknown;         // "Add this local network sites:"
    std::vector<ProfileNetworkRow> current; // "Profile's current local network settings:"
};

// Shows the prompts and refreshes the main window. A prompt answered from inside show...() is
// allowed: the model has marked it open before calling.
class NetworkPromptWindows {
public:
    virtual ~NetworkPromptWindows() = default;
    // The profile switch question (no time-out); answered by CNetworkChange::AnswerSwitch.
    virtual void showSwitchQuestion(const std::string& text, int profile) = 0;
    // The new-networks window; answered by SelectProfile, AnswerNewNetworks or the time-out.
    virtual void showNewNetworks(const NewNetworksView& view) = 0;
    // The selected profile changed: show these lists instead.
    virtual void updateNewNetworks(const NewNetworksView& view) = 0;
    // A prompt has been answered and is to close.
    virtual void closeSwitchQuestion() = 0;
    virtual void closeNewNetworks() = 0;
    // The current profile or its lists changed: refresh the trusted and blocked lists, the sliders and
    // the profile mark.
    virtual void refreshProfileViews() = 0;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Left alone this long, the new-networks window answers "Untrusted".
inline constexpr std::chrono::milliseconds kNewNetworksTimeout{30'000};

enum class NetworkCheckOutcome {
    Broadcast,         // the local address starts with 255
    KnownNetwork,      // the local address lies in the current profile's lists
    NoUnknownNetworks, // the routing table shows nothing the profile does not list
    PromptOpen,        // the prompt this check would open (or the new-networks window) is on screen
    NewNetworksShown,
    AlreadyCurrent, // the best matching profile is the current one
    SwitchQuestionShown,
};

class CNetworkChange {
public:
    CNetworkChange(ProfileControl& profiles, HostServices& host, NetworkPromptWindows& windows,
                   SteadyNow now = std::chrono::steady_clock::now);

    // The check for one packet report; addresses in host byte order. The local address is the
    // destination of an inbound packet and the source of an outbound one.
    NetworkCheckOutcome Check(bool inbound, uint32_t source, uint32_t destination);
    NetworkCheckOutcome Check(const CHVPacket& packet);

    // "Yes" makes the offered profile current; "No" opens the new-networks window instead. Either way
    // the question closes. Nothing happens when the question is not open.
    void AnswerSwitch(bool yes);

    // The radio buttons: shows the chosen profile's lists and stops the time-out for good. False for
    // a number outside 0-2 or when the window is not open.
    bool SelectProfile(int profile);
    // "Trusted" adds the selected profile's unknown networks to its Local intranet list, "Untrusted"
    // to its Internet list; then that profile becomes current and the window closes.
    void AnswerNewNetworks(bool trusted);
    // Called by the window's timer (any period will do): once the time-out has passed, and unless a
    // profile was chosen, "Untrusted" is applied. True when it was.
    bool Tick();

    bool SwitchQuestionOpen() const { return m_switchOpen; }
    bool NewNetworksOpen() const { return m_newNetworksOpen; }
    int OfferedProfile() const { return m_offered; }
    // The selected profile of the open new-networks window.
    int SelectedProfile() const { return m_selected; }
    // When the time-out fires; nothing once a profile was chosen or when the window is closed.
    std::optional<std::chrono::steady_clock::time_point> Deadline() const { return m_deadline; }

    NewNetworksView ViewFor(int profile);

private:
    void OpenNewNetworks();
    void OpenSwitchQuestion(int profile);

    ProfileControl& m_profiles;
    HostServices& m_host;
    NetworkPromptWindows& m_windows;
    SteadyNow m_now;
    bool m_switchOpen = false;
    bool m_newNetworksOpen = false;
    int m_offered = kNoProfile;
    int m_selected = kProfileHome;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace hv
