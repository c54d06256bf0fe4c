#pragma once

// Reports of the two live lists of the main window: the firewall log list and the port tracking list,
// as tab-separated text or as an HTML page. A report is made from the lines as the list shows them,
// top to bottom, never from the log database.
//
// Every text that comes from a list line (paths, addresses, protocol texts) is HTML-escaped before it
// goes into a page: an application path is chosen by whoever names the program, and a path such as
// "C:\<script>x.exe" must show as text rather than become markup. The text reports write the values
// as they are.

#include "logging/PacketTime.h"
#include "logging/PortTracking.h"
#include "settings/SupportAddress.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class CHVPacket;

// One line of the firewall log list: its icon (inbound or outbound) and its five texts.
struct FirewallLogLine {
    bool inbound = false;
    std::string dateTime; // date text, two blanks, time text
    std::string local;
    std::string remote;
    std::string protocol;
    std::string application;
};

// The list line of a packet: for an inbound packet the local end is the destination, for an outbound
// one the source.
FirewallLogLine firewallLogLine(const CHVPacket& packet);

// The mail address of the contact line at the head of both HTML reports, unless the caller sets another.
inline constexpr const char* kDefaultSupportAddress = kSupportAddress;

// What a report needs besides its lines: the contact address and the moment it is written, which the
// generation line shows in the locale's short date and time forms.
struct ReportContext {
    std::string supportAddress = kDefaultSupportAddress;
    std::tm now{};
    LocalTimeFormat timeFormat;
};

// A context for the present local time.
ReportContext currentReportContext();

enum class ReportFormat { Text, Html };

// HTML when ".htm" appears in the path at a position above 0 (so ".html" and ".htm" both count; a
// path that only starts with ".htm" is text); text otherwise.
ReportFormat reportFormatOf(std::string_view path);

// The text with &, <, >, " and ' written as entities. Characters beyond ASCII given in UTF-8 become
// numeric character references, so that they read the same whatever charset the page declares; any
// other byte is kept as it stands.
std::string htmlEscape(std::string_view text);

// "Generated at " followed by the date text, a blank and the time text of `ctx.now`.
std::string generationLine(const ReportContext& ctx);

std::string firewallLogReportText(const std::vector<FirewallLogLine>& lines);
std::string firewallLogReportHtml(const std::vector<FirewallLogLine>& lines, const ReportContext& ctx);
std::string portTrackingReportText(const std::vector<PortRow>& rows);
std::string portTrackingReportHtml(const std::vector<PortRow>& rows, const ReportContext& ctx);

inline constexpr const char* kFirewallLogReportPrefix = "HV_FirewallLog_";
inline constexpr const char* kPortTrackingReportPrefix = "HV_PortTrackingLog_";

// The name "Save Report As" proposes: the prefix and the local time text of `ctx.now`, every ":" (and
// every "/", which cannot stand in a file name here) replaced by "_". A quick report adds ".html".
std::string proposedReportName(std::string_view prefix, const ReportContext& ctx);
std::string quickReportName(std::string_view prefix, const ReportContext& ctx);

// Writes the report in the format the path selects, replacing an existing file as one step. False,
// and no report, when the file cannot be written.
[[nodiscard]] bool saveFirewallLogReport(std::string_view path, const std::vector<FirewallLogLine>& lines,
                                         const ReportContext& ctx);
[[nodiscard]] bool savePortTrackingReport(std::string_view path, const std::vector<PortRow>& rows,
                                          const ReportContext& ctx);

// A quick HTML report in `folder` (with or without a trailing slash) under its quick-report name; the
// path written, or nothing when the file cannot be written. Opening it is the caller's business.
[[nodiscard]] std::optional<std::string>
writeQuickFirewallLogReport(std::string_view folder, const std::vector<FirewallLogLine>& lines,
                            const ReportContext& ctx);
[[nodiscard]] std::optional<std::string> writeQuickPortTrackingReport(std::string_view folder,
                                                                      const std::vector<PortRow>& rows,
                                                                      const ReportContext& ctx);

// The reports the controller leaves at exit when asked to: the firewall log report as HTML and the
// port tracking report as HTML and as text. Their names carry no time, so that each run replaces the
// last one's and scripts find them without searching.
inline constexpr const char* kExitFirewallLogReport = "HV_FirewallLog.html";
inline constexpr const char* kExitPortTrackingHtmlReport = "HV_PortTrackingLog.html";
inline constexpr const char* kExitPortTrackingTextReport = "HV_PortTrackingLog.txt";

// Creates `folder` when missing and writes the three reports into it. False when any of them could not
// be written; the others are still written.
[[nodiscard]] bool writeExitReports(std::string_view folder, const std::vector<FirewallLogLine>& lines,
                                    const std::vector<PortRow>& rows, const ReportContext& ctx);
// The same after refilling the port list from the host, as every port tracking report is.
[[nodiscard]] bool writeExitReports(std::string_view folder, const std::vector<FirewallLogLine>& lines,
                                    HostServices& host, PortOwners* owners, const ServiceNames* names,
                                    const ReportContext& ctx);

} // namespace hv
