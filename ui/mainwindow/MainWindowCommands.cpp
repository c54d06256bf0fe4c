/*
 * Turns the ids of the list menus and the reports into actions through a table built once in the
 * constructor. run looks an id up and calls its action, which reads the selected row from the
 * lists, asks through modal and the dialogs where needed, and passes the result to WindowCommands.
 * Application commands work on the manager's rules, while process commands depend on the
 * permission table, which may be absent. Reports are either written by the core or, for the
 * advanced one, by a separate viewer process whose output is opened afterwards.
 */
#include "ui/mainwindow/MainWindowCommands.h"

#include "app/HV4App.h"
#include "driver/PermissionBlockLayout.h"
#include "platform/Diagnostics.h"
#include "platform/DriveMap.h"
#include "platform/InstallLayout.h"
#include "platform/StringTable.h"
#include "ui/core/HelpPages.h"
#include "ui/dialogs/WindowDialogs.h"
#include "ui/mainwindow/MainWindowLists.h"

#include <QFileInfo>
#include <QProcess>

namespace hv {
namespace {

QString text(uint32_t id) {
    return QString::fromStdString(loadString(id));
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The report viewer beside the program.
std::string reportViewerPath() {
    return companionProgram("halvane-report");
}

// An id other than allow or deny ends up as the filter mode, so a new menu command needs its own
// case here.
int32_t applicationMode(int id) {
    return id == cmd::AppAllow ? ModeAllow : id == cmd::AppDeny ? ModeDeny : ModeFilter;
}

// The same choice for processes, with asking the user as the fallback.
uint8_t processMode(int id) {
    return id == cmd::ProcAllow ? kPermAllowed : id == cmd::ProcDeny ? kPermDenied : kPermAsk;
}

} // namespace

// The actions capture this, so a copied or moved object would hold actions that still point at the
// old one. The core and the firewall log are fetched here and captured by reference: both must
// exist before construction and stay alive as long as the table is used. The other actions fetch
// what they need when they run.
MainWindowCommands::MainWindowCommands(Context context) : m_context(std::move(context)) {
    WindowCommands& core = *m_context.app.windowCommands();
    CFirewallLogList& log = m_context.app.events()->FirewallLog();
    m_commands = {
        {cmd::AppAllow, [this] { setApplicationMode(cmd::AppAllow); }},
        {cmd::AppFilter, [this] { setApplicationMode(cmd::AppFilter); }},
        {cmd::AppDeny, [this] { setApplicationMode(cmd::AppDeny); }},
        {cmd::CustomizeApp, [this] { customizeApplication(); }},
        {cmd::RemoveApp, [this] { removeApplication(); }},
        {cmd::AddApp, [this] { addApplication(); }},
        {cmd::RestoreApp, [this, &core] { core.RestoreApplicationDefaults(selectedApplication()); }},
        {cmd::AdvancedApp, [this] { m_context.modal([this] { m_context.dialogs().advancedSettings(); }); }},
        {cmd::ProcAllow, [this] { setProcessMode(cmd::ProcAllow); }},
        {cmd::ProcFilter, [this] { setProcessMode(cmd::ProcFilter); }},
        {cmd::ProcDeny, [this] { setProcessMode(cmd::ProcDeny); }},
        {cmd::CustomizeProc, [this] { customizeProcess(); }},
        {cmd::RemoveProc, [this] { removeProcess(); }},
        {cmd::AddProc, [this] { addProcess(); }},
        {cmd::RestoreProc,
         [this, &core] {
             // Without a permission table there are no process entries to restore, so the command
             // does nothing.
             if (m_context.app.permissions())
                 core.RestoreProcessDefaults(selectedProcess());
         }},
        {cmd::PortReportHtml, [this] { quickReport(cmd::PortReportHtml); }},
        {cmd::LogReportHtml, [this] { quickReport(cmd::LogReportHtml); }},
        {cmd::SaveLogReport, [this] { saveReport(cmd::SaveLogReport); }},
        {cmd::SavePortReport, [this] { saveReport(cmd::SavePortReport); }},
        {cmd::AdvancedReports, [this] { advancedReports(); }},
        {cmd::ClearLog, [&log] { log.Clear(); }},
        {cmd::ViewProperties, [this] { viewProperties(); }},
        {cmd::RefreshPorts, [this] { m_context.lists.refreshPorts(); }},
    };
}

// True means that the id was known, not that something changed: an action may still stop at a
// missing selection or a cancelled dialog. The lookup uses find because operator[] would insert an
// empty function for an unknown id, and calling that throws.
bool MainWindowCommands::run(int id) {
    auto it = m_commands.find(id);
    if (it == m_commands.end())
        return false;
    it->second();
    return true;
}

bool MainWindowCommands::databaseConnected() const {
    return m_context.app.log().isConnected();
}

// Returns an empty string when no row is selected, and callers test for that instead of a null
// row.
std::string MainWindowCommands::selectedApplication() const {
    const ApplicationRow* row = m_context.lists.selectedApplication();
    return row ? row->path : std::string();
}

std::string MainWindowCommands::selectedProcess() const {
    const ApplicationRow* row = m_context.lists.selectedProcess();
    return row ? row->path : std::string();
}

void MainWindowCommands::setApplicationMode(int id) {
    const std::string path = selectedApplication();
    if (!path.empty())
        m_context.app.windowCommands()->SetApplicationMode(path, applicationMode(id));
}

// "Customize rules...": the editor works on a copy, which the core takes once it is confirmed.
void MainWindowCommands::customizeApplication() {
    const std::string path = selectedApplication();
    // The application may have gone from the rules although its row is still selected; FindApp
    // then gives null and no editor opens.
    const CHVApp* app = path.empty() ? nullptr : m_context.app.manager()->Apps().FindApp(path);
    if (!app)
        return;
    CHVApp copy = *app;
    bool confirmed = false;
    m_context.modal([&] { confirmed = m_context.dialogs().editRules(copy); });
    // The path identifies the entry again after the dialog, so the pointer found earlier is not
    // used once the user has had time to change things.
    if (confirmed)
        m_context.app.windowCommands()->EditApplicationRules(path, copy);
}

void MainWindowCommands::removeApplication() {
    const ApplicationRow* row = m_context.lists.selectedApplication();
    if (!row || row->path.empty())
        return;
    // The path and the description are taken from the row before the question is shown, since the
    // row may no longer exist when the dialog closes.
    const std::string path = row->path;
    const QString question = text(1203).replace("%1", qs(row->description));
    bool yes = false;
    m_context.modal([&] { yes = m_context.dialogs().ask(question); });
    if (!yes)
        return;
    // The core decides whether an entry may go, so a refusal for a predefined one is reported
    // after the user has already said yes.
    if (m_context.app.windowCommands()->RemoveApplication(path) == ListChange::PredefinedRefused)
        m_context.dialogs().message(text(kMsgPredefinedSettings), WindowDialogs::Icon::Exclamation);
}

void MainWindowCommands::addApplication() {
    const std::string windowsPath = chooseApplication();
    if (windowsPath.empty())
        return;
    if (m_context.app.windowCommands()->AddApplication(windowsPath) == ListChange::AlreadyPresent)
        m_context.dialogs().message(text(kMsgAlreadyPresent), WindowDialogs::Icon::Exclamation);
}

// Needs both the permission table and a selected row; with either missing the command has no
// effect.
void MainWindowCommands::setProcessMode(int id) {
    const std::string path = selectedProcess();
    if (m_context.app.permissions() && !path.empty())
        m_context.app.windowCommands()->SetProcessMode(path, processMode(id));
}

// "Customize rules...", a double-click or Enter on a row: the permission editor works on a copy of the
// row's entry, which the core takes once it is confirmed; the list follows the permission table.
void MainWindowCommands::customizeProcess() {
    const ApplicationRow* row = m_context.lists.selectedProcess();
    if (!row || row->path.empty())
        return;
    WindowCommands& core = *m_context.app.windowCommands();
    const std::optional<PermissionEditorInput> input = core.ProcessPermissionsToEdit(*row);
    if (!input)
        return;
    // The original values stay untouched in input, so that the core receives the state before and
    // after the edit. The image path also comes from input, which leaves the row unused after the
    // dialog.
    PermissionValues edited = input->values;
    bool confirmed = false;
    m_context.modal(
        [&] { confirmed = m_context.dialogs().editPermissions(edited, input->appText, input->imagePath); });
    if (confirmed)
        core.EditProcessPermissions(input->imagePath, input->values, edited);
}

void MainWindowCommands::removeProcess() {
    const ApplicationRow* row = m_context.lists.selectedProcess();
    if (!m_context.app.permissions() || !row || row->path.empty())
        return;
    const std::string path = row->path;
    const QString question = text(1203).replace("%1", qs(row->description));
    bool yes = false;
    m_context.modal([&] { yes = m_context.dialogs().ask(question); });
    if (yes)
        m_context.app.windowCommands()->RemoveProcessEntry(path);
}

void MainWindowCommands::addProcess() {
    // Tested before the file dialog, so the user is not asked to choose a program that could not
    // be added.
    if (!m_context.app.permissions())
        return;
    const std::string windowsPath = chooseApplication();
    if (windowsPath.empty())
        return;
    if (m_context.app.windowCommands()->AddProcessEntry(windowsPath) == ListChange::AlreadyPresent)
        m_context.dialogs().message(text(kMsgAlreadyPresent), WindowDialogs::Icon::Exclamation);
}

// The program the open-file dialog chose, named as the rules name it; empty when none was chosen.
std::string MainWindowCommands::chooseApplication() {
    QString chosen;
    m_context.modal([&] { chosen = m_context.dialogs().openApplication(); });
    if (chosen.isEmpty())
        return {};
    // The dialog gives a host path while the rules use Windows paths. A path with no Windows
    // equivalent is kept as it was chosen.
    return hostToWindowsPath(chosen.toStdString()).value_or(chosen.toStdString());
}

void MainWindowCommands::quickReport(int id) {
    WindowCommands& commands = *m_context.app.windowCommands();
    // Handed to the core, which calls it with the path of the report to open. It captures this by
    // value, not the local variables of quickReport.
    auto open = [this](const std::string& path) { m_context.dialogs().openDocument(qs(path)); };
    if (id == cmd::PortReportHtml) {
        commands.QuickPortTrackingReport(open);
        m_context.lists.refreshPorts();
    } else {
        commands.QuickFirewallLogReport(m_context.app.events()->FirewallLog().Lines(), open);
    }
}

void MainWindowCommands::saveReport(int id) {
    WindowCommands& commands = *m_context.app.windowCommands();
    const bool log = id == cmd::SaveLogReport;
    // Taken before the dialog opens, so the proposed name describes the moment the command was
    // given rather than the moment of saving.
    const ReportContext context = currentReportContext();
    const std::string proposed =
        proposedReportName(log ? kFirewallLogReportPrefix : kPortTrackingReportPrefix, context) + ".txt";
    QString path;
    m_context.modal([&] { path = m_context.dialogs().saveReport(qs(proposed)); });
    // An empty path means a cancelled or unopened dialog; it ends quietly, whereas a failed write
    // below is reported.
    if (path.isEmpty())
        return;
    const bool saved = log ? commands.SaveFirewallLogReport(path.toStdString(),
                                                            m_context.app.events()->FirewallLog().Lines())
                           : commands.SavePortTrackingReport(path.toStdString());
    if (!saved)
        m_context.dialogs().message("The report could not be written to " + path + ".",
                                    WindowDialogs::Icon::Exclamation);
}

void MainWindowCommands::help(MainPage page) {
    m_context.dialogs().openDocument(qs(helpFilePath(int(page))));
}

// The report viewer prints its report: started directly, with no arguments and no shell, its output
// goes into a file of the data folder that opens in the desktop's viewer once it is complete.
void MainWindowCommands::advancedReports() {
    const std::string viewer = reportViewerPath();
    // Returns without a message when the log database is not connected or the viewer is missing or
    // not executable.
    if (!databaseConnected() || !QFileInfo(qs(viewer)).isExecutable())
        return;
    // The name is fixed, and QProcess truncates its output file by default, so a new run replaces
    // the previous report.
    const QString report = qs(dataFolder()) + "/HV_AdvancedReport.txt";
    auto* process = new QProcess(m_context.owner);
    process->setStandardOutputFile(report);
    // The owner is the context object, so the handler is dropped if the owner is destroyed first.
    // The report opens after a normal exit with code 0; a crash or an exit code of 1 leaves the
    // file unopened.
    QObject::connect(process, &QProcess::finished, m_context.owner,
                     [this, process, report](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             m_context.dialogs().openDocument(report);
                     });
    // A process that fails to start never emits finished, so it has to be released here. Other
    // errors are left to the handler above. Both connections come before start so that an early
    // failure is not missed.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start(qs(viewer), {});
}

// The folder that holds the selected row's program, opened in the desktop's file manager.
void MainWindowCommands::viewProperties() {
    const PortRow* row = m_context.lists.selectedPort();
    if (!row || row->path.empty())
        return;
    // Port rows may hold Windows paths, which the desktop cannot open, so the path is converted
    // first and used as it stands when there is no conversion.
    const std::string host = windowsToHostPath(row->path).value_or(row->path);
    const QFileInfo file(qs(host));
    // For an existing program at /opt/app/tool this opens /opt/app. If the file is gone, the
    // folder part of the path is used as written.
    m_context.dialogs().openDocument(file.exists() ? file.absolutePath() : file.path());
}

} // namespace hv
