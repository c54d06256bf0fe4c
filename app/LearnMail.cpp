/*
 * Runs one training pass of the e-mail monitor outside the controller: the transcript becomes
 * events, the events go through a monitor built on the installation's own settings and lists, and
 * the lists go back to disk. Each step that fails returns 1 with its reason, so no event is fed
 * until the transcript, the settings store and the detection switch have passed.
 */
#include "app/LearnMail.h"

#include "anomaly/MailHistory.h"
#include "anomaly/MailMonitor.h"
#include "platform/Diagnostics.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "settings/GeneralSettings.h"

namespace hv {

int learnMailHistory(const std::string& transcriptPath, std::ostream& out, std::ostream& err) {
    const std::optional<std::vector<uint8_t>> bytes = readWholeFile(transcriptPath, kMaxMailHistorySize);
    if (!bytes) {
        err << "halvane: cannot read " << transcriptPath << "\n";
        return 1;
    }
    const MailHistoryParse history =
        parseMailHistory(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A transcript with a parse error is refused whole: its events are not looked at.
    if (!history.error.empty()) {
        err << "halvane: " << transcriptPath << ": " << history.error << "\n";
        return 1;
    }
    std::unique_ptr<Registry> registry = openSqliteRegistry(defaultRegistryDirectory());
    if (!registry) {
        err << "halvane: cannot open the settings store in " << defaultRegistryDirectory() << "\n";
        return 1;
    }
    ManagerSettings settings;
    settings.load(*registry);
    if (settings.m_emailDetection == 0) {
        err << "halvane: e-mail detection is off (EmailDetection 0): the monitor learns nothing\n";
        return 1;
    }
    CMailMonitor monitor(settings, dataFolder());
    monitor.Start();
    feedMailHistory(monitor, history.events);
    if (!monitor.SaveMailLists()) {
        err << "halvane: cannot write the e-mail lists in " << dataFolder() << "\n";
        return 1;
    }
    // The event count is what the transcript held; the record counts are what the monitor's lists
    // hold after learning.
    out << "halvane: learned " << history.events.size() << " events of past mail: the base list holds "
        << monitor.Base().records().size() << " records over " << monitor.Base().daysCovered()
        << " days, the current list " << monitor.Current().records().size() << "; e-mail training "
        << (monitor.Training() ? "runs" : "has ended") << "\n";
    return 0;
}

} // namespace hv
