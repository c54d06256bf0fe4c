#pragma once

// The network prompts of a controller without windows: each prompt is answered the moment it would be
// shown, with the answer the command line chose.
//
// - allow: "Yes" to the profile switch, "Trusted" for new networks.
// - block: "No" to the profile switch, "Untrusted" for new networks.
// - default: the switch question has no countdown, so the answer that changes nothing on the user's
//   behalf is taken: "No", which leads on to the new-networks window; that window's countdown would
//   press "Untrusted", so that is its answer. New networks thus join the current profile's Internet
//   list, the zone that trusts them least.

#include "network/NetworkChange.h"
#include "settings/HeadlessAnswer.h"

#include <string>
#include <vector>

namespace hv {

class HeadlessNetworkPrompts : public NetworkPromptWindows {
public:
    explicit HeadlessNetworkPrompts(HeadlessAnswer answer) : m_answer(answer) {}

    // The model whose prompts these are; set before its first check.
    void attach(CNetworkChange& change) { m_change = &change; }

    void showSwitchQuestion(const std::string& text, int profile) override;
    void showNewNetworks(const NewNetworksView& view) override;
    void updateNewNetworks(const NewNetworksView&) override {}
    void closeSwitchQuestion() override {}
    void closeNewNetworks() override {}
    void refreshProfileViews() override {}

    // What was shown, in order, for the trace and for tests.
    const std::vector<std::string>& Shown() const { return m_shown; }

private:
    HeadlessAnswer m_answer;
    CNetworkChange* m_change = nullptr;
    std::vector<std::string> m_shown;
};

} // namespace hv
