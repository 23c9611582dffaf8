#include "varek/ui/SymbolIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <map>
#include <string>

namespace varek::ui {

namespace {

// 24 × 24 drawings in one stroke style; "C" stands for the colour.
const std::map<std::string, std::string, std::less<>>& drawings() {
    // The scalloped outline the seal symbols share.
    static const std::string seal = "M12 2.5l2.4 1.8 3 .1.9 2.8 2.4 1.8-.9 2.8.9 2.8-2.4 1.8-.9 2.8-3 .1L12 "
                                    "21.5l-2.4-1.8-3-.1-.9-2.8-2.4-1.8.9-2.8-.9-2.8 2.4-1.8.9-2.8 3-.1z";
    static const std::map<std::string, std::string, std::less<>> table{
        {"tray", R"(<path d="M3 13h5l1.5 3h5l1.5-3h5M3 13l2.5-8h13l2.5 8v6H3z"/>)"},
        {"tray.full", R"(<path d="M3 13h5l1.5 3h5l1.5-3h5M3 13l2.5-8h13l2.5 8v6H3zM7 8h10M6.5 10.5h11"/>)"},
        {"tray.and.arrow.up", R"(<path d="M3 13h5l1.5 3h5l1.5-3h5v6H3zM12 11V3M8.5 6.5 12 3l3.5 3.5"/>)"},
        {"doc", R"(<path d="M6 3h8l4 4v14H6zM14 3v4h4"/>)"},
        {"paperplane", R"(<path d="M3 11 21 3l-8 18-2-8zM11 13 21 3"/>)"},
        {"trash", R"(<path d="M4 6h16M9 6V4h6v2M6 6l1 15h10l1-15M10 10v7M14 10v7"/>)"},
        {"xmark.bin", R"(<path d="M3 8h18v12H3zM2 4h20v4H2zM9.5 11.5l5 5M14.5 11.5l-5 5"/>)"},
        {"archivebox", R"(<path d="M3 4h18v4H3zM4.5 8v12h15V8M10 12h4"/>)"},
        {"folder", R"(<path d="M3 6h6l2 2h10v11H3z"/>)"},
        {"folder.badge.plus", R"(<path d="M3 6h6l2 2h10v11H3zM12 11v6M9 14h6"/>)"},
        {"gearshape",
         R"(<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9 7 7M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1"/>)"},
        {"envelope", R"(<path d="M3 5h18v14H3zM3 5l9 8 9-8"/>)"},
        {"envelope.open", R"(<path d="M3 10l9-6 9 6v10H3zM3 10l9 6 9-6"/>)"},
        {"arrow.clockwise", R"(<path d="M19 12a7 7 0 1 1-2-5M19 4v4h-4"/>)"},
        {"pencil", R"(<path d="M4 20l1-5L16 4l4 4L9 19zM14 6l4 4"/>)"},
        {"star", R"(<path d="M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.3L12 17.5 6.5 20.4l1-6.3L3 9.7l6.2-.9z"/>)"},
        {"star.slash",
         R"(<path d="M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.3L12 17.5 6.5 20.4l1-6.3L3 9.7l6.2-.9zM3 3l18 18"/>)"},
        {"pause.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M10 8v8M14 8v8"/>)"},
        {"pause.circle.fill", R"(<circle cx="12" cy="12" r="9" fill="C"/><path d="M10 8v8M14 8v8" stroke="#fff"/>)"},
        {"checkmark.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M8 12l3 3 5-6"/>)"},
        {"plus.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M12 8v8M8 12h8"/>)"},
        {"minus.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M8 12h8"/>)"},
        {"exclamationmark.triangle", R"(<path d="M12 3 2 20h20zM12 9v5M12 16.5v.5"/>)"},
        {"exclamationmark.triangle.fill",
         R"(<path d="M12 3 2 20h20z" fill="C"/><path d="M12 9v5M12 16.5v.5" stroke="#fff"/>)"},
        {"key", R"(<circle cx="8" cy="12" r="4"/><path d="M12 12h9M18 12v3M21 12v2"/>)"},
        {"person.2",
         R"(<circle cx="9" cy="8" r="3"/><path d="M3 19c0-3 3-5 6-5s6 2 6 5"/><circle cx="17" cy="9" r="2.5"/><path d="M16 14c3 0 5 2 5 4.5"/>)"},
        {"chevron.right", R"(<path d="M9 5l7 7-7 7"/>)"},
        {"info.circle", R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>)"},
        {"xmark.octagon", R"(<path d="M8.3 3h7.4L21 8.3v7.4L15.7 21H8.3L3 15.7V8.3zM9 9l6 6M15 9l-6 6"/>)"},
        {"eye", R"(<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)"},
        {"eye.slash",
         R"(<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/><path d="M4 4l16 16"/>)"},
        {"checkmark.shield", R"(<path d="M12 3l8 3v5c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10V6zM8.5 12l2.5 2.5 4.5-5"/>)"},
        {"checkmark.circle.fill", R"(<circle cx="12" cy="12" r="9" fill="C"/><path d="M8 12l3 3 5-6" stroke="#fff"/>)"},
        {"wand.and.stars", R"(<path d="M4 20 15 9M13 7l4 4M18 3v3M16.5 4.5h3M20 10v2M19 11h2M9 3v2M8 4h2"/>)"},
        {"lock.fill",
         R"(<rect x="5" y="11" width="14" height="10" rx="2" fill="C"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>)"},
        {"lock.open.fill",
         R"(<rect x="5" y="11" width="14" height="10" rx="2" fill="C"/><path d="M8 11V8a4 4 0 0 1 7.5-2"/>)"},
        {"paperclip",
         R"(<path d="M16.5 7.5 9 15a2 2 0 0 0 2.8 2.8l7.8-7.8a4 4 0 0 0-5.7-5.7l-7.8 7.8a6 6 0 0 0 8.5 8.5L20 15"/>)"},
        {"flag", R"(<path d="M5 21V4M5 4h12l-2.5 4.5L17 13H5"/>)"},
        {"flag.fill", R"(<path d="M5 21V4"/><path d="M5 4h12l-2.5 4.5L17 13H5z" fill="C"/>)"},
        {"magnifyingglass", R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5 21 21"/>)"},
        {"seal", "<path d=\"" + seal + "\"/>"},
        {"checkmark.seal", "<path d=\"" + seal + "M8.5 12l2.5 2.5 4.5-5\"/>"},
        {"checkmark.seal.fill", "<path d=\"" + seal + R"(" fill="C"/><path d="M8.5 12l2.5 2.5 4.5-5" stroke="#fff"/>)"},
        {"xmark.seal", "<path d=\"" + seal + "M9 9l6 6M15 9l-6 6\"/>"},
        {"xmark.seal.fill", "<path d=\"" + seal + R"(" fill="C"/><path d="M9 9l6 6M15 9l-6 6" stroke="#fff"/>)"},
        {"person.crop.circle.badge.exclamationmark",
         R"(<circle cx="11" cy="12" r="8.5"/><circle cx="11" cy="10" r="3"/><path d="M5.5 18.5c1.2-2.2 3.2-3.5 5.5-3.5s4.3 1.3 5.5 3.5M20 3v5M20 10.5v.5"/>)"},
        {"link.badge.plus",
         R"(<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1M19 15v6M16 18h6"/>)"},
        {"envelope.badge.shield.half.filled",
         R"(<path d="M3 5h13v10H3zM3 5l6.5 6L16 5M18 12l3 1.2v2.8c0 2.2-1.4 3.6-3 4.5-1.6-.9-3-2.3-3-4.5v-2.8z"/>)"},
    };
    return table;
}

std::string svgFor(std::string_view name, const QColor& colour) {
    const auto& table = drawings();
    auto found = table.find(name);
    if (found == table.end()) found = table.find("folder");
    std::string body = found->second;
    const std::string hex = colour.name(QColor::HexRgb).toStdString();
    for (std::size_t at = body.find("\"C\""); at != std::string::npos; at = body.find("\"C\"", at))
        body.replace(at, 3, "\"" + hex + "\"");
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke=")" + hex +
           R"(" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">)" + body + "</svg>";
}

// Draws the vector at whatever size and pixel ratio is asked for.
// A selected row draws its symbol in the selection's text colour, so that a
// symbol tinted like the selection stays visible.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QByteArray svg, QByteArray selected) : svg_(std::move(svg)), selected_(std::move(selected)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QSvgRenderer renderer(mode == QIcon::Selected ? selected_ : svg_);
        if (mode == QIcon::Disabled) painter->setOpacity(0.4);
        renderer.render(painter, QRectF(rect));
        painter->setOpacity(1.0);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(), pixmap.size()), mode, state);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }
    QIconEngine* clone() const override { return new SymbolEngine(svg_, selected_); }

private:
    QByteArray svg_;
    QByteArray selected_;
};

} // namespace

QIcon symbolIcon(std::string_view name, const QColor& colour) {
    const auto selected = QApplication::palette().color(QPalette::HighlightedText);
    return QIcon(new SymbolEngine(QByteArray::fromStdString(svgFor(name, colour)),
                                  QByteArray::fromStdString(svgFor(name, selected))));
}

bool hasSymbol(std::string_view name) { return drawings().contains(name); }

} // namespace varek::ui
