#pragma once

// Resolution of the host names of the Trusted and Restricted site lists into the addresses the
// driver receives.
//
// Names may take long to resolve, so the work can run on a thread of its own. That thread works on a
// copy of the names only: it never touches the zone settings. Its answer is handed to the
// user-interface thread through the caller's post function, and there it is applied to the lists
// and the caller's completion callback (the rule manager's site push) runs.

#include "platform/HostServices.h"
#include "rules/Zones.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hv {

// At most this many addresses of one name are taken.
inline constexpr size_t kMaxAddressesPerName = 256;

// The lists whose names are resolved, in the order they are resolved: for each profile its
// Restricted list, then its Trusted list.
std::vector<std::pair<int, int>> ResolvedLists();

// The names of the resolved lists, one entry per list of ResolvedLists().
using HostNameSnapshot = std::vector<std::vector<std::string>>;
// For each list, each name with the addresses it resolved to (host byte order).
using ResolvedNames = std::vector<std::vector<std::pair<std::string, std::vector<uint32_t>>>>;

HostNameSnapshot SnapshotHostNames(const ZoneSettings& zones);
// Safe on any thread: it touches only its arguments and the host services.
ResolvedNames ResolveNames(const HostNameSnapshot& names, HostServices& host,
                           const std::atomic<bool>* stop = nullptr);
// Rebuilds the effective lists of the resolved lists from their present addresses and host names.
// A name missing from `resolved` (added after the snapshot) adds nothing until the next resolution.
void ApplyResolvedNames(ZoneSettings& zones, const ResolvedNames& resolved);

// The synchronous form: resolve and apply on the calling thread.
void ResolveHostNames(ZoneSettings& zones, HostServices& host);

// The asynchronous form. Owned by the user-interface thread, as are the zone settings it is given.
class CHostResolver {
public:
    using Task = std::function<void()>;
    // Runs a task on the user-interface thread; must be callable from any thread (EventLoop::post).
    using Post = std::function<void(Task)>;

    CHostResolver(HostServices& host, Post post);
    // Asks running resolutions to stop and waits for them; a result still waiting in the loop is
    // then dropped.
    ~CHostResolver();
    CHostResolver(const CHostResolver&) = delete;
    CHostResolver& operator=(const CHostResolver&) = delete;

    // Starts resolving the present host names of `zones` on a new thread. When it has finished, the
    // result is applied to `zones` on the user-interface thread and `done` runs there. A result that a
    // later Start has overtaken is dropped, so an old answer never replaces a newer one.
    void Start(ZoneSettings& zones, Task done);

private:
    struct Shared {
        std::atomic<bool> stop{false};
        uint64_t generation = 0; // touched on the user-interface thread only
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void ReapFinished();

    HostServices& m_host;
    Post m_post;
    std::shared_ptr<Shared> m_shared;
    std::list<Worker> m_workers;
};

} // namespace hv
