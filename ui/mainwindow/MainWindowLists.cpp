/*
 * Creates the list controls with their columns and ties each to the data it shows. For the model
 * lists, a Drawing turns a row into cells, an icon and, where there is one, a key; ModelListView
 * applies it to each row whenever the model reports a change. The cells go by position, so a
 * column added or moved here has to be matched in the Drawing.
 */
#include "ui/mainwindow/MainWindowLists.h"

#include "ui/widgets/ListIcons.h"
#include "ui/widgets/Look.h"

namespace hv {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The list is made on the heap and handed to `parent`, so the caller gets a reference and doesn't
// delete it.
CHVListCtrl& siteList(QWidget* parent, const QColor& background) {
    auto* list = new CHVListCtrl({{"URL/IP Address", 89}, {"Net Mask", 90}}, parent);
    list->setBackground(background);
    list->setFrameFlag(true);
    return *list;
}

// The applications list names its programs' files "Executable Name", the process list "Image Name".
CHVListCtrl& applicationList(QWidget* parent, const char* fileNameTitle) {
    // Full Path is given 0 where the others have a width, yet its cell is still filled. Mode is
    // column 5, counted from 0, and applicationDrawing sets its picture by that number.
    return *new CHVListCtrl({{"Application", 120},
                             {fileNameTitle, 100},
                             {"Version", 70},
                             {"# of rules", 55},
                             {"Full Path", 0},
                             {"Mode", 55}},
                            parent);
}

CHVListCtrl& portList(QWidget* parent) {
    return *new CHVListCtrl({{"Application", 75},
                             {"PID", 40},
                             {"Protocol", 55},
                             {"Local IP", 100},
                             {"Remote IP", 130},
                             {"Full Path", 0}},
                            parent);
}

ModelListView<SiteRow>::Drawing siteDrawing() {
    // The line break in the key keeps the two parts apart: without it, site "ab" with mask "c" and
    // site "a" with mask "bc" would both give "abc".
    return {.cells =
                [](const SiteRow& row) {
                    return QStringList{qs(row.site), qs(row.mask)};
                },
            .icon = [](const SiteRow&) { return listIcon(ListImage::Site); },
            .key = [](const SiteRow& row) { return row.site + '\n' + row.mask; }};
}

// The application and process lists keep the selected program selected (and in view) as they change.
ModelListView<ApplicationRow>::Drawing applicationDrawing() {
    // The path is the key, so a row whose mode or rule count changed, or which moved, is still
    // found again after a redraw.
    return {.cells =
                [](const ApplicationRow& row) {
                    return QStringList{qs(row.description), qs(row.fileName),
                                       qs(row.version),     QString::number(row.ruleCount),
                                       qs(row.path),        qs(row.mode.text)};
                },
            .icon = [](const ApplicationRow&) { return listIcon(ListImage::Program); },
            .decorate = [](QTreeWidgetItem& item,
                           const ApplicationRow& row) { item.setIcon(5, modeIcon(row.mode.image)); },
            .key = [](const ApplicationRow& row) { return row.path; }};
}

// The port list keeps the selected place: its rows come and go with the machine's connections.
ModelListView<PortRow>::Drawing portDrawing() {
    // With no key, draw() goes by row number: if row 4 was selected and 3 rows remain, nothing is
    // selected.
    return {.cells =
                [](const PortRow& row) {
                    return QStringList{qs(row.name),  qs(row.pid),    qs(row.protocol),
                                       qs(row.local), qs(row.remote), qs(row.path)};
                },
            .icon = [](const PortRow&) { return listIcon(ListImage::Program); }};
}

} // namespace

// The views hold references to the models, which must outlive this object. Constructing a model
// view subscribes it to changes but draws nothing.
MainWindowLists::MainWindowLists(WindowModels& models, CFirewallLogList& liveLog, QWidget* parent)
    : m_models(models), m_trusted(models.trustedSites, siteList(parent, trustedListColour()), siteDrawing()),
      m_blocked(models.blockedSites, siteList(parent, blockedListColour()), siteDrawing()),
      m_applications(models.applications, applicationList(parent, "Executable Name"), applicationDrawing()),
      m_processes(models.processes, applicationList(parent, "Image Name"), applicationDrawing()),
      m_ports(models.ports, portList(parent), portDrawing()),
      m_log(std::make_unique<FirewallLogView>(liveLog, parent)) {}

MainWindowLists::~MainWindowLists() = default;

// Needed once at start, because a model filled before the views subscribed has no change left to
// report to them.
void MainWindowLists::drawAll() {
    m_ports.draw();
    m_applications.draw();
    m_processes.draw();
    m_trusted.draw();
    m_blocked.draw();
}

} // namespace hv
