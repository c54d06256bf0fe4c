#pragma once

// File-system redirection for 32-bit programs on 64-bit Windows. This host has none: the program is
// never a redirected process, and the guards that switch redirection off and back on do nothing and
// report 0, as they do where the system lacks them. Callers still pair every disable with a revert,
// so code that depends on the flag can be tested with it forced on.

namespace hv {

// False unless a test forced it on.
bool isWow64Process();
void setWow64ForTesting(bool on);

// Stand-ins for disabling and reverting redirection. `cookie` receives the state to revert to.
// Both return 0: nothing was switched.
int wow64DisableRedirection(void** cookie);
int wow64RevertRedirection(void* cookie);

// Disables redirection for its lifetime and reverts it on destruction.
class Wow64RedirectionGuard {
public:
    Wow64RedirectionGuard() : m_disabled(wow64DisableRedirection(&m_cookie) != 0) {}
    ~Wow64RedirectionGuard() {
        if (m_disabled)
            wow64RevertRedirection(m_cookie);
    }
    Wow64RedirectionGuard(const Wow64RedirectionGuard&) = delete;
    Wow64RedirectionGuard& operator=(const Wow64RedirectionGuard&) = delete;

private:
    void* m_cookie = nullptr;
    bool m_disabled;
};

} // namespace hv
