#include "anomaly/MailMonitor.h"

#include "anomaly/MailArchive.h"
#include "platform/Environment.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>

namespace hv {

namespace {

constexpr int64_t kCurrentListSpan = 86'400;

} // namespace

CMailMonitor::CMailMonitor(ManagerSettings& settings, std::string folder, MailHooks hooks)
    : m_settings(settings), m_folder(std::move(folder)), m_hooks(std::move(hooks)),
      m_checkers([this] { return m_settings.m_emailDetection; }) {}

void CMailMonitor::Start() {
    LoadMailLists();
    m_checkers.Learn(m_base);
    UpdateMailTraining();
}

MailOutcome CMailMonitor::OnSmtpCommand(std::string_view line, uint64_t fileTime) {
    return OnSmtpCommandAt(line, smtpTimeFromFileTime(fileTime));
}

// Every line is logged with "EmailDetection" 2, during training too: the setting promises a log of
// every SMTP command.
MailOutcome CMailMonitor::OnSmtpCommandAt(std::string_view line, int64_t time) {
    if (m_settings.m_emailDetection == 0)
        return {};
    if (m_settings.m_emailDetection == 2 && m_hooks.logCommand)
        m_hooks.logCommand(line);
    if (m_training && recordInTraining(line, time))
        return {};
    return recordAfterTraining(line, time);
}

void CMailMonitor::appendRecord(CSMTPList& list, std::string_view line, int64_t time) {
    auto record = smtpRecordFromLine(line, time);
    if (!record)
        return;
    if (record->m_kind == kSmtpReset)
        list.cancelMessage(time);
    list.append(std::move(*record));
}

// True when the line was taken by training. The record that makes the base list cover more days than
// "SmtpTraining" ends training: it leaves the base list, which is then what the checkers learn, and the
// line is filed again as monitored traffic. No wait follows the save: the files are replaced whole.
bool CMailMonitor::recordInTraining(std::string_view line, int64_t time) {
    if (!smtpRecordFromLine(line, time))
        return true;
    appendRecord(m_base, line, time);
    UpdateMailTraining();
    SaveMailLists();
    if (m_training)
        return true;
    m_base.records().pop_back();
    SaveMailLists();
    m_checkers.Learn(m_base);
    return false;
}

MailOutcome CMailMonitor::recordAfterTraining(std::string_view line, int64_t time) {
    appendRecord(m_current, line, time);
    if (classifySmtpLine(line) != SmtpCommand::Data)
        return {};
    return checkAndBlock();
}

MailOutcome CMailMonitor::OnSmtpAttachment() {
    if (m_settings.m_emailDetection == 0)
        return {};
    CSMTPList& list = m_training ? static_cast<CSMTPList&>(m_base) : m_current;
    if (CSMTPRecord* message = list.newestOfKind(kSmtpMessage))
        message->m_attachment = 1;
    if (m_training) {
        SaveMailLists();
        return {};
    }
    return checkAndBlock();
}

bool CMailMonitor::CheckCurrentList(std::string& text) {
    m_current.pruneOlderThan(kCurrentListSpan);
    return m_checkers.Check(m_current, text);
}

MailOutcome CMailMonitor::checkAndBlock() {
    MailOutcome outcome;
    outcome.checked = true;
    outcome.normal = CheckCurrentList(outcome.text);
    if (outcome.normal)
        return outcome;
    const bool alertOpen = m_hooks.alertOpen && m_hooks.alertOpen();
    if (alertOpen || m_settings.m_blockMail != 0)
        return outcome;
    if (m_hooks.beep)
        m_hooks.beep();
    if (m_hooks.blockMail)
        m_hooks.blockMail();
    else
        m_settings.m_blockMail = 1;
    if (m_hooks.showAlert)
        m_hooks.showAlert(outcome.text);
    outcome.alerted = true;
    return outcome;
}

std::string CMailMonitor::filePath(const char* name) const {
    return m_folder.empty() || m_folder.back() == '/' ? m_folder + name : m_folder + "/" + name;
}

void CMailMonitor::LoadMailLists() {
    if (m_folder.empty())
        return;
    loadSmtpList(filePath(kMailBaseFile), m_base);
    loadSmtpList(filePath(kMailCurrentFile), m_current);
}

bool CMailMonitor::SaveMailLists() const {
    if (m_folder.empty())
        return true;
    std::string failure;
    const auto failed = [&failure](const std::string& path) {
        if (failure.empty())
            failure = path + ": " + std::strerror(errno);
        return false;
    };
    const auto save = [&](const char* name, const CSMTPList& list) {
        const std::string path = filePath(name);
        return saveSmtpList(path, list) || failed(path);
    };
    bool saved = ensureDirectory(m_folder, kOwnerOnlyFolderMode) || failed(m_folder);
    if (saved) {
        // Each file is written even when the other could not be.
        const bool base = save(kMailBaseFile, m_base);
        const bool current = save(kMailCurrentFile, m_current);
        saved = base && current;
    }
    if (m_hooks.listsSaved)
        m_hooks.listsSaved(failure);
    return saved;
}

// Training starts anew from the empty base, and the checkers forget the limits of the old one.
void CMailMonitor::ResetMailLists() {
    m_base.clear();
    m_current.clear();
    SaveMailLists();
    m_checkers.Learn(m_base);
    UpdateMailTraining();
}

void CMailMonitor::UpdateMailTraining() {
    m_training = int64_t(m_settings.m_smtpTraining) >= m_base.daysCovered();
}

void CMailMonitor::AcceptRecentMail() {
    if (m_base.empty())
        return;
    const int64_t baseEnd = m_base.records().back().m_time;
    for (const CSMTPRecord& record : m_current.records()) {
        if (record.m_time > baseEnd)
            m_base.append(record);
    }
    SaveMailLists();
    m_checkers.Learn(m_base);
}

} // namespace hv
