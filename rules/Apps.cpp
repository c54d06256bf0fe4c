/*
 * Keeps the owning list and the folded-key index in step: Store adds to both, and RemoveApp and
 * ClearApps drop the index entries before the applications they point to are destroyed. Both Add
 * methods check FindApp before they call Store.
 */
#include "rules/Apps.h"

#include "platform/AsciiCase.h"

#include <algorithm>

namespace hv {

CHVApps::CHVApps(const CHVApps& other) {
    *this = other;
}

CHVApps& CHVApps::operator=(const CHVApps& other) {
    if (this == &other)
        return *this;
    ClearApps();
    for (const auto& app : other.m_apps)
        AddAppCopy(*app);
    return *this;
}

CHVApp* CHVApps::FindApp(std::string_view key) const {
    const auto it = m_index.find(toLowerAscii(key));
    return it == m_index.end() ? nullptr : it->second;
}

CHVApp* CHVApps::AddAppCopy(const CHVApp& app) {
    if (FindApp(app.m_path))
        return nullptr;
    return Store(std::make_unique<CHVApp>(app));
}

CHVApp* CHVApps::AddNewApp(std::string_view key) {
    // Checked before construction, so a key already present costs no read of version information.
    if (FindApp(key))
        return nullptr;
    return Store(std::make_unique<CHVApp>(std::string(key)));
}

CHVApp* CHVApps::Store(std::unique_ptr<CHVApp> app) {
    CHVApp* stored = app.get();
    // emplace would leave an existing entry as it is, so the key must be new by now. The index
    // holds the object's address, which stays the same when m_apps moves its elements.
    m_index.emplace(toLowerAscii(stored->m_path), stored);
    if (stored->IsSystemServices())
        m_apps.insert(m_apps.begin(), std::move(app));
    else
        m_apps.push_back(std::move(app));
    return stored;
}

bool CHVApps::RemoveApp(std::string_view key) {
    const auto found = m_index.find(toLowerAscii(key));
    if (found == m_index.end())
        return false;
    const CHVApp* app = found->second;
    m_index.erase(found);
    m_apps.erase(std::find_if(m_apps.begin(), m_apps.end(), [app](const auto& a) { return a.get() == app; }));
    return true;
}

void CHVApps::ClearApps() {
    m_index.clear();
    m_apps.clear();
}

int CHVApps::TotalRuleCount() const {
    int total = 0;
    for (const auto& app : m_apps)
        total += app->RuleCount();
    return total;
}

} // namespace hv
