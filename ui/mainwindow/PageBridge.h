#pragma once

// The link between the main window and its HTML page, published to the page through QWebChannel as
// "hvwindow". The page reports clicks on the elements the window handles (with the element's
// attributes as they stand after the page's own script ran) and the rectangles of the placeholder
// elements the native controls cover; the window clicks elements, sets attributes and texts and hides
// elements. A page that lacks an element simply never reports it, and calls naming it do nothing.

#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>

class QWebEnginePage;

namespace hv {

// Placeholder element id to its rectangle in the page's client coordinates.
using PlaceholderRects = std::map<QString, QRectF>;

class PageBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList handled READ handled CONSTANT)
    Q_PROPERTY(QStringList placeholders READ placeholders CONSTANT)
public:
    PageBridge(QStringList handled, QStringList placeholders, QObject* parent = nullptr);

    // Publishes the bridge to the page and installs the script that routes its events; done once,
    // before the first page is loaded.
    void attach(QWebEnginePage& page);

    QStringList handled() const { return m_handled; }
    QStringList placeholders() const { return m_placeholders; }

    // Called by the page.
    Q_INVOKABLE void clicked(const QString& id, const QVariantMap& attributes);
    Q_INVOKABLE void placed(const QVariantMap& rectangles);
    Q_INVOKABLE void ready();

Q_SIGNALS:
    // To the window.
    void elementClicked(const QString& id, const QVariantMap& attributes);
    // Element id to its rectangle in the page's client coordinates; an element that is not shown has
    // an empty rectangle, a missing one is absent.
    void placeholdersPlaced(const hv::PlaceholderRects& rectangles);
    void pageReady();

    // To the page. A click the window makes is not reported back as a click.
    void clickElement(const QString& id);
    void setAttribute(const QString& id, const QString& name, const QString& value);
    // Sets attribute `target` to the value of attribute `source` of the same element (pictures that
    // keep their alternatives in "n0"-"n2", "src1"/"src2").
    void copyAttribute(const QString& id, const QString& target, const QString& source);
    void setText(const QString& id, const QString& text);
    void setDisplay(const QString& id, const QString& value);
    // Asks the page to report the placeholders again.
    void measure();

private:
    QStringList m_handled;
    QStringList m_placeholders;
};

} // namespace hv
