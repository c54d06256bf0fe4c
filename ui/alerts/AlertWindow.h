#pragma once

// What every alert window and full window shares: a frameless, topmost tool window that never takes
// the keyboard from what the user is typing into, white with a thin frame, with a header picture across
// its top and a light grey band under it for the name, publisher and trust controls. Enter presses the
// window's OK button; Escape does nothing (the windows end only through their buttons).

#include <QLabel>
#include <QWidget>
#include <cstdint>

class QAbstractButton;
class QCheckBox;
class QVBoxLayout;

namespace hv {

inline const QColor kBandGrey(225, 225, 225);
inline const QColor kBandLine(100, 100, 100);

// The grey band: light grey with a one-pixel line along its lower edge (dotted in the full windows).
class GreyBand : public QWidget {
public:
    explicit GreyBand(bool dotted, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dotted;
};

// The header picture, drawn for the window's width and the screen's pixel ratio. With `dragsWindow`
// a press on it moves the window, as a title bar would.
class HeaderPicture : public QWidget {
public:
    HeaderPicture(uint32_t image, int height, bool dragsWindow, QWidget* parent = nullptr);
    uint32_t image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    uint32_t m_image;
    bool m_drags;
    QPoint m_grab;
};

class AlertFrame : public QWidget {
    Q_OBJECT
public:
    explicit AlertFrame(QWidget* parent = nullptr);

    // The button Enter presses.
    virtual QAbstractButton* okButton() const = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// Small helpers the windows build their controls with.
QLabel* wrappedLabel(const QString& text, QWidget* parent = nullptr);
QLabel* boldLabel(const QString& text, QWidget* parent = nullptr);
QString fromStd(const std::string& text);
// "Publisher: " and the publisher text; a publisher without a name reads "Publisher: (no signature)".
QString publisherLineText(const std::string& publisherText);

// The text cut to fit `width` pixels of the font: last characters dropped and "..." appended.
QString elideWithDots(const QString& text, const QFontMetrics& metrics, int width);

} // namespace hv
