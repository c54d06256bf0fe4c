#pragma once

// What the full windows share (the application access window and the process, performance and e-mail
// details windows): no title bar, dragged by the header picture, topmost and centred, ended only
// through their buttons; under the header, on grey, the caption line, the bold name line cut to fit,
// the publisher line, "Web Search", "View certificate" and "Trust this Publisher" (the last two only
// for a verified publisher).

#include "events/AlertCenter.h"
#include "events/EventContext.h"
#include "ui/alerts/AlertWindow.h"

#include <QCheckBox>
#include <QPushButton>
#include <optional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace hv {

class CCoolButton;

class DetailsWindow : public AlertFrame {
    Q_OBJECT
public:
    DetailsWindow(AlertCenter& center, uint32_t headerImage);

    // Shows the window centred on the work area (or where it is without one), in front.
    void showCentred(const std::optional<AlertRect>& workArea);
    // The window goes without an answer (the program ends): it hands back what it holds.
    virtual void closeUnanswered() = 0;

    QLabel* captionLine() const { return m_caption; }
    QLabel* nameLine() const { return m_nameLine; }
    QLabel* publisherLine() const { return m_publisherLine; }
    CCoolButton* webSearchLink() const { return m_webSearch; }
    CCoolButton* certificateLink() const { return m_certificate; }
    QCheckBox* trustBox() const { return m_trust; }
    const std::string& filePath() const { return m_filePath; }
    uint32_t publisherState() const { return m_publisher.state; }
    // The full name line before it was cut to fit.
    const QString& fullName() const { return m_fullName; }

    static constexpr int kWidth = 460;

protected:
    // The grey band about the file; `nameSource` is the path whose version information names it.
    void addSubject(const QString& caption, const std::string& filePath, const std::string& nameSource);
    // A window without the band (the e-mail window) starts its body right under the header.
    void addBodyWithoutSubject();
    QVBoxLayout* body() const { return m_body; }
    // A read-only box with the "Additional Information:" heading when `heading` is set.
    QPlainTextEdit* addTextBox(const QString& text, bool heading, int lines);
    QLineEdit* addPathBox(const std::string& path);
    QPushButton* addButton(QLayout* row, const QString& caption);
    // The publisher to trust after an Allow: the verified name when the box is ticked, else empty.
    std::string publisherToTrust() const;
    // Hides the window and deletes it once the click that answered it has returned.
    void finish();

    AlertCenter& m_center;

private:
    QLabel* m_caption = nullptr;
    QLabel* m_nameLine = nullptr;
    QLabel* m_publisherLine = nullptr;
    CCoolButton* m_webSearch = nullptr;
    CCoolButton* m_certificate = nullptr;
    QCheckBox* m_trust = nullptr;
    QVBoxLayout* m_body = nullptr;
    QVBoxLayout* m_frame = nullptr;
    std::string m_filePath;
    PublisherInfo m_publisher;
    QString m_fullName;
};

// The name line of a program: its description, and its version when it has one.
std::string programNameLine(const std::string& path);

} // namespace hv
