/*
 * Edits a set of permissions in a table with one row per category and one column each for ask,
 * allow and deny. The table is a picture of m_values: a mouse click or the Space key leads to
 * choose(), which changes the values and has fill() build the cells again. Each cell carries a
 * flag telling whether it is the chosen one, and the name cell carries the category, so a row can
 * be read back without knowing the category order. The dialog saves nothing itself; OK and Cancel
 * only set its result.
 */
#include "ui/alerts/HVPIResourcesDlg.h"

#include "platform/StringTable.h"
#include "ui/alerts/AlertWindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace hv {

namespace {

constexpr uint32_t kStringFunction = 1189;
constexpr uint32_t kStringAsk = 3054;
constexpr uint32_t kStringAllow = 1257;
constexpr uint32_t kStringDeny = 1256;
// The text id of category 0; the names of the others follow by number, so category 2 reads text
// 3035.
constexpr uint32_t kStringFirstCategory = 3033;
// One above Qt::UserRole, which holds the category in the name cells.
constexpr int kChosenRole = Qt::UserRole + 1;

// The answer pictures: a filled mark for the chosen answer, an empty ring for the others.
QIcon answerIcon(bool chosen) {
    // At a pixel ratio of 2 the 40 by 40 pixels make a picture of 20 by 20 units, the size of the
    // square AnswerCell paints it into. The drawing below uses those units.
    QPixmap picture(QSize(40, 40));
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(chosen ? QColor(28, 86, 160) : QColor(150, 150, 150), 1.6));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3, 3, 14, 14));
    if (chosen) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(28, 86, 160));
        // The dot shares the ring's centre: 6.5 + 7 / 2 and 3 + 14 / 2 are both 10.
        p.drawEllipse(QRectF(6.5, 6.5, 7, 7));
    }
    return QIcon(picture);
}

// An answer cell: its mark in the middle, over the cell's background, which shows the keyboard's
// cell as one light highlight (Qt would otherwise set the mark at the left, tinted, beside a
// highlighted empty text).
class AnswerCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // The icon is saved before it is taken out of the option. The style then draws only the
        // cell's background and highlight, and the mark goes on top afterwards.
        const QIcon mark = cell.icon;
        cell.icon = QIcon();
        cell.features &= ~QStyleOptionViewItem::HasDecoration;
        cell.text.clear();
        const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        // The square is centred on the cell: in a cell 52 wide, 16 units stay free on each side.
        QRect place(QPoint(0, 0), QSize(20, 20));
        place.moveCenter(option.rect.center());
        mark.paint(painter, place);
    }
};

QLineEdit* readOnlyLine(const std::string& text, QWidget* parent) {
    auto* line = new QLineEdit(fromStd(text), parent);
    line->setReadOnly(true);
    line->setCursorPosition(0);
    return line;
}

} // namespace

// The columns follow the order of kChoices in choose(); the two must be changed together, or a
// click would set another answer than the one shown. A value outside the three cases counts as
// Ask.
int CHVPIResourcesDlg::columnOf(PermissionChoice choice) {
    switch (choice) {
    case PermissionChoice::Ask:
        return 1;
    case PermissionChoice::Allow:
        return 2;
    case PermissionChoice::Deny:
        return 3;
    }
    return 1;
}

CHVPIResourcesDlg::CHVPIResourcesDlg(const PermissionValues& values, const std::string& appText,
                                     const std::string& imagePath, QWidget* parent)
    : QDialog(parent), m_values(values) {
    // The caller's values arrive as a const reference, and the edits go to m_values.
    setWindowTitle(QStringLiteral("Process Monitor Rules"));
    setObjectName(QStringLiteral("permission-editor"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Application:"), readOnlyLine(appText, this));
    form->addRow(QStringLiteral("Path:"), readOnlyLine(imagePath, this));
    layout->addLayout(form);

    m_list = new QTableWidget(0, 4, this);
    m_list->setHorizontalHeaderLabels({fromStd(loadString(kStringFunction)), fromStd(loadString(kStringAsk)),
                                       fromStd(loadString(kStringAllow)), fromStd(loadString(kStringDeny))});
    m_list->verticalHeader()->hide();
    // One cell at a time is the keyboard's: the arrows move it, Space chooses it, Tab goes on to the
    // buttons.
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setTabKeyNavigation(false);
    // A light highlight, so that the mark under the cursor stays plain to see.
    QPalette palette = m_list->palette();
    // Both groups are set so that the highlight looks the same when the window is not active.
    // Highlighted text keeps the normal text colour, which stays readable on the light blue.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(204, 226, 252));
        palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
    m_list->setPalette(palette);
    // The filter sees key presses before the table does, which is how Space can be given its own
    // meaning.
    m_list->installEventFilter(this);
    m_list->setShowGrid(false);
    m_list->setColumnWidth(0, 300);
    for (int column = 1; column < 4; ++column) {
        m_list->setColumnWidth(column, 52);
        // The view does not take ownership of a delegate, so the table is made its parent and
        // deletes it.
        m_list->setItemDelegateForColumn(column, new AnswerCell(m_list));
    }
    m_list->horizontalHeader()->setStretchLastSection(false);
    // The name column, three answer columns and 4 pixels to spare: 300 + 156 + 4 = 460.
    m_list->setMinimumWidth(300 + 3 * 52 + 4);
    connect(m_list, &QTableWidget::cellClicked, this, &CHVPIResourcesDlg::choose);
    layout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The rows must exist before the cursor is placed and the height is computed. The cursor
    // starts on the chosen answer of the first row, so pressing Space at once picks the answer
    // already set.
    fill();
    if (m_list->rowCount() > 0)
        m_list->setCurrentCell(0, columnOf(shownChoice(0)));
    // Room for every row without scrolling: a header of 24 and ten rows of 30 give 24 + 300 + 4 =
    // 328.
    m_list->setMinimumHeight(m_list->horizontalHeader()->height() +
                             m_list->rowCount() * m_list->verticalHeader()->defaultSectionSize() + 4);
}

// Builds every row from m_values, at the start and again after each change. setItem deletes the
// item it replaces, so pointers to cells must not be kept across a call.
void CHVPIResourcesDlg::fill() {
    const auto& categories = editableCategories();
    m_list->setRowCount(int(categories.size()));
    for (int row = 0; row < int(categories.size()); ++row) {
        const uint32_t category = categories[size_t(row)];
        auto* name = new QTableWidgetItem(fromStd(loadString(kStringFirstCategory + category)));
        // Lets choose() find the category from the row alone; the row number is only a position in
        // editableCategories().
        name->setData(Qt::UserRole, category);
        m_list->setItem(row, 0, name);
        const int chosen = columnOf(choiceOf(m_values[category]));
        for (int column = 1; column < 4; ++column) {
            auto* cell = new QTableWidgetItem(answerIcon(column == chosen), QString());
            cell->setData(kChosenRole, column == chosen);
            // A screen reader names the answer the cell stands for, and whether it is the chosen one.
            const QString answer = m_list->horizontalHeaderItem(column)->text();
            cell->setData(Qt::AccessibleTextRole,
                          column == chosen ? answer + QStringLiteral(", chosen") : answer);
            cell->setTextAlignment(Qt::AlignCenter);
            m_list->setItem(row, column, cell);
        }
    }
}

// Reads the answer back from the cells' flags, not from m_values, so it tells what the table
// shows. A row without a flagged cell counts as Ask.
PermissionChoice CHVPIResourcesDlg::shownChoice(int row) const {
    for (const PermissionChoice choice :
         {PermissionChoice::Ask, PermissionChoice::Allow, PermissionChoice::Deny}) {
        const QTableWidgetItem* cell = m_list->item(row, columnOf(choice));
        if (cell && cell->data(kChosenRole).toBool())
            return choice;
    }
    return PermissionChoice::Ask;
}

void CHVPIResourcesDlg::choose(int row, int column) {
    const QTableWidgetItem* name = m_list->item(row, 0);
    // A click on the name column does nothing. A current row of -1, when the table has no current
    // cell, finds no name item and ends here too.
    if (!name || column < 1 || column > 3)
        return;
    static constexpr PermissionChoice kChoices[] = {PermissionChoice::Ask, PermissionChoice::Allow,
                                                    PermissionChoice::Deny};
    // Column 1 is index 0, so column 3 picks kChoices[2], Deny. On false the table is left as it
    // is; on true it is built anew as a whole, so whatever the call changed in m_values shows.
    if (choosePermission(m_values, name->data(Qt::UserRole).toUInt(), kChoices[column - 1])) {
        fill();
        // The list is filled anew; the cursor stays on the cell just chosen.
        m_list->setCurrentCell(row, column);
    }
}

// Space on a cell is a click on it. Enter is left to the dialog, whose default button is OK.
bool CHVPIResourcesDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        choose(m_list->currentRow(), m_list->currentColumn());
        // Returning true keeps the key from the table's own handling of Space.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace hv
