/*
 * Decides, packet by packet, whether the machine has joined a network its current profile does not
 * know, and prompts the user about it. Check either stays quiet, offers a profile that
 * DetectProfile recognises, or opens the new-networks window; the Answer methods then change the
 * profile or the zone lists. Two open flags keep prompts from being repeated and make stray
 * answers harmless no-ops. Tick must be called regularly for the window's countdown to take
 * effect.
 */
#include "network/NetworkChange.h"

#include "logging/Packet.h"
#include "platform/StringTable.h"
#include "rules/Manager.h"
#include "rules/NetworkDetection.h"

namespace hv {
namespace {

constexpr uint32_t kStrSwitchQuestion = 3207;
constexpr const char* kProgramName = "Halvane";

// Empty slots (address 0 without a mask) are not networks and are not listed.
bool isListed(const SiteEntry& entry) {
    return entry.address != 0 || entry.mask != 0;
}

void appendRows(std::vector<ProfileNetworkRow>& rows, const SiteList& list, int zone) {
    for (const SiteEntry& entry : list.Addresses()) {
        if (isListed(entry))
            rows.push_back({entry, zone});
    }
}

} // namespace

ZoneSettings& ManagerProfileControl::Zones() {
    return m_manager.Zones();
}

bool ManagerProfileControl::SetProfile(int profile) {
    return m_manager.SetProfile(profile);
}

std::string ProfileDisplayName(int profile) {
    switch (profile) {
    case kProfileHome:
        return "Home";
    case kProfileOffice:
        return "Office";
    case kProfileRoad:
        return "Remote";
    default:
        return {};
    }
}

std::string SwitchQuestionText(int profile) {
    return formatString(kStrSwitchQuestion, {kProgramName, ProfileDisplayName(profile)});
}

CNetworkChange::CNetworkChange(ProfileControl& profiles, HostServices& host, NetworkPromptWindows& windows,
                               SteadyNow now)
    : m_profiles(profiles), m_host(host), m_windows(windows), m_now(std::move(now)) {}

NetworkCheckOutcome CNetworkChange::Check(const CHVPacket& packet) {
    return Check(packet.m_inbound != 0, packet.sourceHostOrder(), packet.destinationHostOrder());
}

NetworkCheckOutcome CNetworkChange::Check(bool inbound, uint32_t source, uint32_t destination) {
    const uint32_t local = inbound ? destination : source;
    // Any address whose first octet is 255 counts as broadcast, which says nothing about the local
    // network.
    if (local >> 24 == 255)
        return NetworkCheckOutcome::Broadcast;
    ZoneSettings& zones = m_profiles.Zones();
    if (!IsOutsideKnownNetworks(zones, local))
        return NetworkCheckOutcome::KnownNetwork;
    // The new-networks window on screen already speaks for every network; asking the host again would
    // change nothing. An open switch question holds back only a second question: a network that no
    // profile knows still needs the new-networks window.
    if (m_newNetworksOpen)
        return NetworkCheckOutcome::PromptOpen;
    // A routing table that cannot be read shows no networks, so nothing is new.
    if (!m_host.routes() || UnknownNetworks(zones, zones.CurrentProfile(), m_host).Addresses().empty())
        return NetworkCheckOutcome::NoUnknownNetworks;
    // Reached only when the current profile lacks one of the host's networks. No matching profile
    // leads to the new-networks window, a different one to the switch question.
    const int detected = DetectProfile(zones, m_host);
    if (detected == kNoProfile) {
        OpenNewNetworks();
        return NetworkCheckOutcome::NewNetworksShown;
    }
    if (detected == zones.CurrentProfile())
        return NetworkCheckOutcome::AlreadyCurrent;
    if (m_switchOpen)
        return NetworkCheckOutcome::PromptOpen;
    OpenSwitchQuestion(detected);
    return NetworkCheckOutcome::SwitchQuestionShown;
}

void CNetworkChange::OpenSwitchQuestion(int profile) {
    // State is set before the window is shown, because a prompt implementation may answer from
    // inside the show call, and AnswerSwitch ignores answers while the flag is false.
    m_switchOpen = true;
    m_offered = profile;
    m_windows.showSwitchQuestion(SwitchQuestionText(profile), profile);
}

void CNetworkChange::OpenNewNetworks() {
    if (m_newNetworksOpen)
        return;
    m_newNetworksOpen = true;
    m_selected = m_profiles.Zones().CurrentProfile();
    // The deadline, like the flag and the selection, must be in place before the window is shown,
    // since an immediate answer clears it again.
    m_deadline = m_now() + kNewNetworksTimeout;
    m_windows.showNewNetworks(ViewFor(m_selected));
}

void CNetworkChange::AnswerSwitch(bool yes) {
    if (!m_switchOpen)
        return;
    if (yes) {
        m_profiles.SetProfile(m_offered);
        m_windows.refreshProfileViews();
    } else {
        // Declining the switch leaves the networks unknown, so the user is asked where they
        // belong. The switch question still counts as open until this returns.
        OpenNewNetworks();
    }
    m_switchOpen = false;
    m_offered = kNoProfile;
    m_windows.closeSwitchQuestion();
}

// Lists the networks the given profile does not know, then its existing entries, intranet before
// Internet, each row tagged with its zone.
NewNetworksView CNetworkChange::ViewFor(int profile) {
    NewNetworksView view;
    view.profile = profile;
    ZoneSettings& zones = m_profiles.Zones();
    const SiteList unknown = UnknownNetworks(zones, profile, m_host);
    for (const SiteEntry& entry : unknown.Addresses()) {
        if (isListed(entry))
            view.unknown.push_back(entry);
    }
    appendRows(view.current, zones.Sites(profile, kZoneIntranet), kZoneIntranet);
    appendRows(view.current, zones.Sites(profile, kZoneInternet), kZoneInternet);
    return view;
}

bool CNetworkChange::SelectProfile(int profile) {
    if (!m_newNetworksOpen || !IsValidProfile(profile))
        return false;
    // Choosing a profile shows that someone is at the window, so the countdown stops for good and
    // Tick no longer answers.
    m_deadline.reset();
    m_selected = profile;
    m_windows.updateNewNetworks(ViewFor(profile));
    return true;
}

void CNetworkChange::AnswerNewNetworks(bool trusted) {
    if (!m_newNetworksOpen)
        return;
    ZoneSettings& zones = m_profiles.Zones();
    // The networks are taken afresh: the routing table may have changed while the window was open.
    const SiteList unknown = UnknownNetworks(zones, m_selected, m_host);
    // The networks go into the selected profile, which may differ from the current one; SetProfile
    // below then makes it current.
    SiteList& target = zones.Sites(m_selected, trusted ? kZoneIntranet : kZoneInternet);
    for (const SiteEntry& entry : unknown.Addresses())
        target.AddAddress(entry);
    m_profiles.SetProfile(m_selected);
    m_windows.refreshProfileViews();
    m_newNetworksOpen = false;
    m_deadline.reset();
    m_windows.closeNewNetworks();
}

bool CNetworkChange::Tick() {
    // No deadline means that the countdown was stopped. Otherwise the answer falls due at the
    // exact deadline, not only after it.
    if (!m_newNetworksOpen || !m_deadline || m_now() < *m_deadline)
        return false;
    // An expired countdown counts as "not trusted", so the networks go to the Internet zone of the
    // selected profile.
    AnswerNewNetworks(false);
    return true;
}

} // namespace hv
