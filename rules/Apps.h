#pragma once

// A collection of applications. No two keys compare equal; the " System services" entry, when
// present, is the first; all others follow in insertion order.
//
// Keys compare with equalsIgnoreCase: without regard to ASCII case, the bytes of multi-byte characters
// exactly. The registry compares value names the same way, so the collection and its stored form
// always agree on which keys are one.
//
// Lookups go through an index of the keys folded with toLowerAscii, which is the same relation, so
// that a rule base of tens of thousands of applications loads and answers in constant time per key.
// The index is made from each application's key when it is stored: a stored application's m_path
// must not change while it is in the collection.

#include "rules/App.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv {

class CHVApps {
public:
    using List = std::vector<std::unique_ptr<CHVApp>>;

    CHVApps() = default;
    CHVApps(const CHVApps& other);
    // ClearApps, then AddAppCopy of each of the other's applications. Self-assignment changes nothing.
    CHVApps& operator=(const CHVApps& other);

    CHVApp* FindApp(std::string_view key) const;
    // Stores a copy (its rules get new ids); null, and nothing stored, when the key exists.
    CHVApp* AddAppCopy(const CHVApp& app);
    // Constructs an application for the key (reading its version information); null when it exists.
    CHVApp* AddNewApp(std::string_view key);
    bool RemoveApp(std::string_view key);
    void ClearApps();

    int TotalRuleCount() const;
    size_t Count() const { return m_apps.size(); }
    bool Empty() const { return m_apps.empty(); }
    const List& Apps() const { return m_apps; }
    List::const_iterator begin() const { return m_apps.begin(); }
    List::const_iterator end() const { return m_apps.end(); }

private:
    CHVApp* Store(std::unique_ptr<CHVApp> app);

    List m_apps;
    // Folded key to the application that holds it; the same applications as m_apps.
    std::unordered_map<std::string, CHVApp*> m_index;
};

} // namespace hv
