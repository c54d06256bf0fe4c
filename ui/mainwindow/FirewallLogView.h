#pragma once

// The Firewall Log page's list: it draws the live firewall log (CFirewallLogList) and nothing else.
// A line the log gains goes in at the top at once, and the list drops its oldest rows as the log
// does; "Clear Report" clears the log, and the list follows it.

#include "logging/FirewallLogList.h"
#include "platform/Notifier.h"

#include <QObject>

class QTimer;

namespace hv {

class CHVListCtrl;

class FirewallLogView : public QObject {
public:
    FirewallLogView(CFirewallLogList& log, QWidget* parent);

    CHVListCtrl& list() { return *m_list; }

private:
    void add(const FirewallLogLine& line);

    CFirewallLogList& m_log;
    CHVListCtrl* m_list = nullptr;
    QTimer* m_paint = nullptr;
    Subscription m_added;
    Subscription m_cleared;
};

} // namespace hv
