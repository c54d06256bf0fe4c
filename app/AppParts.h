#pragma once

// What the application object owns, in the order it is made and, reversed, let go of: the run's
// surroundings, the settings store every part saves through, and the parts start-up makes one step
// after the other. The rooms of the application (its start-up, the driver link, the shutdown) work on
// them. A part made by a start-up step is null before that step, and stays null when the step could
// not make it.

#include "anomaly/MailMonitor.h"
#include "app/AppOutput.h"
#include "app/ChangedApplications.h"
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/DriverLink.h"
#include "app/EventHandling.h"
#include "app/PerfMonitoring.h"
#include "app/SaveFailures.h"
#include "app/SingleInstance.h"
#include "app/WatchedRegistry.h"
#include "app/WindowCommands.h"
#include "driver/DriverDevice.h"
#include "driver/ProcessPath.h"
#include "driver/SimHostServices.h"
#include "events/DSManager.h"
#include "events/EventContext.h"
#include "inspection/Permissions.h"
#include "inspection/Quarantine.h"
#include "logging/LogDatabase.h"
#include "logging/ServiceNames.h"
#include "platform/EventLoop.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "rules/Manager.h"
#include "settings/GeneralSettings.h"
#include "trust/Publishers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace hv {

struct AppParts {
    // The settings store and the loop must outlive the parts.
    AppParts(const CommandLine& commandLine, EventLoop& eventLoop, Registry& settingsStore,
             AppOutput::Sink sink);
    AppParts(const AppParts&) = delete;
    AppParts& operator=(const AppParts&) = delete;

    CommandLine options;
    EventLoop& loop;
    // The windows of this run; none for a run without windows.
    Desktop* desktop = nullptr;
    AppOutput output;
    SaveFailures saveFailures;
    // Every part of the program saves through the watched store, so that no failed save goes unsaid.
    WatchedRegistry store;
    Registry& registry;
    // The application's own settings. Parts made later keep references to them, so they are let go of
    // after those parts.
    AppSettings settings;
    // Set once start-up is over. Read by the crash path, which may run on any thread.
    std::atomic<bool> started{false};

    SingleInstance instance;
    std::unique_ptr<NamedEvent> aliveEvent;
    DriverDevice device;
    SimHostServices host;
    std::string ownPath; // the program's own file, Windows form
    std::unique_ptr<PublisherVerifier> publishers;
    std::unique_ptr<ProcessPathResolver> paths;
    std::unique_ptr<CHVManager> manager;
    // What every dispatcher step, the policy and the alerts work with; made with the policy, once the
    // parts it names are up. The e-mail monitor's hooks read it, so it goes after the monitor.
    std::unique_ptr<EventContext> context;
    std::unique_ptr<CMailMonitor> mail;
    LogDatabase log;
    ServiceNames serviceNames;
    std::unique_ptr<CPermissionTable> permissions;
    std::unique_ptr<CQuarantine> quarantine;
    std::unique_ptr<CDSManager> policy;
    std::unique_ptr<ChangedApplicationDecisions> changeDecisions;
    std::unique_ptr<ChangedApplicationQuestion> changedApps;
    std::unique_ptr<PerfMonitoring> perf;
    std::unique_ptr<EventHandling> events;
    std::unique_ptr<DriverPortOwners> portOwners;
    std::unique_ptr<WindowCommands> windowCommands;
    DriverLink link{*this};
};

} // namespace hv
