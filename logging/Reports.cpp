/*
 * Turns firewall log lines and port rows into tab-separated text or HTML pages and writes them to
 * disk. Each builder joins string-table texts with literals, appends one piece per row and returns
 * the finished string; a save, quick or exit function then hands it to writeFileAtomic. In the
 * HTML pages the row texts, the support address and the generation line pass through htmlEscape,
 * while string-table markup goes in unescaped. One ReportContext supplies the moment for both the
 * generation line and the proposed file names, so a report's name and page agree.
 */
#include "logging/Reports.h"

#include "logging/Packet.h"
#include "platform/Files.h"
#include "platform/LocalTime.h"
#include "platform/StringTable.h"

#include <filesystem>

namespace hv {
namespace {

// Ids passed to loadString or formatString. The HTML texts among them open tags that literals in
// the builders below close, so a change to the one needs a matching change to the other.
constexpr uint32_t kStrPortHead = 1183;
constexpr uint32_t kStrPortHeading = 1184;
constexpr uint32_t kStrPortHeaderRow = 1185;
constexpr uint32_t kStrPortCellFont = 1186;
constexpr uint32_t kStrLogHead = 1187;
constexpr uint32_t kStrLogTable = 1188;
constexpr uint32_t kStrLogCell = 1190;
constexpr uint32_t kStrIn = 1306;
constexpr uint32_t kStrOut = 1307;
constexpr uint32_t kStrGeneratedAt = 1322;
constexpr uint32_t kStrLogTextHeader = 1402;
constexpr uint32_t kStrPortTextHeader = 1403;

// The length of a well-formed UTF-8 sequence at the start of `text` and its code point; 0 when the
// bytes there are not one (a lone continuation byte, an overlong form, a surrogate, a cut sequence).
size_t utf8Sequence(std::string_view text, uint32_t& code) {
    // The text must hold at least one byte, because the lead is read before any length test.
    // htmlEscape keeps to this by calling only while its index is inside the text.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint32_t min = 0;
    // Leads 0xC0 and 0xC1 could only start overlong forms and leads above 0xF4 only code points
    // past 0x10FFFF, so they end in the final branch together with ASCII and lone continuation
    // bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For the bytes C3 A9 the code starts as 3 and
        // becomes 3 * 64 + 41 = 233.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // The lead ranges alone still admit E0 80 80, which decodes to 0 and falls below the minimum
    // 0x800, and ED A0 80, which decodes to the surrogate 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Null means that the character has no entity here, which sends htmlEscape on to its UTF-8 test.
const char* entityOf(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

// Shared by generationLine and proposedReportName, so that page and file name are made from the
// same time text.
std::string timeText(const ReportContext& ctx) {
    return formatLocalTime(ctx.now, ctx.timeFormat.timeFormat);
}

// An empty folder gets no slash, so the name stays relative instead of pointing into the root
// directory.
std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// The two surrounding pieces are markup and go out unescaped, so callers must pass only fixed text
// in them.
std::string htmlClosing(const ReportContext& ctx, std::string_view beforeLine, std::string_view afterLine) {
    std::string out(beforeLine);
    out += htmlEscape(generationLine(ctx));
    out += afterLine;
    return out;
}

void appendLogCells(std::string& out, const FirewallLogLine& line) {
    const std::string cellStart = loadString(kStrLogCell);
    const std::string direction = loadString(line.inbound ? kStrIn : kStrOut);
    // The array holds views, so the direction text needs a named string that lives until the loop
    // ends; a view of loadString's temporary result would dangle.
    const std::string_view cells[] = {line.dateTime, direction,     line.local,
                                      line.remote,   line.protocol, line.application};
    out += "<tr>";
    for (size_t i = 0; i < std::size(cells); ++i) {
        out += cellStart;
        out += htmlEscape(cells[i]);
        // The last cell also closes the row, so the cell order and the row end depend on this one
        // array.
        out += i + 1 < std::size(cells) ? "</font></td>" : "</font></td></tr>";
    }
}

// The row's PID and full path are left out of the page; the program appears by its short name
// alone.
void appendPortCells(std::string& out, const PortRow& row) {
    const std::string font = loadString(kStrPortCellFont);
    out += "<tr bgColor=\"#e8e8e8\"><td >" + font + htmlEscape(row.name);
    out += "</font></td><td bgColor=\"#99CCFF\">" + font + htmlEscape(row.protocol);
    out += "</font></td><td >" + font + htmlEscape(row.local);
    out += "</font></td><td >" + font + htmlEscape(row.remote);
    out += "</font></td></tr>";
}

// Returns the path it wrote, so the caller can open the report without building the name a second
// time.
std::optional<std::string> writeQuick(std::string_view folder, std::string_view prefix,
                                      const ReportContext& ctx, const std::string& content) {
    const std::string path = joinPath(folder, quickReportName(prefix, ctx));
    if (!writeFileAtomic(path, content))
        return std::nullopt;
    return path;
}

} // namespace

FirewallLogLine firewallLogLine(const CHVPacket& packet) {
    FirewallLogLine line;
    line.inbound = packet.m_inbound != 0;
    line.dateTime = packet.m_dateText + "  " + packet.m_timeText;
    line.local = line.inbound ? packet.m_dstText : packet.m_srcText;
    line.remote = line.inbound ? packet.m_srcText : packet.m_dstText;
    line.protocol = packet.m_protocolText;
    line.application = packet.m_appPath;
    return line;
}

ReportContext currentReportContext() {
    // The support address and the time format keep their defaults; only the moment is filled in
    // below.
    ReportContext ctx;
    // A time the host cannot convert leaves the context's zero date.
    ctx.now = localTime(std::time(nullptr)).value_or(std::tm{});
    return ctx;
}

ReportFormat reportFormatOf(std::string_view path) {
    // The search is case-sensitive and looks beyond the ending: "log.htm.txt" selects HTML,
    // "LOG.HTM" selects text.
    const size_t at = path.find(".htm");
    return at != std::string_view::npos && at > 0 ? ReportFormat::Html : ReportFormat::Text;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (const char* entity = entityOf(text[i])) {
            out += entity;
            ++i;
            continue;
        }
        uint32_t code = 0;
        // A valid sequence is consumed whole, so C3 A9 becomes the single reference for 233 and
        // the index moves on by 2.
        if (const size_t length = utf8Sequence(text.substr(i), code)) {
            out += "&#" + std::to_string(code) + ";";
            i += length;
            continue;
        }
        // Plain ASCII and bytes that start no valid sequence are copied singly, so decoding
        // resumes at the very next byte.
        out += text[i++];
    }
    return out;
}

std::string generationLine(const ReportContext& ctx) {
    return loadString(kStrGeneratedAt) + formatLocalTime(ctx.now, ctx.timeFormat.dateFormat) + " " +
           timeText(ctx);
}

std::string firewallLogReportText(const std::vector<FirewallLogLine>& lines) {
    std::string out = loadString(kStrLogTextHeader);
    for (const FirewallLogLine& line : lines) {
        const std::string direction = loadString(line.inbound ? kStrIn : kStrOut);
        // The column order has to stay in step with the heading text loaded above.
        out += line.dateTime + '\t' + direction + '\t' + line.local + '\t' + line.remote + '\t' +
               line.protocol + '\t' + line.application + '\n';
    }
    return out;
}

std::string firewallLogReportHtml(const std::vector<FirewallLogLine>& lines, const ReportContext& ctx) {
    std::string out = formatString(kStrLogHead, {htmlEscape(ctx.supportAddress)});
    out += loadString(kStrLogTable);
    for (const FirewallLogLine& line : lines)
        appendLogCells(out, line);
    // The table, cell and centre tags closed here are not opened by any literal in this function,
    // so they must match what the head and table texts open.
    out += htmlClosing(ctx,
                       "</tbody></table></td></tr></table></center></div><p align=\"left\"><font size=\"1\">",
                       "</font></p></body></html>");
    return out;
}

std::string portTrackingReportText(const std::vector<PortRow>& rows) {
    std::string out = loadString(kStrPortTextHeader);
    for (const PortRow& row : rows)
        out += row.name + '\t' + row.protocol + '\t' + row.local + '\t' + row.remote + '\n';
    return out;
}

std::string portTrackingReportHtml(const std::vector<PortRow>& rows, const ReportContext& ctx) {
    std::string out = formatString(kStrPortHead, {htmlEscape(ctx.supportAddress)});
    out += loadString(kStrPortHeading);
    out += "<table border=\"0\" cellPadding=\"5\" cellSpacing=\"4\" width=\"95%\"> <tbody>";
    out += loadString(kStrPortHeaderRow);
    for (const PortRow& row : rows)
        appendPortCells(out, row);
    out += "</font></td></tr></table>";
    out += htmlClosing(ctx, "</td></tr></table></center></div><p align=\"left\">", "</p></body></html>");
    return out;
}

std::string proposedReportName(std::string_view prefix, const ReportContext& ctx) {
    std::string name(prefix);
    // With the time text "14:05:09" the prefix is followed by "14_05_09". The prefix itself is
    // copied unchanged.
    for (char c : timeText(ctx))
        name += (c == ':' || c == '/') ? '_' : c;
    return name;
}

std::string quickReportName(std::string_view prefix, const ReportContext& ctx) {
    return proposedReportName(prefix, ctx) + ".html";
}

bool saveFirewallLogReport(std::string_view path, const std::vector<FirewallLogLine>& lines,
                           const ReportContext& ctx) {
    // The path alone picks the format, and only the chosen report is built.
    const bool html = reportFormatOf(path) == ReportFormat::Html;
    return writeFileAtomic(path, html ? firewallLogReportHtml(lines, ctx) : firewallLogReportText(lines));
}

bool savePortTrackingReport(std::string_view path, const std::vector<PortRow>& rows,
                            const ReportContext& ctx) {
    const bool html = reportFormatOf(path) == ReportFormat::Html;
    return writeFileAtomic(path, html ? portTrackingReportHtml(rows, ctx) : portTrackingReportText(rows));
}

std::optional<std::string> writeQuickFirewallLogReport(std::string_view folder,
                                                       const std::vector<FirewallLogLine>& lines,
                                                       const ReportContext& ctx) {
    // Quick reports do not consult reportFormatOf: the content is HTML, in line with the ".html"
    // that quickReportName adds.
    return writeQuick(folder, kFirewallLogReportPrefix, ctx, firewallLogReportHtml(lines, ctx));
}

std::optional<std::string> writeQuickPortTrackingReport(std::string_view folder,
                                                        const std::vector<PortRow>& rows,
                                                        const ReportContext& ctx) {
    return writeQuick(folder, kPortTrackingReportPrefix, ctx, portTrackingReportHtml(rows, ctx));
}

bool writeExitReports(std::string_view folder, const std::vector<FirewallLogLine>& lines,
                      const std::vector<PortRow>& rows, const ReportContext& ctx) {
    // The error is not examined: an existing folder is fine, and a folder that could not be made
    // shows up as failed writes below.
    std::error_code error;
    // Only the folder itself is made: a missing parent means a mistyped path.
    std::filesystem::create_directory(std::filesystem::path(folder), error);
    // Each result gets its own variable before they are combined. Joining the calls directly with
    // && would skip the remaining reports after the first failure.
    const bool log =
        writeFileAtomic(joinPath(folder, kExitFirewallLogReport), firewallLogReportHtml(lines, ctx));
    const bool portsHtml =
        writeFileAtomic(joinPath(folder, kExitPortTrackingHtmlReport), portTrackingReportHtml(rows, ctx));
    const bool portsText =
        writeFileAtomic(joinPath(folder, kExitPortTrackingTextReport), portTrackingReportText(rows));
    return log && portsHtml && portsText;
}

bool writeExitReports(std::string_view folder, const std::vector<FirewallLogLine>& lines, HostServices& host,
                      PortOwners* owners, const ServiceNames* names, const ReportContext& ctx) {
    // With null owners the refilled list is empty, and the port reports are still written, without
    // rows.
    return writeExitReports(folder, lines, refillPortList(host, owners, names), ctx);
}

} // namespace hv
