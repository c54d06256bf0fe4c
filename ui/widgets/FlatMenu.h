#pragma once

// A popup menu of the main window in the flat look: a pale icon column, a light body, highlighted
// items framed.

#include <QMenu>

namespace hv {

class CFlatMenu : public QMenu {
    Q_OBJECT
public:
    explicit CFlatMenu(const QString& title = {}, QWidget* parent = nullptr);
    // Adds an item that sends `id` through commandChosen.
    QAction* addCommand(const QString& text, int id);

Q_SIGNALS:
    void commandChosen(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The width of the icon column, where check marks are drawn.
inline constexpr int kMenuIconColumn = 22;

} // namespace hv
