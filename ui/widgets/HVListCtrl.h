#pragma once

// A report-style list of the main window: full-row selection, one selected row at a time, fixed
// columns (a column of width 0 is hidden and holds a key the commands read), rows drawn in white on
// blue when selected.

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <utility>
#include <vector>

namespace hv {

struct ListColumn {
    const char* title;
    int width; // 0: hidden
};

class CHVListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    CHVListCtrl(const std::vector<ListColumn>& columns, QWidget* parent = nullptr);

    void setBackground(const QColor& colour);
    // The two site lists sit one pixel inside their page elements and keep a frame of their own.
    void setFrameFlag(bool on) { m_frame = on; }
    bool frameFlag() const { return m_frame; }

    // Adds a row at `index` (-1: at the end) with its texts and image; the item made.
    QTreeWidgetItem* insertRow(int index, const QStringList& texts, const QIcon& icon = {});
    // The text of `column` of the selected row; empty without a selection.
    QString selectedText(int column) const;
    int selectedRow() const;
    void selectRow(int row);

Q_SIGNALS:
    // A right-click on the list (on a row or not) at a global position.
    void menuRequested(const QPoint& globalPos);
    // A double-click on a row, or Enter on the selected row.
    void rowActivated(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The columns share the list's width in the proportions of their set widths (a title that would
    // not fit its set width widens it); a text cut short shows in full as the cell's tooltip.
    void fitColumns();

    std::vector<int> m_widths;
    bool m_frame = false;
};

} // namespace hv
