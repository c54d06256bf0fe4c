/*
 * Links the HTML page to the window through a QWebChannel and a script injected into each
 * document. Inward, the script calls clicked(), placed() and ready(), which pass the news on as
 * signals; outward, it listens to this object's signals to click elements, change them or measure
 * again. The script looks members up by name, so renaming one here means changing the script as
 * well.
 */
#include "ui/mainwindow/PageBridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace hv {
namespace {

// Runs in a world of its own beside the page's scripts, so that a page (or a skin's page) needs
// nothing but its element ids. Clicks are routed by the nearest ancestor whose id the window handles,
// after the page's own handlers on the element ran; the placeholders are measured whenever the layout
// may have changed.
constexpr char kGlue[] = R"JS(
(function () {
  "use strict";
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var win = channel.objects.hvwindow;
    var handled = {};
    win.handled.forEach(function (id) { handled[id] = true; });
    var silent = false;

    function attributes(el) {
      var map = {};
      for (var i = 0; i < el.attributes.length; ++i) map[el.attributes[i].name] = el.attributes[i].value;
      return map;
    }
    function place() {
      var rects = {};
      win.placeholders.forEach(function (id) {
        var el = document.getElementById(id);
        if (!el) return;
        var r = el.getBoundingClientRect();
        rects[id] = [r.left, r.top, r.width, r.height];
      });
      win.placed(rects);
    }
    var pending = false;
    function placeSoon() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () { pending = false; place(); });
    }
    function byId(id) { return document.getElementById(id); }

    document.addEventListener("click", function (e) {
      placeSoon();
      if (silent) return;
      for (var el = e.target; el && el !== document; el = el.parentNode) {
        if (el.id && handled[el.id]) { win.clicked(el.id, attributes(el)); return; }
      }
    });
    window.addEventListener("resize", placeSoon);
    window.addEventListener("scroll", placeSoon, true);
    var observer = new ResizeObserver(placeSoon);
    observer.observe(document.documentElement);
    win.placeholders.forEach(function (id) { var el = byId(id); if (el) observer.observe(el); });

    win.clickElement.connect(function (id) {
      var el = byId(id);
      if (!el) return;
      silent = true;
      try { el.click(); } finally { silent = false; }
    });
    win.setAttribute.connect(function (id, name, value) { var el = byId(id); if (el) el.setAttribute(name, value); });
    win.copyAttribute.connect(function (id, target, source) {
      var el = byId(id);
      if (el && el.hasAttribute(source)) el.setAttribute(target, el.getAttribute(source));
    });
    win.setText.connect(function (id, text) { var el = byId(id); if (el) { el.textContent = text; el.title = text; } });
    win.setDisplay.connect(function (id, value) { var el = byId(id); if (el) el.style.display = value; placeSoon(); });
    win.measure.connect(place);

    win.ready();
    place();
  });
})();
)JS";

// Qt's own client script, which defines the QWebChannel class the glue script starts with. If the
// resource can't be opened the result is empty, the glue fails at its first step and the page
// reports nothing.
QString webChannelScript() {
    QFile file(":/qtwebchannel/qwebchannel.js");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// The script reads both lists when its channel opens, once for each document.
PageBridge::PageBridge(QStringList handled, QStringList placeholders, QObject* parent)
    : QObject(parent), m_handled(std::move(handled)), m_placeholders(std::move(placeholders)) {}

void PageBridge::attach(QWebEnginePage& page) {
    auto* channel = new QWebChannel(&page);
    // The script finds this object under the same name, as channel.objects.hvwindow.
    channel->registerObject("hvwindow", this);
    // The channel and the script must be in the same world, since the transport object exists only
    // in the world named here.
    page.setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    QWebEngineScript script;
    script.setName("hvwindow");
    script.setSourceCode(webChannelScript() + QString::fromUtf8(kGlue));
    // By this point the document's elements exist, so the script can find and observe the
    // placeholders.
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    // A frame inside the page would measure against its own corner, not the view's.
    script.setRunsOnSubFrames(false);
    // The script stays in the page's collection and runs again for each document loaded, so every
    // new page announces itself.
    page.scripts().insert(script);
}

// `id` belongs to the nearest handled ancestor, not always to the element hit: a click on a
// picture inside "Exit" arrives as "Exit", with that element's attributes. Clicks made through
// clickElement run the page's handlers but are not reported here, so the window doesn't react to
// its own clicks.
void PageBridge::clicked(const QString& id, const QVariantMap& attributes) {
    Q_EMIT elementClicked(id, attributes);
}

// Each value is left, top, width and height in page pixels before zoom: 10, 20, 100, 50 reaches
// right to 110 and down to 70. Placeholders the page lacks are absent from the map, and an entry
// without exactly four numbers is skipped.
void PageBridge::placed(const QVariantMap& rectangles) {
    PlaceholderRects placed;
    for (auto it = rectangles.begin(); it != rectangles.end(); ++it) {
        const QVariantList r = it.value().toList();
        if (r.size() == 4)
            placed[it.key()] = QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble());
    }
    Q_EMIT placeholdersPlaced(placed);
}

// The script calls this before it sends the new document's first rectangles, so a listener can't
// yet count on them.
void PageBridge::ready() {
    Q_EMIT pageReady();
}

} // namespace hv
