/*
 * Paints a premultiplied logo on the button colour and turns a left click on it into a call of the
 * opener. A press sets captured_ and starts watching the application's events, moves keep over_
 * current, and the release opens the address only if both flags still hold. The ways of losing the
 * mouse meet in loseCapture(), which ends the watching together with the press.
 */
#include "widgets/logo_wnd.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>

namespace vistrel {

void premultiplyLogo(QImage& logo) {
    if (logo.isNull()) return;
    // Bytes B, G, R, A: the little-endian layout of Format_ARGB32.
    QImage pixels = logo.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull()) return;
    for (int y = 0; y < pixels.height(); ++y) {
        uchar* p = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x, p += 4) {
            const int alpha = p[3];
            // The division truncates: a channel of 200 at alpha 128 becomes 25600 / 255 = 100, and
            // at alpha 0 it becomes 0.
            p[0] = static_cast<uchar>(p[0] * alpha / 255);
            p[1] = static_cast<uchar>(p[1] * alpha / 255);
            p[2] = static_cast<uchar>(p[2] * alpha / 255);
        }
    }
    // Same bytes, now labelled for what they are, so Qt blends them without converting again.
    pixels.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    logo = pixels;
}

LogoWnd::LogoWnd(const QImage& logo, const QUrl& webSite, QWidget* parent)
    : QWidget(parent),
      logo_(logo),
      webSite_(webSite),
      opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LogoWnd::setUrlOpener(UrlOpener opener) {
    opener_ = std::move(opener);
}

bool LogoWnd::isPressed() const {
    return captured_ && over_;
}

// The far edges are exclusive, and the widget may be larger than its logo: only the logo's
// rectangle counts.
bool LogoWnd::isOverLogo(QPointF pos) const {
    return pos.x() >= 0 && pos.y() >= 0 && pos.x() < logo_.width() && pos.y() < logo_.height();
}

void LogoWnd::loseCapture() {
    // Several events can report the same loss; only the first one removes the filter and repaints.
    if (!captured_) return;
    captured_ = false;
    qApp->removeEventFilter(this);
    update();
}

bool LogoWnd::eventFilter(QObject* watched, QEvent* event) {
    // A popup that opens during the press takes the mouse; no release comes back here.
    if (event->type() == QEvent::Show) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget != nullptr && widget->windowType() == Qt::Popup) loseCapture();
    }
    return false;
}

bool LogoWnd::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::UngrabMouse:
        case QEvent::WindowDeactivate:  // another window took the input
        case QEvent::Hide:
            loseCapture();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void LogoWnd::paintEvent(QPaintEvent*) {
    QImage surface(size(), QImage::Format_ARGB32_Premultiplied);
    // WA_OpaquePaintEvent stops Qt from erasing the background, so the fill has to cover the whole
    // widget.
    surface.fill(palette().color(QPalette::Button));
    {
        QPainter painter(&surface);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const int d = isPressed() ? 1 : 0;
        painter.drawImage(QPoint(d, d), logo_);
    }
    QPainter(this).drawImage(QPoint(0, 0), surface);
}

void LogoWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!captured_) qApp->installEventFilter(this);
    captured_ = true;
    over_ = isOverLogo(event->position());
    update();
}

void LogoWnd::mouseMoveEvent(QMouseEvent* event) {
    over_ = isOverLogo(event->position());
    // A move without the button: its release went to whoever grabbed the mouse in between.
    if (!(event->buttons() & Qt::LeftButton)) loseCapture();
    update();
}

void LogoWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    over_ = isOverLogo(event->position());
    // Read before loseCapture(), which clears captured_ and would make isPressed() false.
    const bool pressed = isPressed();
    loseCapture();
    update();
    if (pressed && opener_) opener_(webSite_);
}

}  // namespace vistrel
