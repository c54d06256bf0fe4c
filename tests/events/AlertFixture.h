#pragma once

// A machine for the alert model: the policy's world (registry in memory, permission table,
// quarantine, a driver that records verdicts, a real rule manager over a driver that records what is
// pushed), and views that record everything the model shows and keep the full windows they are
// handed.

#include "PolicyFixture.h"
#include "anomaly/MailMonitor.h"
#include "driver/DeviceControl.h"
#include "events/AlertCenter.h"
#include "events/AlertViews.h"
#include "rules/Manager.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hv::test {

class RecordingViews : public AlertViews {
public:
    std::optional<AlertRect> workArea() const override { return area; }
    AlertPoint windowSize(AlertKind, uint32_t) const override { return size; }
    bool showAlert(const AlertWindowContent& content) override {
        if (failCreate)
            return false;
        shown.push_back(content);
        open[content.kind] = true;
        return true;
    }
    void setCaption(AlertKind kind, AlertButton, const std::string& caption) override {
        captions[kind].push_back(caption);
    }
    void destroyAlert(AlertKind kind) override {
        open[kind] = false;
        destroyed.push_back(kind);
    }
    bool pointerOver(AlertKind) const override { return pointer; }
    void showAccessWindow(std::unique_ptr<AccessDetails> details, uint32_t templateId) override {
        access.push_back(std::move(details));
        accessTemplates.push_back(templateId);
    }
    void showProcessDetails(std::unique_ptr<ProcessDetails> details) override {
        processDetails.push_back(std::move(details));
    }
    void showPerfDetails(const PerfAlertFields& fields) override { perfDetails.push_back(fields); }
    void showMailDetails(const std::string& text) override { mailDetails.push_back(text); }
    bool askChangedApplication(const CHVApp& app, uint32_t) override {
        changedAsked.push_back(app.m_path);
        return acceptChange;
    }
    void beep() override { ++beeps; }
    void showFirewallLog() override { ++firewallLogs; }

    const AlertWindowContent& last() const { return shown.back(); }
    bool isOpen(AlertKind kind) const {
        const auto found = open.find(kind);
        return found != open.end() && found->second;
    }

    std::optional<AlertRect> area = AlertRect{0, 0, 1000, 600};
    AlertPoint size{200, 120};
    bool failCreate = false;
    bool pointer = false;
    bool acceptChange = false;
    std::vector<AlertWindowContent> shown;
    std::map<AlertKind, bool> open;
    std::map<AlertKind, std::vector<std::string>> captions;
    std::vector<AlertKind> destroyed;
    std::vector<std::unique_ptr<AccessDetails>> access;
    std::vector<uint32_t> accessTemplates;
    std::vector<std::unique_ptr<ProcessDetails>> processDetails;
    std::vector<PerfAlertFields> perfDetails;
    std::vector<std::string> mailDetails;
    std::vector<std::string> changedAsked;
    int beeps = 0, firewallLogs = 0;
};

class AlertWorld : public PolicyWorld {
public:
    AlertWorld() {
        m_center = makeCenter(m_views);
        // What the main window's lists hear of the answers: the rule base, the switches and the
        // permission list telling their views that they changed.
        m_rulesHeard = m_manager.RulesChanged.Subscribe([this] { ++m_rulesChanges; });
        m_switchesHeard = m_manager.SwitchesChanged.Subscribe([this] { ++m_switchChanges; });
        if (m_table)
            m_permissionsHeard = m_table->Changed.Subscribe([this] { ++m_permissionChanges; });
    }

    std::unique_ptr<AlertCenter> makeCenter(AlertViews& views) {
        auto center = std::make_unique<AlertCenter>(*m_context, *m_policy, views);
        m_policy->SetAlertSink(center.get());
        return center;
    }

    // An outbound TCP packet of an application (kind 1), or of its parent for kinds 11 and 17.
    static CHVPacket packet(const std::string& app, uint32_t pid, uint8_t kind = 1, bool inbound = false) {
        CHVPacket p;
        p.m_kind = kind;
        p.m_initiating = 1;
        p.m_inbound = inbound ? 1 : 0;
        p.m_appPath = app;
        p.m_protocol = 6;
        p.m_protocolText = "TCP (6)";
        p.m_srcPort = 40000;
        p.m_dstPort = 80;
        p.m_knownPorts = kKnownDestinationPort;
        p.m_srcAddr = networkByteOrder(0xC0A80102);
        p.m_dstAddr = networkByteOrder(0x08080808);
        p.m_srcText = "192.168.1.2:40000";
        p.m_dstText = "8.8.8.8:80";
        p.m_dateText = "12/15/2026";
        p.m_timeText = "05:00:00";
        p.m_pid = pid;
        return p;
    }
    static CHVPacket parentPacket(const std::string& app, const std::string& parent, uint32_t parentPid,
                                  uint8_t kind = kParentProcessKind) {
        CHVPacket p = packet(app, 900, kind);
        p.m_parentPath = parent;
        p.m_parentPid = parentPid;
        return p;
    }

    // A network alert item as RaiseNetworkAlert makes it, with a publisher text of the test's choice.
    static QueueItem networkItem(const CHVPacket& p, const std::string& publisher, bool repeat = false) {
        QueueItem item;
        item.packet = p;
        item.network = 1;
        item.repeat = repeat ? 1 : 0;
        if (!repeat)
            item.accessDetails = std::make_unique<AccessDetails>(p);
        item.displayName = displayName(networkKey(p)) + " (PID " + std::to_string(p.m_pid) + ")";
        item.publisherText = publisher;
        item.templateId = repeat ? kLayoutApplicationRepeat : kLayoutApplicationAlert;
        return item;
    }

    // A process alert item of the decision policy, carrying a held operation.
    std::unique_ptr<ProcessAlertItem> processItem(const ProcessActivity& activity,
                                                  const std::string& publisher,
                                                  uint32_t layout = kLayoutApplicationAlert) {
        auto item = std::make_unique<ProcessAlertItem>();
        item->title =
            displayName(m_policy->SubjectPath(activity)) + " (PID " + std::to_string(activity.pid()) + ")";
        item->layout = layout;
        item->publisherText = publisher;
        item->publisherState = PublisherStateOf(publisher);
        item->details = details(activity);
        return item;
    }

    CHVApp* app(const std::string& path) { return m_manager.Apps().FindApp(path); }
    // The application's rules that stand for answers (allow or deny), as (allow, persistent) pairs.
    std::vector<std::pair<bool, bool>> answers(const std::string& path) {
        std::vector<std::pair<bool, bool>> result;
        if (CHVApp* found = app(path))
            for (const auto& rule : found->m_rules)
                result.emplace_back(rule->IsAllow(), rule->m_persistent != 0);
        return result;
    }
    std::optional<uint32_t> parentDecision(const std::string& path) {
        const auto found = m_manager.Parents().find(parentKey(path));
        if (found == m_manager.Parents().end())
            return std::nullopt;
        return found->second;
    }
    // Counts the verdicts the driver received with the given answer token.
    size_t verdicts(uint32_t token) const {
        return size_t(std::count_if(m_device.verdicts.begin(), m_device.verdicts.end(),
                                    [&](const Verdict& v) { return v.answer == token; }));
    }

    void tick(AlertKind kind, int times) {
        for (int i = 0; i < times; ++i)
            m_center->Tick(kind);
    }

    RecordingViews m_views;
    std::unique_ptr<AlertCenter> m_center;
    int m_rulesChanges = 0, m_switchChanges = 0, m_permissionChanges = 0;
    Subscription m_rulesHeard, m_switchesHeard, m_permissionsHeard;
};

class AlertMachine : public ::testing::Test, public AlertWorld {};

} // namespace hv::test
