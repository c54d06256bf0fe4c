#include "app/ShutdownRoutine.h"

#include "app/AppParts.h"
#include "app/CrashHandler.h"
#include "app/ExitReports.h"
#include "settings/ProductEvents.h"
#include "settings/ProductKeys.h"

#include <atomic>
#include <string>

namespace hv {
namespace {

// The shutdown routine runs once per process, whichever way the process ends.
std::atomic<bool> g_shutdownDone{false};

constexpr char kCompanyKey[] = "SOFTWARE\\NVL, Inc.";

} // namespace

void ShutdownRoutine::run() {
    if (g_shutdownDone.exchange(true))
        return;
    setNamedEvent(kExitEventName);
    stopRunning();
    // The reports list the ports while the driver can still name their owners.
    writeReportsOnExit(m_parts);
    saveAndLeaveDriver();
    setNamedEvent(kExitEventName);
    setNamedEvent(kFilteringOffEventName);
    closeLog();
    if (m_parts.saveFailures.anyUnsaved())
        m_parts.output.tell(m_parts.saveFailures.summary());
    m_parts.output.print("stopped after " + std::to_string(m_parts.link.notificationsRead()) +
                         " notifications");
}

// The saves of the shutdown routine, from the crash handler. By now the handler has withdrawn the
// permission block, left the driver allowing all traffic and let go of the instance event; every
// device call fails from then on, so nothing here talks to the driver. A shutdown already under way
// is not run a second time: its own saves are what crashed, or they run on another thread. Whatever
// needs the event loop's thread (timers, alerts, reports, the log) is left alone, and the watchdog
// ends the process should a save wait for a lock the crashed thread holds. A crash during start-up
// touches neither the store nor the start-up's objects: the main thread may still be reading and
// writing them (its passes and first saves run after the sampling thread starts), and two threads on
// one store connection damage each other's statements. The process's end lets go of its events.
void ShutdownRoutine::crash() {
    if (g_shutdownDone.exchange(true))
        return;
    setNamedEvent(kExitEventName);
    if (m_parts.started.load()) {
        m_parts.aliveEvent.reset();
        if (productMarkedForRemoval(m_parts.registry))
            removeProductKeys();
        else
            saveBeforeExit(true);
    }
    setNamedEvent(kExitEventName);
    setNamedEvent(kFilteringOffEventName);
}

void ShutdownRoutine::saveSettingsStore() {
    if (!m_parts.started)
        return;
    if (m_parts.quarantine)
        m_parts.quarantine->SaveQuarantine();
    m_parts.settings.save(m_parts.registry);
    if (m_parts.manager)
        m_parts.manager->SaveAll();
    if (m_parts.permissions)
        m_parts.permissions->SavePermissions(true);
}

// Everything that runs stops before anything it works on goes away.
void ShutdownRoutine::stopRunning() {
    m_parts.device.sharePermissions(-1);
    m_parts.aliveEvent.reset();
    // The window's commands go before the parts they work on.
    m_parts.windowCommands.reset();
    stopTimers();
    // The thread is stopped before anything it reads goes away.
    if (m_parts.perf)
        m_parts.perf->Stop();
    // Alerts still waiting refuse what they hold, so no operation stays held by a program that ends.
    if (m_parts.events)
        m_parts.events->Discard();
    if (m_parts.desktop)
        m_parts.desktop->destroyWindows();
}

void ShutdownRoutine::stopTimers() {
    m_parts.link.stopReconnecting();
    if (m_parts.events)
        m_parts.events->StopTimers();
    m_parts.instance.unwatch(m_parts.loop);
}

void ShutdownRoutine::saveAndLeaveDriver() {
    if (productMarkedForRemoval(m_parts.registry)) {
        removeProductKeys();
        m_parts.permissions.reset();
        closeDriver(false);
        return;
    }
    // The exit's saves write everything the store holds: what earlier failures missed too.
    m_parts.store.saveAndSettle([this] {
        if (m_parts.started)
            saveBeforeExit(false);
        // Whatever was not released above is dropped unsaved; the driver already let go of it.
        m_parts.permissions.reset();
        closeDriver(m_parts.started);
    });
}

void ShutdownRoutine::removeProductKeys() {
    // A key the store could not remove is counted by the store; nothing is left to do about it.
    m_parts.registry.transaction([&] {
        (void)m_parts.registry.deleteTree(RegRoot::CurrentUser, kProductKey);
        // The company key goes too, but only once no other product of the company keeps a key in it.
        std::string other;
        if (m_parts.registry.enumSubKey(RegRoot::CurrentUser, kCompanyKey, 0, other) == RegStatus::NotFound)
            (void)m_parts.registry.deleteTree(RegRoot::CurrentUser, kCompanyKey);
        return true;
    });
}

// The saves of an exit that keeps the product, up to the rule manager's last save in closeDriver.
void ShutdownRoutine::saveBeforeExit(bool crashing) {
    if (m_parts.quarantine)
        m_parts.quarantine->SaveQuarantine();
    crashIfTestAsks("save");
    m_parts.settings.save(m_parts.registry);
    if (m_parts.manager && !m_parts.manager->Apps().Empty()) {
        m_parts.manager->SaveAll();
        if (m_parts.mail)
            m_parts.mail->SaveMailLists();
        // At a crash the sampling thread may still run, or be the crashed thread holding the check
        // list's lock: the save then waits, and the watchdog ends the process.
        if (m_parts.perf)
            m_parts.perf->Save();
    }
    if (!m_parts.permissions)
        return;
    // The permission table is saved in full and unmapped; the driver let go of it already. At a
    // crash other threads may still read the table, so it stays mapped.
    if (crashing)
        m_parts.permissions->SavePermissions(true);
    else
        m_parts.permissions->ReleasePermissionBlock();
}

void ShutdownRoutine::closeDriver(bool save) {
    // The driver is always left allowing all, also when the rule manager never came up or the product
    // is being removed (nothing is saved then).
    if (m_parts.manager && save)
        m_parts.manager->Shutdown();
    m_parts.link.close();
}

// Rows the log could not write count as unsaved: the log has said so itself.
void ShutdownRoutine::closeLog() {
    m_parts.log.close();
    if (m_parts.log.rowsDropped() > 0)
        m_parts.saveFailures.lost(SavedData::LogDatabase);
}

} // namespace hv
