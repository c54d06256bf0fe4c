#pragma once

// CCoolButton: a push button drawn as a text link. Dark blue, brighter blue under the pointer, purple
// once clicked (visited) until the window is made again; a disabled link shows its text embossed. The
// click reaches the window like any button's.

#include <QAbstractButton>

namespace hv {

class CCoolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CCoolButton(const QString& text, QWidget* parent = nullptr);

    void setBold(bool bold);
    bool visited() const { return m_visited; }
    // The colour the text is drawn in now (normal, hover or visited).
    QColor textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QColor normalColor() { return QColor(5, 5, 170); }
    static QColor hoverColor() { return QColor(30, 30, 255); }
    static QColor visitedColor() { return QColor(127, 0, 127); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont linkFont() const;

    bool m_bold = false;
    bool m_visited = false;
    bool m_hover = false;
};

} // namespace hv
