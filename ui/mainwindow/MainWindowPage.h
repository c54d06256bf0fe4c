#pragma once

// The main window's HTML page: the web view that shows it (main.htm, small.htm, or a skin's), the
// bridge its elements talk through, and the native controls laid over its placeholder elements. The
// controls of the page shown are laid onto their elements whenever the page's layout changes; every
// other control is hidden.

#include "ui/core/SkinCatalog.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/PageBridge.h"

#include <QObject>
#include <QString>
#include <string>
#include <vector>

class QWebEngineView;
class QWidget;

namespace hv {

class CSkinCatalog;

// Where the window takes its pages from: the program's own folder of pages (main.htm, small.htm)
// and the skins unpacked at start-up, which may replace them.
struct PageSource {
    std::string builtinFolder;
    const CSkinCatalog* skins = nullptr;
};

class MainWindowPage : public QObject {
public:
    // A control laid over a placeholder element of one page, `inset` pixels inside it.
    struct Overlay {
        QWidget* widget;
        QString element;
        MainPage page;
        int inset;
    };

    MainWindowPage(QWidget& window, PageSource source, bool small);

    void setOverlays(std::vector<Overlay> overlays);
    // The page of "Active Skin": the built-in page for 0, the skin's for 1 and up; beyond the listed
    // skins the page already shown stays (the built-in one at start).
    void loadActive(uint32_t activeSkin);
    void show(const SkinPage& page);
    // The controls of `page` onto their elements, the others hidden.
    void layOut(MainPage page);
    // Where a menu opens under an element, in global coordinates.
    QPoint menuPosition(const QString& element) const;

    const PageSource& source() const { return m_source; }
    bool small() const { return m_small; }
    bool ready() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }
    int loads() const { return m_loads; }
    QString url() const;
    QWebEngineView& view() { return *m_view; }
    PageBridge& bridge() { return *m_bridge; }

private:
    QWidget& m_window;
    PageSource m_source;
    bool m_small;
    QWebEngineView* m_view = nullptr;
    PageBridge* m_bridge = nullptr;
    std::vector<Overlay> m_overlays;
    PlaceholderRects m_placed;
    bool m_ready = false;
    int m_loads = 0;
};

} // namespace hv
