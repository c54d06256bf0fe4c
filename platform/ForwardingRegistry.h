#pragma once

// A store that passes every call through to another one. Stores that watch or refuse some calls
// derive from it and override only those, so the calls they leave alone cannot drift from the
// store underneath.

#include "platform/Registry.h"

namespace hv {

class ForwardingRegistry : public Registry {
public:
    // The inner store must outlive this one.
    explicit ForwardingRegistry(Registry& inner) : m_inner(inner) {}

    RegStatus createKey(RegRoot r, std::string_view p) override { return m_inner.createKey(r, p); }
    bool keyExists(RegRoot r, std::string_view p) override { return m_inner.keyExists(r, p); }
    RegStatus queryInfo(RegRoot r, std::string_view p, std::string_view n, RegType& t, uint32_t& s) override {
        return m_inner.queryInfo(r, p, n, t, s);
    }
    RegStatus queryValue(RegRoot r, std::string_view p, std::string_view n, RegValue& out) override {
        return m_inner.queryValue(r, p, n, out);
    }
    RegStatus setValue(RegRoot r, std::string_view p, std::string_view n, RegType t,
                       std::span<const uint8_t> d) override {
        return m_inner.setValue(r, p, n, t, d);
    }
    RegStatus deleteValue(RegRoot r, std::string_view p, std::string_view n) override {
        return m_inner.deleteValue(r, p, n);
    }
    RegStatus deleteTree(RegRoot r, std::string_view p) override { return m_inner.deleteTree(r, p); }
    RegStatus enumValue(RegRoot r, std::string_view p, uint32_t i, std::string& n, RegValue* v) override {
        return m_inner.enumValue(r, p, i, n, v);
    }
    RegStatus enumSubKey(RegRoot r, std::string_view p, uint32_t i, std::string& n) override {
        return m_inner.enumSubKey(r, p, i, n);
    }
    bool transaction(const std::function<bool()>& body) override { return m_inner.transaction(body); }
    uint64_t writeFailures() const override { return m_inner.writeFailures(); }
    std::string lastWriteFailure() const override { return m_inner.lastWriteFailure(); }

protected:
    Registry& inner() const { return m_inner; }

private:
    Registry& m_inner;
};

} // namespace hv
