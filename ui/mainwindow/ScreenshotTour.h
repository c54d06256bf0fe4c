#pragma once

// A tour of the main window for its pictures: every page and every menu, each saved as a PNG file
// into a folder. Run by the desktop when HALVANE_SCREENSHOTS names the folder (scripts/run-demo
// --screenshots); the program ends when the tour is done.

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace hv {

class CHV4Dlg;

class ScreenshotTour : public QObject {
    Q_OBJECT
public:
    // Starts once the window's page is ready; `done` runs after the last picture.
    ScreenshotTour(CHV4Dlg& window, QString folder, std::function<void()> done);

private:
    struct Step {
        QString name;
        std::function<void()> prepare;
        std::function<QWidget*()> popup; // a menu shown for the picture, or none
    };

    void planSteps();
    void next();
    void capture(const Step& step);

    CHV4Dlg& m_window;
    QString m_folder;
    std::function<void()> m_done;
    std::vector<Step> m_steps;
    size_t m_at = 0;
};

} // namespace hv
