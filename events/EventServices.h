#pragma once

// Everything one dispatcher step works with. The application object owns all of it for the run and
// fills this record once at start-up; any pointer may be null where that part of the program did not
// come up (a missing permission table, no log database), and the step then leaves that part out.

#include "rules/FileIdentity.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace hv {

class AppSettings;
class CDSManager;
class CHVManager;
class CMailMonitor;
class CNetworkChange;
class CPermissionTable;
class CQuarantine;
class DeviceControl;
class EventAlerts;
class HostServices;
class LogDatabase;
class ProcessPathResolver;
class PublisherVerifier;
class Registry;
class ServiceNames;

struct EventServices {
    Registry* reg = nullptr;
    DeviceControl* device = nullptr;
    HostServices* host = nullptr;
    const ProcessPathResolver* paths = nullptr;
    AppSettings* settings = nullptr;
    CHVManager* manager = nullptr;
    CDSManager* policy = nullptr;
    CPermissionTable* permissions = nullptr;
    CQuarantine* quarantine = nullptr;
    LogDatabase* log = nullptr;
    CMailMonitor* mail = nullptr;
    CNetworkChange* networkChange = nullptr;
    const PublisherVerifier* publishers = nullptr;
    const ServiceNames* serviceNames = nullptr;
    EventAlerts* alerts = nullptr;
    // Writes one trace line; called only while "Log" is on.
    std::function<void(std::string_view)> trace;
    // The changed-application dialog: asked about each application whose executable changed, true
    // accepts the file as it is now. Left empty, no change is accepted and the recorded identities stay.
    ChangeConfirmation confirmChange;
};

} // namespace hv
