/*
 * Paints a two-tone background beneath QMenu's own items and turns each chosen item into a signal
 * carrying its number.
 */
#include "ui/widgets/FlatMenu.h"

#include "ui/widgets/Look.h"

#include <QPainter>

namespace hv {

CFlatMenu::CFlatMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    setStyleSheet(menuStyleSheet());
    setAttribute(Qt::WA_TranslucentBackground, false);
}

QAction* CFlatMenu::addCommand(const QString& text, int id) {
    QAction* action = addAction(text);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { Q_EMIT commandChosen(id); });
    return action;
}

void CFlatMenu::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before QMenu opens its own on the same widget; the items
        // then land on top.
        QPainter p(this);
        p.fillRect(rect(), menuBackgroundColour());
        p.fillRect(QRect(0, 0, kMenuIconColumn + 2, height()), menuIconColumnColour());
    }
    QMenu::paintEvent(event);
}

} // namespace hv
