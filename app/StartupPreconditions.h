#pragma once

// What must hold before start-up makes anything: a filter driver that answers, an installation that
// does not wait for a restart of the computer, and, waited for a while, the product's other
// component. A failure has been reported to the user when it is returned.

namespace hv {

struct AppParts;

class StartupPreconditions {
public:
    // The parts must outlive this.
    explicit StartupPreconditions(AppParts& parts) : m_parts(parts) {}

    // How long start-up waits for the product's other component to hold its exit event.
    void setComponentWait(int tries, int periodMs) {
        m_componentWaitTries = tries;
        m_componentWaitPeriodMs = periodMs;
    }
    // A descriptor that turns readable once the program is asked to end; the wait ends on it.
    void setExitSignals(int fd) { m_exitSignals = fd; }

    // Opens the driver's device, which stays open for the whole run. False when the driver cannot be
    // reached or the installation is not complete yet.
    bool reachDriver();
    // The product's other component gets a moment to come up; start-up goes on either way, unless the
    // program is asked to end meanwhile (false).
    bool waitForComponent();

private:
    bool openDriver();
    bool installationComplete();

    AppParts& m_parts;
    int m_componentWaitTries = 32;
    int m_componentWaitPeriodMs = 1000;
    int m_exitSignals = -1;
};

} // namespace hv
