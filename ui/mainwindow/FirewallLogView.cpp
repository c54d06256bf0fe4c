#include "ui/mainwindow/FirewallLogView.h"

#include "ui/widgets/HVListCtrl.h"
#include "ui/widgets/ListIcons.h"

#include <QTimer>

namespace hv {
namespace {

// The list is drawn at most this often while traffic flows: its rows go in at once, but drawing a
// full list for each of hundreds of packets a second would hold up the loop.
constexpr int kPaintMs = 100;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

FirewallLogView::FirewallLogView(CFirewallLogList& log, QWidget* parent) : QObject(parent), m_log(log) {
    m_list = new CHVListCtrl(
        {{"Time/Date", 95}, {"Local IP", 100}, {"Remote IP", 100}, {"Protocol", 55}, {"Application", 70}},
        parent);
    m_paint = new QTimer(this);
    m_paint->setSingleShot(true);
    m_paint->setInterval(kPaintMs);
    connect(m_paint, &QTimer::timeout, this, [this] { m_list->setUpdatesEnabled(true); });
    for (size_t i = m_log.Size(); i-- > 0;)
        add(m_log.At(i));
    m_added = m_log.Added.Subscribe([this](const FirewallLogLine& line, bool) { add(line); });
    m_cleared = m_log.Cleared.Subscribe([this] { m_list->clear(); });
}

// A new row at the top; the rows the log dropped go from the bottom.
void FirewallLogView::add(const FirewallLogLine& line) {
    // Drawing is off while the list changes, and back on at the next paint tick.
    m_list->setUpdatesEnabled(false);
    if (!m_paint->isActive())
        m_paint->start();
    while (m_list->topLevelItemCount() >= int(m_log.Size()) && m_list->topLevelItemCount() > 0)
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
    m_list->insertRow(
        0, {qs(line.dateTime), qs(line.local), qs(line.remote), qs(line.protocol), qs(line.application)},
        listIcon(line.inbound ? ListImage::Inbound : ListImage::Outbound));
}

} // namespace hv
