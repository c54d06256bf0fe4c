#pragma once

// A store that forwards to another and refuses chosen writes, so that a test can interrupt a save
// part way and check that nothing of it was kept.

#include "platform/ForwardingRegistry.h"

#include <optional>
#include <string>

namespace hv::test {

class FailingRegistry : public ForwardingRegistry {
public:
    explicit FailingRegistry(Registry& inner) : ForwardingRegistry(inner) {}
    // Refuses every write of the value `name` (any key, without regard to case).
    FailingRegistry(Registry& inner, std::string name) : ForwardingRegistry(inner), m_name(std::move(name)) {}
    // Refuses every write of the value `name` under the key `key` only.
    FailingRegistry(Registry& inner, std::string key, std::string name)
        : ForwardingRegistry(inner), m_key(std::move(key)), m_name(std::move(name)) {}

    // Lets `count` writes of any kind through (key creation, value writes and deletions), then
    // refuses every further one.
    void allowWrites(int count) { m_writesLeft = count; }
    // Lets every write through again (those of the refused value still fail).
    void allowAllWrites() { m_writesLeft.reset(); }

    // What the store says about each write it refuses.
    static constexpr char kRefusalReason[] = "test.db: database or disk is full";

    RegStatus createKey(RegRoot r, std::string_view p) override;
    RegStatus setValue(RegRoot r, std::string_view p, std::string_view n, RegType t,
                       std::span<const uint8_t> d) override;
    RegStatus deleteValue(RegRoot r, std::string_view p, std::string_view n) override;
    RegStatus deleteTree(RegRoot r, std::string_view p) override;
    // Every refused write counts as a failed one, with kRefusalReason.
    uint64_t writeFailures() const override { return m_refused + inner().writeFailures(); }
    std::string lastWriteFailure() const override;

private:
    // Counts one write; false once the allowance is used up.
    bool takeWrite();
    RegStatus refused();
    bool refusesValue(std::string_view path, std::string_view name) const;

    std::optional<std::string> m_key;
    std::optional<std::string> m_name;
    std::optional<int> m_writesLeft;
    uint64_t m_refused = 0;
};

} // namespace hv::test
