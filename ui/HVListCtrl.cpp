/*
 * Sets up a flat, read-only tree widget that serves as a list with single-row selection. Column
 * titles and widths come from the caller's table, and Qt's context-menu and double-click signals
 * are passed on as a screen position and a row number. The other methods insert rows and translate
 * between the selected item and its row index.
 */
#include "ui/HVListCtrl.h"

#include "ui/Look.h"

#include <QContextMenuEvent>
#include <QHeaderView>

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
    setStyleSheet(listStyleSheet());

    QStringList titles;
    for (const ListColumn& c : columns)
        titles << QString::fromUtf8(c.title);
    setColumnCount(int(columns.size()));
    setHeaderLabels(titles);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Without this the style's minimum section size could widen a narrow column.
    header()->setMinimumSectionSize(0);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < int(columns.size()); ++i) {
        setColumnWidth(i, columns[size_t(i)].width);
        // A column of width 0 is hidden but keeps its index, so selectedText can still read what
        // it holds.
        setColumnHidden(i, columns[size_t(i)].width == 0);
    }

    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { emit menuRequested(viewport()->mapToGlobal(pos)); });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { emit rowActivated(indexOfTopLevelItem(item)); });
}

// The colour also goes in as a style rule because a style sheet overrides the palette. Starting
// again from listStyleSheet() replaces the previous colour rule instead of stacking another on it.
void CHVListCtrl::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
    setStyleSheet(listStyleSheet() + QString("QTreeView { background: %1; }").arg(colour.name()));
}

QTreeWidgetItem* CHVListCtrl::insertRow(int index, const QStringList& texts, const QIcon& icon) {
    auto* item = new QTreeWidgetItem(texts);
    if (!icon.isNull())
        item->setIcon(0, icon);
    // With three rows, -1 and 3 both append, while 1 inserts before the second row. The tree owns
    // the item from here on.
    if (index < 0 || index >= topLevelItemCount())
        addTopLevelItem(item);
    else
        insertTopLevelItem(index, item);
    return item;
}

QString CHVListCtrl::selectedText(int column) const {
    const auto items = selectedItems();
    return items.isEmpty() ? QString() : items.first()->text(column);
}

int CHVListCtrl::selectedRow() const {
    const auto items = selectedItems();
    return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

void CHVListCtrl::selectRow(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    // An index out of range gives null, so the -1 of selectedRow leaves the selection as it was.
    if (!item)
        return;
    setCurrentItem(item);
    scrollToItem(item);
}

} // namespace hv
