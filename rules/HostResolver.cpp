/*
 * Looks up the host names in the zones' site lists and stores the resulting addresses back in
 * those lists. The work has three steps: take a snapshot of the names, resolve it, apply the
 * answers. ResolveHostNames runs them in a row, while CHostResolver does the slow middle step on a
 * thread and hands the last to its post function. ResolvedLists fixes the order of lists that ties
 * a snapshot to its answers. The worker never reads the zones, only the snapshot taken before it
 * starts.
 */
#include "rules/HostResolver.h"

#include "platform/AsciiCase.h"
#include "platform/Diagnostics.h"

#include <algorithm>
#include <exception>

namespace hv {

// Each profile gives two lists, restricted before trusted, so profile 1 has indexes 2 and 3.
// Snapshot and answers carry no other label, so both must be built and read in this order.
std::vector<std::pair<int, int>> ResolvedLists() {
    std::vector<std::pair<int, int>> lists;
    for (int profile = 0; profile < kProfileCount; ++profile) {
        lists.emplace_back(profile, kZoneRestricted);
        lists.emplace_back(profile, kZoneTrusted);
    }
    return lists;
}

HostNameSnapshot SnapshotHostNames(const ZoneSettings& zones) {
    HostNameSnapshot snapshot;
    for (auto [profile, zone] : ResolvedLists())
        snapshot.push_back(zones.Sites(profile, zone).HostNames());
    return snapshot;
}

ResolvedNames ResolveNames(const HostNameSnapshot& names, HostServices& host, const std::atomic<bool>* stop) {
    ResolvedNames resolved(names.size());
    for (size_t list = 0; list < names.size(); ++list) {
        for (const std::string& name : names[list]) {
            // The flag is tested between names only: a lookup already under way runs to its end,
            // and the answers so far are returned as a partial result.
            if (stop && stop->load())
                return resolved;
            std::vector<uint32_t> addresses = host.resolveName(name);
            if (addresses.size() > kMaxAddressesPerName)
                addresses.resize(kMaxAddressesPerName);
            resolved[list].emplace_back(name, std::move(addresses));
        }
    }
    return resolved;
}

namespace {

// The addresses of a list's present names, in the order of the names.
std::vector<uint32_t> addressesOf(const SiteList& list,
                                  const std::vector<std::pair<std::string, std::vector<uint32_t>>>& answers) {
    std::vector<uint32_t> addresses;
    for (const std::string& name : list.HostNames()) {
        // Answers are matched by name rather than position, because the list may have been edited
        // while the lookups ran. A name removed since then adds nothing, and one added since then
        // has no addresses until the next resolution.
        auto it = std::find_if(answers.begin(), answers.end(),
                               [&](const auto& answer) { return equalsIgnoreCase(answer.first, name); });
        if (it != answers.end())
            addresses.insert(addresses.end(), it->second.begin(), it->second.end());
    }
    return addresses;
}

} // namespace

void ApplyResolvedNames(ZoneSettings& zones, const ResolvedNames& resolved) {
    const auto lists = ResolvedLists();
    for (size_t i = 0; i < lists.size(); ++i) {
        SiteList& list = zones.Sites(lists[i].first, lists[i].second);
        // Every list is set, so one without answers loses its earlier addresses.
        list.SetResolved(i < resolved.size() ? addressesOf(list, resolved[i]) : std::vector<uint32_t>{});
    }
}

void ResolveHostNames(ZoneSettings& zones, HostServices& host) {
    ApplyResolvedNames(zones, ResolveNames(SnapshotHostNames(zones), host));
}

CHostResolver::CHostResolver(HostServices& host, Post post)
    : m_host(host), m_post(std::move(post)), m_shared(std::make_shared<Shared>()) {}

CHostResolver::~CHostResolver() {
    // The flag must be set before joining, so that workers stop after their current lookup. The
    // join cannot be left out: workers use m_host and m_post through this object, and destroying a
    // joinable std::thread ends the process.
    m_shared->stop = true;
    for (Worker& worker : m_workers)
        worker.thread.join();
}

void CHostResolver::ReapFinished() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished->load()) {
            // The flag is the last thing a worker sets, so this join hardly waits.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void CHostResolver::Start(ZoneSettings& zones, Task done) {
    ReapFinished();
    // A new start does not stop earlier workers; it only makes their results stale. If run 2
    // starts while run 1 is resolving, run 1 still finishes, but its answers are dropped because
    // the counter no longer matches.
    const uint64_t generation = ++m_shared->generation;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The posted task holds only a weak reference, so it can outlive the resolver and then does
    // nothing. While the resolver lives, `zones` must live too, since the task refers to it
    // directly.
    std::weak_ptr<Shared> weak = m_shared;
    auto apply = [weak, generation, &zones, done = std::move(done)](ResolvedNames resolved) {
        auto shared = weak.lock();
        // Dropped when the resolver is gone or a later resolution has started.
        if (!shared || shared->stop || shared->generation != generation)
            return;
        ApplyResolvedNames(zones, resolved);
        if (done)
            done();
    };
    auto work = [this, shared = m_shared, names = SnapshotHostNames(zones), apply = std::move(apply),
                 finished]() mutable {
        // An exception would end the whole process from this thread: it ends the resolution
        // instead, and the lists keep what they had.
        try {
            ResolvedNames resolved = ResolveNames(names, m_host, &shared->stop);
            // After a stop the answers may be incomplete, so they are not posted.
            if (!shared->stop)
                m_post([apply = std::move(apply), resolved = std::move(resolved)]() mutable {
                    apply(std::move(resolved));
                });
        } catch (const std::exception& error) {
            trace("host-name resolution ended: %s", error.what());
        }
        // Reached after an exception as well, so that ReapFinished can still collect the thread.
        finished->store(true);
    };
    m_workers.push_back({std::thread(std::move(work)), finished});
}

} // namespace hv
