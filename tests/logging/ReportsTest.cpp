/*
 * Holds the firewall-log and port-tracking exports to exact text: tabbed plain text, HTML pages,
 * escaping, file names and the functions that write them to disk. Shared builders supply a fixed
 * time and sample rows, so expected strings can be spelled out byte for byte. The text and HTML
 * builders are compared with literals first; the file tests then compare what was written with the
 * output of those same builders, so a layout change shows up in the literal tests, while a file
 * test fails on format choice, naming or writing. The last test covers the step before formatting,
 * turning a packet record into a log line.
 */
#include "logging/Reports.h"

#include "logging/Packet.h"
#include "platform/Files.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace hv {
namespace {

// The generation line and the quick-report names read the context's time through explicit formats,
// so the texts below do not depend on the locale the tests run under.
ReportContext fixedContext() {
    ReportContext ctx;
    ctx.supportAddress = "help@example.org";
    // tm_year counts from 1900 and tm_mon from 0, so these values print as 03/05/2024: month 2 is
    // March.
    ctx.now.tm_year = 2024 - 1900;
    ctx.now.tm_mon = 2;
    ctx.now.tm_mday = 5;
    ctx.now.tm_hour = 14;
    ctx.now.tm_min = 5;
    ctx.now.tm_sec = 9;
    ctx.timeFormat.dateFormat = "%m/%d/%Y";
    // The colons matter beyond the generation line: the quick-report names are built from this
    // format and must turn 14:05:09 into 14_05_09.
    ctx.timeFormat.timeFormat = "%H:%M:%S";
    return ctx;
}

// Opening markup of a data cell in the firewall log, byte for byte. The test of the empty report
// relies on header cells being marked up differently, since it takes the absence of this string as
// proof that no data row was written.
const std::string kLogCell =
    "<td align=\"center\" bgColor=\"#e8e8e8\"><font color=\"#000060\" face=\"Verdana, "
    "Arial, Helvetica, Sans-Serif, MS Sans Serif\" size=\"1\">";
// Unlike the log cell, this one ends in a newline, so the cell's text starts on the next line of
// the page source. Dropping it here would make the row comparison fail.
const std::string kPortFont =
    "<font color=\"#000060\" face=\"Verdana, Arial, Helvetica, Sans-Serif\" size=\"-1\">\n";
// The two formats of fixedContext() joined by one space. Both footers must contain it, although
// the log wraps it in a font tag and the port report does not.
const std::string kGenerated = "Generated at 03/05/2024 14:05:09";

// Initialised by position: direction flag, date and time, local end, remote end, protocol,
// application. The two spaces between date and time match what firewallLogLine() produces from a
// packet.
FirewallLogLine inboundLine() {
    return {true,
            "03/05/2024  14:01:00",
            "192.168.1.10:137",
            "192.168.1.20:137",
            "UDP (17)",
            "C:\\Windows\\System32\\svchost.exe"};
}

// The outbound counterpart, with a named port in the remote end, so that the text "80 (www)" is
// seen to pass through unchanged.
FirewallLogLine outboundLine() {
    return {false,     "03/05/2024  14:02:00",           "192.168.1.10:1050", "10.0.0.1:80 (www)",
            "TCP (6)", "C:\\Program Files\\Web\\web.exe"};
}

PortRow wwwRow() {
    return {"System", "4", "TCP", "0.0.0.0:80 (www)", "Listening for connections", "???"};
}

// The size test has to come first. With a tail longer than the text, the unsigned subtraction
// would wrap to a huge position and compare() would throw std::out_of_range instead of the check
// simply failing.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty list still gives the header line. The columns don't follow the field order: the flag
// comes first in the struct but is printed second, as In or Out, after the date.
TEST(FirewallLogReport, TextHasTheHeaderAndOneTabbedLinePerListLine) {
    EXPECT_EQ(firewallLogReportText({}),
              "Date/Time\tDirection\tLocal IP\tRemote IP\tProtocol\tApplication\n");
    EXPECT_EQ(firewallLogReportText({inboundLine(), outboundLine()}),
              "Date/Time\tDirection\tLocal IP\tRemote IP\tProtocol\tApplication\n"
              "03/05/2024  14:01:00\tIn\t192.168.1.10:137\t192.168.1.20:137\tUDP (17)\t"
              "C:\\Windows\\System32\\svchost.exe\n"
              "03/05/2024  14:02:00\tOut\t192.168.1.10:1050\t10.0.0.1:80 (www)\tTCP (6)\t"
              "C:\\Program Files\\Web\\web.exe\n");
}

TEST(FirewallLogReport, EmptyHtmlHasHeadHeaderRowClosingAndGenerationLine) {
    const std::string html = firewallLogReportHtml({}, fixedContext());
    // rfind() with position 0 can match only at the start, so a result of 0 means the page begins
    // with this text.
    EXPECT_EQ(html.rfind("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                         "charset=windows-1252\"><title>Halvane 6.0  Firewall Log</title>",
                         0),
              0u);
    EXPECT_NE(html.find("<a href=\"mailto:help@example.org\">here</a>"), std::string::npos);
    EXPECT_NE(html.find("width=\"98%\""), std::string::npos) << "the %% of the head must come out as %";
    // The closing row tag right after the last heading shows that the header row is complete even
    // when no data follows.
    EXPECT_NE(html.find("Application Name</font></td></tr>"), std::string::npos);
    EXPECT_EQ(html.find(kLogCell), std::string::npos);
    // The tail is compared as one piece, so the order in which the nested tables close and the
    // place of the generation line after them are fixed as well.
    EXPECT_TRUE(endsWith(html, "</tbody></table></td></tr></table></center></div><p align=\"left\"><font "
                               "size=\"1\">" +
                                   kGenerated + "</font></p></body></html>"));
}

TEST(FirewallLogReport, HtmlRowsFollowTheListInOrderWithTheirDirection) {
    const std::string html = firewallLogReportHtml({inboundLine(), outboundLine()}, fixedContext());
    // A complete row: the date cell opens it, the direction comes second, and the tag that ends
    // the row follows the application path directly.
    const std::string first = "<tr>" + kLogCell + "03/05/2024  14:01:00</font></td>" + kLogCell +
                              "In</font></td>" + kLogCell + "192.168.1.10:137</font></td>" + kLogCell +
                              "192.168.1.20:137</font></td>" + kLogCell + "UDP (17)</font></td>" + kLogCell +
                              "C:\\Windows\\System32\\svchost.exe</font></td></tr>";
    const size_t at = html.find(first);
    ASSERT_NE(at, std::string::npos);
    const size_t second =
        html.find("<tr>" + kLogCell + "03/05/2024  14:02:00</font></td>" + kLogCell + "Out");
    ASSERT_NE(second, std::string::npos);
    // The second row must start at the very character where the first one ends, which proves both
    // the order of the list and that nothing is written between rows.
    EXPECT_EQ(second, at + first.size());
    EXPECT_TRUE(endsWith(html, kGenerated + "</font></p></body></html>"));
}

TEST(PortTrackingReport, TextHasTheHeaderAndFourColumnsPerRow) {
    EXPECT_EQ(portTrackingReportText({}), "Application\tProtocol\tLocal Address\tRemote Address\n");
    // A UDP row with "*:*" as its remote end. Its "812" and its full path must be missing from the
    // expected line below.
    PortRow udp{"svchost.exe", "812", "UDP", "192.168.1.10:137", "*:*", "C:\\Windows\\svchost.exe"};
    EXPECT_EQ(portTrackingReportText({wwwRow(), udp}),
              "Application\tProtocol\tLocal Address\tRemote Address\n"
              "System\tTCP\t0.0.0.0:80 (www)\tListening for connections\n"
              "svchost.exe\tUDP\t192.168.1.10:137\t*:*\n");
}

// Runs the empty list and a single row through the same closing text, so the row is shown to sit
// between the header and that closing without disturbing either.
TEST(PortTrackingReport, HtmlOfEmptyListAndOfARow) {
    const std::string empty = portTrackingReportHtml({}, fixedContext());
    EXPECT_EQ(empty.rfind("<html><head>", 0), 0u);
    EXPECT_NE(empty.find("<title>Halvane 6.0  Port Tracking Report</title>"), std::string::npos);
    EXPECT_NE(empty.find("mailto:help@example.org"), std::string::npos);
    EXPECT_NE(empty.find("PORT TRACKING REPORT"), std::string::npos);
    EXPECT_NE(empty.find("width=\"95%\"> <tbody><tr><td bgColor=\"#000000\" width=\"20%\">"),
              std::string::npos);
    // Shared by both halves of the test. It starts with the closing of a font and a cell that
    // belong to the frame around the rows, not to a row.
    const std::string closing =
        "</font></td></tr></table></td></tr></table></center></div><p align=\"left\">" + kGenerated +
        "</p></body></html>";
    // The last heading is followed at once by the closing, which leaves no room for a data row.
    EXPECT_TRUE(endsWith(empty, "Remote Address:Port</font></td></tr>" + closing));

    const std::string html = portTrackingReportHtml({wwwRow()}, fixedContext());
    // Four cells in the order name, protocol, local end, remote end. The second carries its own
    // colour and the others have an empty attribute list, which is why a space remains in "<td >".
    const std::string row = "<tr bgColor=\"#e8e8e8\"><td >" + kPortFont +
                            "System</font></td><td bgColor=\"#99CCFF\">" + kPortFont +
                            "TCP</font></td><td >" + kPortFont + "0.0.0.0:80 (www)</font></td><td >" +
                            kPortFont + "Listening for connections</font></td></tr>";
    EXPECT_TRUE(endsWith(html, row + closing));
    EXPECT_EQ(html.find("???"), std::string::npos) << "the full path is not exported";
}

// An application can be named almost anything, so its path must not be able to add markup to a
// page. The log shows the path and the port report the name, hence a different field is filled for
// each report.
TEST(ReportEscaping, CraftedApplicationPathsAppearAsText) {
    const std::string path = "C:\\x\\<script>alert('x')</script>&\"a\".exe";
    FirewallLogLine line = outboundLine();
    line.application = path;
    PortRow row = wwwRow();
    row.name = "<script>alert('x')</script>.exe";
    const std::string log = firewallLogReportHtml({line}, fixedContext());
    const std::string ports = portTrackingReportHtml({row}, fixedContext());
    // Pointers let one loop check both pages without copying them, which a braced list of strings
    // would do.
    for (const std::string* html : {&log, &ports}) {
        // This also requires the fixed page frame to have no script tag of its own; adding one to
        // the head would break the check.
        EXPECT_EQ(html->find("<script>"), std::string::npos);
        EXPECT_NE(html->find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    }
    EXPECT_NE(log.find("&amp;&quot;a&quot;.exe"), std::string::npos);
    // The text form is for reading as it stands.
    EXPECT_NE(firewallLogReportText({line}).find(path), std::string::npos);
}

TEST(ReportEscaping, SupportAddressCannotLeaveItsAttribute) {
    // The address lands inside the href of the mailto link. Its quote would end the attribute and
    // its angle bracket the tag, so both must come out as entities. The lists stay empty, which
    // leaves the address as the one crafted input.
    ReportContext ctx = fixedContext();
    ctx.supportAddress = "a\"><script>x</script>";
    for (const std::string& html : {firewallLogReportHtml({}, ctx), portTrackingReportHtml({}, ctx)}) {
        EXPECT_EQ(html.find("<script>"), std::string::npos);
        EXPECT_NE(html.find("mailto:a&quot;&gt;&lt;script&gt;"), std::string::npos);
    }
}

// Markup characters become entities, and well-formed UTF-8 beyond ASCII becomes decimal
// references, which display properly although the page declares windows-1252. For C3 A9 the
// payload bits give 3 * 64 + 41 = 233, hence &#233;. Bytes that form no valid sequence pass
// through unchanged. Input is not assumed to be escaped already, so "&amp;" gains a second "amp;".
TEST(ReportEscaping, HtmlEscapeCases) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain C:\\a b.exe", "plain C:\\a b.exe"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&#39;"},
        {"&amp;", "&amp;amp;"},
        {"caf\xC3\xA9.exe", "caf&#233;.exe"}, // UTF-8 e acute
        {"\xE2\x82\xAC", "&#8364;"},          // euro sign
        {"\xF0\x9F\x98\x80", "&#128512;"},    // four-byte sequence
        {"caf\xE9.exe", "caf\xE9.exe"},       // a single-byte code-page character stays
        {"\xC3", "\xC3"},                     // a sequence cut short stays as bytes
        {"\xC0\xBC", "\xC0\xBC"},             // an overlong '<' is not decoded into markup
        {"\xED\xA0\x80", "\xED\xA0\x80"},     // a surrogate is no character
    };
    // The overlong pair C0 BC would give 0 * 64 + 60, the code of '<', if decoded loosely, and ED
    // A0 80 would give D800, the first surrogate. Both must come back as the bytes that went in.
    for (const Case& c : cases)
        EXPECT_EQ(htmlEscape(c.in), c.out) << c.in;
}

// The choice rests on finding ".htm" anywhere from the second character on, in lower case, not on
// the real extension. So "a.htm.txt" and a folder called "reports.htm" select HTML, while
// "log.HTML" and a bare ".htm" select text.
TEST(ReportNames, FormatFollowsHtmAfterTheFirstCharacter) {
    struct Case {
        const char* path;
        ReportFormat format;
    } cases[] = {
        {"/tmp/log.txt", ReportFormat::Text},
        {"/tmp/log.html", ReportFormat::Html},
        {"/tmp/log.htm", ReportFormat::Html},
        {"/tmp/log.HTML", ReportFormat::Text},
        {".htm", ReportFormat::Text},
        {".html", ReportFormat::Text},
        {"a.htm.txt", ReportFormat::Html},
        {"log", ReportFormat::Text},
        {"/reports.htm/log.txt", ReportFormat::Html},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reportFormatOf(c.path), c.format) << c.path;
}

TEST(ReportNames, QuickNameUsesTheTimeWithColonsReplaced) {
    ReportContext ctx = fixedContext();
    // Prefix, time and extension; the date takes no part. Two reports made in the same second with
    // the same prefix therefore get the same name.
    EXPECT_EQ(quickReportName(kFirewallLogReportPrefix, ctx), "HV_FirewallLog_14_05_09.html");
    EXPECT_EQ(quickReportName(kPortTrackingReportPrefix, ctx), "HV_PortTrackingLog_14_05_09.html");
    // The proposed name is the same stem without an extension.
    EXPECT_EQ(proposedReportName(kFirewallLogReportPrefix, ctx), "HV_FirewallLog_14_05_09");
    // Formats to "14/05 PM". The slash must be replaced too, since it would otherwise split the
    // name into a folder and a file; the space may stay.
    ctx.timeFormat.timeFormat = "%H/%M %p";
    EXPECT_EQ(proposedReportName(kFirewallLogReportPrefix, ctx), "HV_FirewallLog_14_05 PM");
}

TEST(ReportFiles, SaveWritesTheFormatThePathSelectsAndReplacesOldFiles) {
    test::TempDir dir;
    const ReportContext ctx = fixedContext();
    // Puts a file in the way first, so the save below has to replace its content and not fail or
    // append.
    ASSERT_TRUE(writeFileAtomic(dir.file("log.txt"), std::string("old content that is longer")));
    ASSERT_TRUE(saveFirewallLogReport(dir.file("log.txt"), {inboundLine()}, ctx));
    ASSERT_TRUE(saveFirewallLogReport(dir.file("log.htm"), {inboundLine()}, ctx));
    ASSERT_TRUE(savePortTrackingReport(dir.file("ports.html"), {wwwRow()}, ctx));
    ASSERT_TRUE(savePortTrackingReport(dir.file("ports.txt"), {wwwRow()}, ctx));
    // A file that cannot be read yields a marker string. The comparison then fails with a readable
    // message, where using an empty optional would be undefined.
    const auto text = [&](const char* name) {
        auto bytes = readWholeFile(dir.file(name));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
    };
    EXPECT_EQ(text("log.txt"), firewallLogReportText({inboundLine()}));
    EXPECT_EQ(text("log.htm"), firewallLogReportHtml({inboundLine()}, ctx));
    EXPECT_EQ(text("ports.html"), portTrackingReportHtml({wwwRow()}, ctx));
    EXPECT_EQ(text("ports.txt"), portTrackingReportText({wwwRow()}));
}

TEST(ReportFiles, UnwritablePathGivesFalseAndNoFile) {
    test::TempDir dir;
    // The parent folder does not exist. Saving reports failure and does not create it, unlike the
    // exit reports, which make their own folder.
    const std::string path = dir.file("missing/log.html");
    EXPECT_FALSE(saveFirewallLogReport(path, {}, fixedContext()));
    EXPECT_FALSE(savePortTrackingReport(path, {}, fixedContext()));
    EXPECT_FALSE(writeQuickFirewallLogReport(dir.file("missing"), {}, fixedContext()));
    EXPECT_FALSE(fileExists(path));
}

TEST(ReportFiles, QuickReportsGoToTheFolderUnderTheirNames) {
    test::TempDir dir;
    const auto log = writeQuickFirewallLogReport(dir.path(), {outboundLine()}, fixedContext());
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, dir.file("HV_FirewallLog_14_05_09.html"));
    // The folder is passed with an extra slash here and without one above, yet both returned paths
    // must equal what dir.file() builds, so the join may not double the separator.
    const auto ports = writeQuickPortTrackingReport(dir.path() + "/", {wwwRow()}, fixedContext());
    ASSERT_TRUE(ports);
    EXPECT_EQ(*ports, dir.file("HV_PortTrackingLog_14_05_09.html"));
    EXPECT_TRUE(fileExists(*log));
    EXPECT_TRUE(fileExists(*ports));
}

TEST(ReportFiles, ExitReportsCreateTheFolderAndWriteAllThree) {
    test::TempDir dir;
    // Not created here: the call below has to make the folder before it can write into it.
    const std::string folder = dir.file("reports");
    ASSERT_TRUE(writeExitReports(folder, {inboundLine()}, {wwwRow()}, fixedContext()));
    const auto read = [&](const char* name) {
        auto bytes = readWholeFile(folder + "/" + name);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
    };
    // The firewall log is written as HTML, the port list both as HTML and as text. Each file must
    // equal what the matching builder returns for the same input.
    EXPECT_EQ(read(kExitFirewallLogReport), firewallLogReportHtml({inboundLine()}, fixedContext()));
    EXPECT_EQ(read(kExitPortTrackingHtmlReport), portTrackingReportHtml({wwwRow()}, fixedContext()));
    EXPECT_EQ(read(kExitPortTrackingTextReport), portTrackingReportText({wwwRow()}));

    ASSERT_TRUE(writeFileAtomic(dir.file("plain"), std::string("x")));
    EXPECT_FALSE(writeExitReports(dir.file("plain"), {}, {}, fixedContext()))
        << "a file in the folder's place";
    // Only the last folder is made: a missing parent is a mistyped path, not a tree to create.
    EXPECT_FALSE(writeExitReports(dir.file("missing/reports"), {}, {}, fixedContext()));
    // A failed call must not leave the parent behind as a half-made tree.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// One process listening on TCP port 80, its image path holding markup.
class ListeningHost : public HostServices {
public:
    std::optional<std::vector<HostProcess>> processes() override {
        // The leading 7 is what ties this process to the endpoint below, whose last value is also
        // 7.
        return std::vector<HostProcess>{{7, 1, "C:\\Apps\\<i>srv.exe", 0, 1}};
    }
    std::optional<std::vector<HostEndpoint>> endpoints() override {
        return std::vector<HostEndpoint>{{true, 0, 80, 0, 0, true, 7}};
    }
    // An empty table, as opposed to std::nullopt, which stands for a table that could not be read.
    std::optional<std::vector<HostRoute>> routes() override { return std::vector<HostRoute>{}; }
    std::vector<uint32_t> resolveName(const std::string&) override { return {}; }
    bool terminateProcess(uint32_t) override { return false; }
    bool suspendProcess(uint32_t) override { return false; }
};

// No port rows are passed in this overload; they have to be gathered from the host while the
// reports are written.
TEST(ReportFiles, ExitReportsRefillThePortListFromTheHost) {
    test::TempDir dir;
    ListeningHost host;
    // Built from the host, so the host is declared first and is destroyed after it.
    HostPortOwners owners(host);
    ASSERT_TRUE(writeExitReports(dir.path(), {}, host, &owners, nullptr, fixedContext()));
    const auto read = [&](const char* name) {
        auto bytes = readWholeFile(dir.file(name));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
    };
    const std::string text = read(kExitPortTrackingTextReport);
    // The leading newline pins the name to the start of a line, so the row shows "<i>srv.exe"
    // without the folders in front of it. The text form keeps the markup as it is.
    EXPECT_NE(text.find("\n<i>srv.exe\tTCP\t0.0.0.0:80\t"), std::string::npos) << text;
    const std::string html = read(kExitPortTrackingHtmlReport);
    // The same name in the page must be escaped, and the next check makes sure that the raw form
    // is not there as well.
    EXPECT_NE(html.find("&lt;i&gt;srv.exe</font>"), std::string::npos);
    EXPECT_EQ(html.find("<i>srv"), std::string::npos);
    EXPECT_EQ(read(kExitFirewallLogReport), firewallLogReportHtml({}, fixedContext()));
}

// One packet is converted twice with just the direction flag changed. Inbound, the destination is
// the local end; outbound, the source is. The remote end is the other one in each case.
TEST(FirewallLogLineOfPacket, LocalEndFollowsTheDirection) {
    CHVPacket packet;
    packet.m_dateText = "03/05/2024";
    packet.m_timeText = "14:01:00";
    packet.m_srcText = "10.0.0.1:80 (www)";
    packet.m_dstText = "192.168.1.10:1050";
    packet.m_protocolText = "TCP (6)";
    packet.m_appPath = "C:\\a.exe";
    packet.m_inbound = 1;
    FirewallLogLine in = firewallLogLine(packet);
    EXPECT_TRUE(in.inbound);
    EXPECT_EQ(in.dateTime, "03/05/2024  14:01:00");
    EXPECT_EQ(in.local, "192.168.1.10:1050");
    EXPECT_EQ(in.remote, "10.0.0.1:80 (www)");
    EXPECT_EQ(in.protocol, "TCP (6)");
    EXPECT_EQ(in.application, "C:\\a.exe");
    packet.m_inbound = 0;
    FirewallLogLine out = firewallLogLine(packet);
    EXPECT_FALSE(out.inbound);
    EXPECT_EQ(out.local, "10.0.0.1:80 (www)");
    EXPECT_EQ(out.remote, "192.168.1.10:1050");
}

} // namespace
} // namespace hv
