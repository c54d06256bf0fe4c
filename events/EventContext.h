#pragma once

// What the event handling works with: the process and network handlers, the decision policy and the
// alert model all read one context. The application object makes it once the parts below it have come
// up and keeps it for the run; everything that reads it holds a reference and reads it at every call,
// so a part filled in later (the alert windows) is used from then on.
//
// The parts every step needs are references. The parts that may be absent are pointers, null while
// absent, and every use checks them: the permission table (its shared block could not be made), the
// log database (a program or test without one; the controller always gives its own, which takes up
// writing again when its folder recovers), and the windows with what comes with them (not made yet,
// or already gone at exit).
//
// The context also holds what every handler and alert shares, so that each says it the same way.
//
// Everything runs on the user-interface thread.

#include "rules/FileIdentity.h"
#include "trust/Publishers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hv {

class AppSettings;
class CFirewallLogList;
class CHVManager;
class CMailMonitor;
class CNetworkChange;
class CPerfCheck;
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

// A file's publisher as alerts show it: the name and the state of its signature check.
struct PublisherInfo {
    std::string name;
    uint32_t state = kPublisherNoSignature;

    // The publisher line's text: the name followed by " (not verified)" or " (no signature)" unless
    // the signature is verified.
    std::string text() const { return publisherText(name, state); }
};

struct EventContext {
    // Always there.
    Registry& reg;
    DeviceControl& device;
    HostServices& host;
    const ProcessPathResolver& paths;
    AppSettings& settings;
    CHVManager& manager;
    CQuarantine& quarantine;
    CMailMonitor& mail;
    const PublisherVerifier& publishers;
    const ServiceNames& serviceNames;

    // Optional: null while absent.
    CPermissionTable* permissions = nullptr; // no shared permission block
    LogDatabase* log = nullptr;              // no log database
    EventAlerts* alerts = nullptr;           // no alert windows (yet, or any more)
    CFirewallLogList* liveLog = nullptr;     // no live firewall log
    CNetworkChange* networkChange = nullptr; // made with the windows, whose questions it asks

    // The program's own executable as a host path; empty: this process's executable.
    std::string ownExecutable{};
    // The Windows directory that replaces a leading "\systemroot\"; empty: the machine's.
    std::string windowsDirectory{};

    // Hooks; each may be left empty.
    // Writes one trace line in place of the process's trace log; called only while "Log" is on.
    std::function<void(std::string_view)> traceHook{};
    // The changed-application dialog: asked about each application whose executable changed, true
    // accepts the file as it is now. Left empty, no change is accepted and the recorded identities stay.
    ChangeConfirmation confirmChange{};
    // Rebuilds the performance-check list (after a remembered grant or an allowed network answer).
    std::function<void()> rebuildPerfChecks{};
    // Takes the process's recent samples into the check's baseline (an allowed performance alert).
    std::function<void(const CPerfCheck* check, uint32_t pid)> foldPerfSamples{};

    // Whether "Log" is on.
    bool logOn() const;
    // Writes one line while "Log" is on: through the trace hook, or to the process's trace log when
    // there is none.
    void trace(std::string_view line) const;

    // The publisher of a file, and the text of its publisher line, for every alert about the file.
    PublisherInfo publisher(std::string_view path) const;
    std::string publisherTextFor(std::string_view path) const { return publisher(path).text(); }

    // Whether the path is in the "DontAskAgain" list, compared without case: the user asked not to be
    // asked about it again, so no repeat alert is raised for it.
    bool inDontAskAgain(std::string_view path) const;
    // Adds the path to "DontAskAgain" (a repeat alert blocked with "Do not ask again" ticked) and
    // saves the settings; an empty path, or one in the list already, changes nothing.
    void addDontAskAgain(const std::string& path);
};

// The name an alert about a process shows, which is also its queue key: the file name of the path
// followed by " (PID n)", which is left out for PID 0.
std::string titleWithPid(const std::string& path, uint32_t pid);

} // namespace hv
