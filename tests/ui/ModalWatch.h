#pragma once

// The test's hand on the modal dialogs the code under test runs with exec() and waits for: every
// dialog that is shown modally while a ModalWatch lives is handed to the watch's action once the
// dialog's own event loop runs. A dialog the action leaves open is cancelled afterwards, so that a
// failing test never hangs in it.
//
// What a reader sees of a text: seenText tells what a label or tooltip shows of a string, with Qt's
// own rule for telling markup from plain text.

#include "QtTestApp.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <vector>

namespace hv::test {

class ModalWatch : public QObject {
public:
    explicit ModalWatch(std::function<void(QDialog&)> action) : m_action(std::move(action)) {
        qtApp().installEventFilter(this);
    }
    ~ModalWatch() override { qtApp().removeEventFilter(this); }

    // The dialogs seen, by class name, in order.
    const std::vector<QString>& seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show && dialog && dialog->isModal()) {
            m_seen.push_back(QString::fromLatin1(dialog->metaObject()->className()));
            QTimer::singleShot(0, this, [this, open = QPointer<QDialog>(dialog)] {
                if (open)
                    m_action(*open);
                if (open && open->isVisible())
                    open->reject();
            });
        }
        return false;
    }

private:
    std::function<void(QDialog&)> m_action;
    std::vector<QString> m_seen;
};

// What a reader sees of `text` shown in `format`: markup that Qt takes for rich text is drawn, so
// only the text between its tags is seen.
inline QString seenText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace hv::test
