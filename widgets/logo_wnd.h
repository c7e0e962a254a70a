#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace vistrel {

// Converts the logo's straight alpha to premultiplied colour in place (blue, green and red each
// times alpha / 255, truncated), so that it can be blended as a premultiplied source. An image
// that cannot be read as 32-bit pixels is left as it is.
void premultiplyLogo(QImage& logo);

// Control 1026: the logo on the button face, working as a link to the web site. While the left
// button is held on it, the logo sinks by one pixel like a pressed button.
class LogoWnd : public QWidget {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    // logo must already be premultiplied; it is drawn as it is.
    LogoWnd(const QImage& logo, const QUrl& webSite, QWidget* parent = nullptr);

    // Where a click on the logo goes; the desktop's default handler unless replaced (tests).
    void setUrlOpener(UrlOpener opener);
    bool isPressed() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool isOverLogo(QPointF pos) const;
    // The mouse went to someone else before the release: the logo rises, and the release that
    // may still come opens nothing.
    void loseCapture();

    QImage logo_;
    QUrl webSite_;
    UrlOpener opener_;
    // Qt grabs the mouse for the widget that got the press; this is that capture.
    bool captured_ = false;
    bool over_ = false;  // cursor over the logo's own rectangle, as of the last mouse event
};

}  // namespace vistrel
