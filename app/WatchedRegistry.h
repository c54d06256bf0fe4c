#pragma once

// The controller's settings store as its parts use it: every call goes through to the store, and
// each change made on its own, or each outermost transaction, is watched as it ends. One the store
// could not write is told to the save failures with the store's reason, once per kind of failure.
// The first change the store writes after such a failure is where everything the failure missed is
// saved again: the whole store is written from the event loop, once the change in hand is done, and
// the store counts as saved again when that works.

#include "app/SaveFailures.h"
#include "platform/EventLoop.h"
#include "platform/ForwardingRegistry.h"

#include <functional>
#include <string>

namespace hv {

class WatchedRegistry final : public ForwardingRegistry {
public:
    // The failures and the loop must outlive the store.
    WatchedRegistry(Registry& inner, SaveFailures& failures, EventLoop& loop)
        : ForwardingRegistry(inner), m_failures(failures), m_loop(loop) {}

    // What writes every part of the store the program holds in memory; nothing is saved again
    // until it is given.
    void setSaveAll(std::function<void()> saveAll) { m_saveAll = std::move(saveAll); }
    // Runs `saves` and, when none of them failed, counts the store as saved again. True when none
    // failed.
    bool saveAndSettle(const std::function<void()>& saves);

    RegStatus createKey(RegRoot r, std::string_view p) override;
    RegStatus setValue(RegRoot r, std::string_view p, std::string_view n, RegType t,
                       std::span<const uint8_t> d) override;
    RegStatus deleteValue(RegRoot r, std::string_view p, std::string_view n) override;
    RegStatus deleteTree(RegRoot r, std::string_view p) override;
    bool transaction(const std::function<bool()>& body) override;

private:
    RegStatus watch(const std::function<RegStatus()>& change);
    // Tells how a change or an outermost transaction ended.
    void settle(uint64_t failuresBefore, bool done);
    void resave();

    SaveFailures& m_failures;
    EventLoop& m_loop;
    std::function<void()> m_saveAll;
    int m_depth = 0;
    bool m_resavePosted = false;
    bool m_resaving = false;
};

} // namespace hv
