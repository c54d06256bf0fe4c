/*
 * Records each prompt and answers it at once through the attached CNetworkChange; only Allow
 * counts as consent.
 */
#include "network/HeadlessNetworkPrompts.h"

namespace hv {

void HeadlessNetworkPrompts::showSwitchQuestion(const std::string& text, int) {
    // Recorded first, because a "No" shows the new-networks prompt inside this call.
    m_shown.push_back(text);
    if (m_change)
        m_change->AnswerSwitch(m_answer == HeadlessAnswer::Allow);
}

void HeadlessNetworkPrompts::showNewNetworks(const NewNetworksView& view) {
    m_shown.push_back("New networks detected: " + ProfileDisplayName(view.profile));
    if (m_change)
        m_change->AnswerNewNetworks(m_answer == HeadlessAnswer::Allow);
}

} // namespace hv
