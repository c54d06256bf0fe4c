#pragma once

// CHVPIResourcesDlg: the permission editor ("Process Monitor Rules", template 1234). It edits a copy of
// one application's permission entry: one row per listed category with an Ask, an Allow and a Deny
// cell, the chosen one marked. A click on a cell chooses it; the categories the editor does not list
// keep their values. From the keyboard, the arrow keys walk the cells and Space chooses the answer
// under the cursor, as a click does; Tab leaves the list. Run modally; on OK the caller takes
// values() back into the permission table.

#include "inspection/PermissionBlock.h"
#include "inspection/PermissionEditing.h"

#include <QDialog>
#include <string>

class QTableWidget;

namespace hv {

class CHVPIResourcesDlg : public QDialog {
    Q_OBJECT
public:
    CHVPIResourcesDlg(const PermissionValues& values, const std::string& appText,
                      const std::string& imagePath, QWidget* parent = nullptr);

    const PermissionValues& values() const { return m_values; }
    QTableWidget* list() const { return m_list; }
    // The column of each answer: 1 Ask, 2 Allow, 3 Deny (0 is the category's name).
    static int columnOf(PermissionChoice choice);
    // The choice a row shows now.
    PermissionChoice shownChoice(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    void choose(int row, int column);

    PermissionValues m_values;
    QTableWidget* m_list = nullptr;
};

} // namespace hv
