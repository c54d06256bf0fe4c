/*
 * Reads the inner store's write-failure counter before a registry change, runs the change, and
 * hands both readings' difference to settle. A depth counter makes everything inside a transaction
 * wait for the outermost one. settle reports a new failure; after a success while the store still
 * counts as unsaved, it posts one resave to the event loop, which ends in saveAndSettle.
 */
#include "app/WatchedRegistry.h"

namespace hv {

RegStatus WatchedRegistry::createKey(RegRoot r, std::string_view p) {
    return watch([&] { return inner().createKey(r, p); });
}

RegStatus WatchedRegistry::setValue(RegRoot r, std::string_view p, std::string_view n, RegType t,
                                    std::span<const uint8_t> d) {
    return watch([&] { return inner().setValue(r, p, n, t, d); });
}

RegStatus WatchedRegistry::deleteValue(RegRoot r, std::string_view p, std::string_view n) {
    return watch([&] { return inner().deleteValue(r, p, n); });
}

RegStatus WatchedRegistry::deleteTree(RegRoot r, std::string_view p) {
    return watch([&] { return inner().deleteTree(r, p); });
}

// A change inside a transaction is settled with the transaction.
RegStatus WatchedRegistry::watch(const std::function<RegStatus()>& change) {
    if (m_depth > 0)
        return change();
    const uint64_t before = inner().writeFailures();
    const RegStatus status = change();
    settle(before, status == RegStatus::Ok);
    return status;
}

bool WatchedRegistry::transaction(const std::function<bool()>& body) {
    if (m_depth > 0)
        return inner().transaction(body);
    const uint64_t before = inner().writeFailures();
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    bool kept = false;
    {
        // The guard lowers the depth even when the body throws; otherwise every later change would
        // look nested and go unwatched.
        const Depth inside(m_depth);
        kept = inner().transaction(body);
    }
    settle(before, kept);
    return kept;
}

void WatchedRegistry::settle(uint64_t failuresBefore, bool done) {
    if (inner().writeFailures() > failuresBefore) {
        m_failures.failed(SavedData::SettingsStore, inner().lastWriteFailure());
        return;
    }
    // A change that ended badly without raising the counter starts no resave, and neither do the
    // writes of a resave in progress.
    if (!done || m_resaving || m_resavePosted || !m_saveAll || !m_failures.unsaved(SavedData::SettingsStore))
        return;
    m_resavePosted = true;
    m_loop.post([this] { resave(); });
}

void WatchedRegistry::resave() {
    // Cleared first, so that a later success can post again if this attempt fails. The store may
    // meanwhile have been saved through saveAndSettle, hence the second check.
    m_resavePosted = false;
    if (m_failures.unsaved(SavedData::SettingsStore))
        saveAndSettle(m_saveAll);
}

bool WatchedRegistry::saveAndSettle(const std::function<void()>& saves) {
    const uint64_t before = inner().writeFailures();
    m_resaving = true;
    if (saves)
        saves();
    m_resaving = false;
    const bool saved = inner().writeFailures() == before;
    if (saved)
        m_failures.saved(SavedData::SettingsStore);
    return saved;
}

} // namespace hv
