/*
 * Sets up a flat QTreeWidget as a table and keeps its columns filling the viewport. The
 * constructor turns the requested widths into weights in m_widths, and fitColumns() shares the
 * room by them, at first and after each resize. Mouse and keyboard input leave as menuRequested
 * and rowActivated, with rows counted as top-level items.
 */
#include "ui/widgets/HVListCtrl.h"

#include "ui/widgets/Look.h"
#include "ui/widgets/PlainText.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

namespace hv {

CHVListCtrl::CHVListCtrl(const std::vector<ListColumn>& columns, QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    setIconSize(QSize(16, 16));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The columns always share the list's width (fitColumns), so nothing scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(listStyleSheet());

    QStringList titles;
    for (const ListColumn& c : columns)
        titles << QString::fromUtf8(c.title);
    setColumnCount(int(columns.size()));
    setHeaderLabels(titles);
    // fitColumns() hands out the whole width itself; a stretching last section would interfere.
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Lets a column shrink to its share in a narrow list instead of stopping at the style's
    // minimum.
    header()->setMinimumSectionSize(0);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const QFontMetrics titles_(header()->font());
    for (int i = 0; i < int(columns.size()); ++i) {
        const int width = columns[size_t(i)].width;
        // A set width of 40 under a title 60 pixels wide becomes 76. Zero stays zero, so a hidden
        // column takes no share.
        m_widths.push_back(width == 0 ? 0 : std::max(width, titles_.horizontalAdvance(titles[i]) + 16));
        setColumnHidden(i, width == 0);
    }
    fitColumns();

    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Q_EMIT menuRequested(viewport()->mapToGlobal(pos)); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { Q_EMIT rowActivated(indexOfTopLevelItem(item)); });
}

void CHVListCtrl::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fitColumns();
}

// Enter does what a double-click does, for the selected row. Qt's own "activated" is not used: on some
// desktops it follows a single click.
void CHVListCtrl::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter without a selection falls through to the base class, so no row -1 is reported.
    if (enter && selectedRow() >= 0) {
        event->accept();
        Q_EMIT rowActivated(selectedRow());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CHVListCtrl::fitColumns() {
    int total = 0;
    for (int w : m_widths)
        total += w;
    // With no visible column there is nothing to share, and the division below would be by zero.
    if (total == 0)
        return;
    // The viewport leaves out the frame and a vertical scroll bar.
    const int room = viewport()->width();
    int given = 0;
    int last = -1;
    for (int i = 0; i < int(m_widths.size()); ++i) {
        if (m_widths[size_t(i)] == 0)
            continue;
        // Weights 100, 50 and 50 in 301 pixels get 150, 75 and 75; the pixel left over makes the
        // last one 76.
        const int width = m_widths[size_t(i)] * room / total;
        setColumnWidth(i, width);
        given += width;
        last = i;
    }
    // What the shares left over by rounding goes to the last column, so no gap shows.
    if (last >= 0)
        setColumnWidth(last, columnWidth(last) + room - given);
}

void CHVListCtrl::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
    // Setting a style sheet replaces the earlier one, so the common list style is put in front
    // again.
    setStyleSheet(listStyleSheet() + QString("QTreeView { background: %1; }").arg(colour.name()));
}

// The tree owns the item returned. An index that is negative or past the end appends.
QTreeWidgetItem* CHVListCtrl::insertRow(int index, const QStringList& texts, const QIcon& icon) {
    auto* item = new QTreeWidgetItem(texts);
    // A text cut short by its column shows in full under the pointer, as the text it is.
    for (int i = 0; i < texts.size(); ++i)
        item->setToolTip(i, plainToolTip(texts[i]));
    if (!icon.isNull())
        item->setIcon(0, icon);
    if (index < 0 || index >= topLevelItemCount())
        addTopLevelItem(item);
    else
        insertTopLevelItem(index, item);
    return item;
}

// Works for hidden columns too, which is how a row's key is read.
QString CHVListCtrl::selectedText(int column) const {
    const auto items = selectedItems();
    return items.isEmpty() ? QString() : items.first()->text(column);
}

int CHVListCtrl::selectedRow() const {
    const auto items = selectedItems();
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

// A row out of range gives no item and leaves the selection as it is. In single selection mode,
// making the item current also selects it.
void CHVListCtrl::selectRow(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item)
        return;
    setCurrentItem(item);
    scrollToItem(item);
}

} // namespace hv
