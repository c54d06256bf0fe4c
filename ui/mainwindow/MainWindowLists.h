#pragma once

// The lists of the main window's pages, each a view over its model in the core: the trusted and
// blocked sites, the applications, the process list, the ports (WindowModels) and the firewall log
// (the live log). The views only draw; a command takes the selected row's key from here, which reads
// it from the model.

#include "app/WindowModels.h"
#include "logging/FirewallLogList.h"
#include "ui/mainwindow/FirewallLogView.h"
#include "ui/mainwindow/ModelListView.h"

#include <memory>

class QWidget;

namespace hv {

class MainWindowLists {
public:
    MainWindowLists(WindowModels& models, CFirewallLogList& liveLog, QWidget* parent);
    ~MainWindowLists();

    CHVListCtrl& applications() { return m_applications.list(); }
    CHVListCtrl& processes() { return m_processes.list(); }
    CHVListCtrl& ports() { return m_ports.list(); }
    CHVListCtrl& trusted() { return m_trusted.list(); }
    CHVListCtrl& blocked() { return m_blocked.list(); }
    CHVListCtrl& firewallLog() { return m_log->list(); }

    // The model's rows that the selections show; null without a selection.
    const ApplicationRow* selectedApplication() { return m_applications.selected(); }
    const ApplicationRow* selectedProcess() { return m_processes.selected(); }
    const PortRow* selectedPort() { return m_ports.selected(); }
    const SiteRow* selectedSite(int zone) {
        return zone == kZoneTrusted ? m_trusted.selected() : m_blocked.selected();
    }

    // Every list drawn from its model, as at start.
    void drawAll();
    // The port list read again from the machine.
    void refreshPorts() { m_models.ports.Invalidate(); }

private:
    WindowModels& m_models;
    ModelListView<SiteRow> m_trusted;
    ModelListView<SiteRow> m_blocked;
    ModelListView<ApplicationRow> m_applications;
    ModelListView<ApplicationRow> m_processes;
    ModelListView<PortRow> m_ports;
    std::unique_ptr<FirewallLogView> m_log;
};

} // namespace hv
