/*
 * Each write either goes on to the inner store or is turned away in refused(), which counts it and
 * answers Failed without touching the inner store. Until allowWrites sets a limit, takeWrite lets
 * everything pass.
 */
#include "support/FailingRegistry.h"

#include "platform/AsciiCase.h"

namespace hv::test {

bool FailingRegistry::takeWrite() {
    if (!m_writesLeft)
        return true;
    if (*m_writesLeft <= 0)
        return false;
    --*m_writesLeft;
    return true;
}

bool FailingRegistry::refusesValue(std::string_view path, std::string_view name) const {
    if (!m_name || !equalsIgnoreCase(name, *m_name))
        return false;
    return !m_key || equalsIgnoreCase(path, *m_key);
}

RegStatus FailingRegistry::refused() {
    ++m_refused;
    return RegStatus::Failed;
}

RegStatus FailingRegistry::createKey(RegRoot r, std::string_view p) {
    return takeWrite() ? inner().createKey(r, p) : refused();
}

RegStatus FailingRegistry::setValue(RegRoot r, std::string_view p, std::string_view n, RegType t,
                                    std::span<const uint8_t> d) {
    // The name is checked first, so a value refused by name spends none of the allowance: with one
    // write left, a createKey after it still succeeds.
    if (refusesValue(p, n) || !takeWrite())
        return refused();
    return inner().setValue(r, p, n, t, d);
}

RegStatus FailingRegistry::deleteValue(RegRoot r, std::string_view p, std::string_view n) {
    return takeWrite() ? inner().deleteValue(r, p, n) : refused();
}

RegStatus FailingRegistry::deleteTree(RegRoot r, std::string_view p) {
    return takeWrite() ? inner().deleteTree(r, p) : refused();
}

// After the first refusal this hides the inner store's own reason for good.
std::string FailingRegistry::lastWriteFailure() const {
    return m_refused ? std::string(kRefusalReason) : inner().lastWriteFailure();
}

} // namespace hv::test
