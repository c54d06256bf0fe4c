#pragma once

// Text from outside the program (file and program names, version descriptions, host names, publisher
// and certificate names) shown as the text it is. Qt takes a string that looks like markup for rich
// text in message boxes and tooltips, so that a file named "<b>x</b><img src=...>" would show bold
// or load a picture; every such place goes through these.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace hv {

// A tooltip that shows `text` literally, whatever markup it holds, on one line as long as the text.
QString plainToolTip(const QString& text);

// A modal message box whose text is plain text; the button pressed.
QMessageBox::StandardButton
plainMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

} // namespace hv
