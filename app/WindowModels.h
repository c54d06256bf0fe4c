#pragma once

// The lists of the main window as the core holds them: the applications, the process list, the ports
// and the two site lists. Each is one model that a list view only draws; a view keeps no key of its
// own but asks the model for the row it shows. The models follow the core: a change of the rule base
// or the sites (CHVManager::RulesChanged) or of the permission list (CPermissionTable::Changed) makes
// the affected models stale and tells their views, which read the rows again. The port list changes
// with the machine, not with the core: its view asks for it again when it wants fresh rows.
//
// The rows are read from the core only when a view asks for them, so a run without windows, whose
// models nobody reads, pays nothing for them.
//
// Everything runs on the user-interface thread.

#include "app/WindowCommands.h"
#include "platform/Notifier.h"

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace hv {

template <class Row> class ListModel {
public:
    using Source = std::function<std::vector<Row>()>;
    explicit ListModel(Source source) : m_source(std::move(source)) {}

    // The rows as the core holds them now.
    const std::vector<Row>& Rows() {
        if (m_stale) {
            m_rows = m_source();
            m_stale = false;
        }
        return m_rows;
    }
    // The row at `index` of Rows(), or null past its end.
    const Row* At(size_t index) {
        const std::vector<Row>& rows = Rows();
        return index < rows.size() ? &rows[index] : nullptr;
    }
    // The core changed what the rows show: they are read again when next asked for, and the views
    // are told now.
    void Invalidate() {
        m_stale = true;
        Changed.Notify();
    }

    Notifier<> Changed;

private:
    Source m_source;
    std::vector<Row> m_rows;
    bool m_stale = true;
};

class WindowModels {
public:
    // `permissions` may be null (no permission block): the process list is then empty.
    WindowModels(WindowCommands& commands, CHVManager& manager, CPermissionTable* permissions);
    WindowModels(const WindowModels&) = delete;
    WindowModels& operator=(const WindowModels&) = delete;

    ListModel<ApplicationRow> applications;
    ListModel<ApplicationRow> processes;
    ListModel<PortRow> ports;
    ListModel<SiteRow> trustedSites;
    ListModel<SiteRow> blockedSites;

private:
    Subscription m_rules;
    Subscription m_permissions;
};

} // namespace hv
