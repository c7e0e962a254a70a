/*
 * Checks the logo control at two levels: premultiplyLogo on raw pixel bytes, then LogoWnd driven
 * by simulated mouse events. Whether the control is pressed shows in two ways that have to agree:
 * isPressed, and where the logo's one opaque pixel lands in a grab, (0, 0) when raised and (1, 1)
 * when sunk. A replacement opener collects the addresses in a list, so no browser starts. Leaving
 * the logo with the button held only raises it, while losing the mouse ends the press for good.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <functional>
#include <vector>

#include "widgets/logo_wnd.h"

using namespace vistrel;

namespace {

TEST(PremultiplyLogo, ScalesColourByAlphaAndKeepsAlpha) {
    struct Case {
        uchar b, g, r, a;
        uchar expectedB, expectedG, expectedR;
    };
    // At alpha 128, blue 200 gives 200 * 128 / 255 = 100.4, expected as 100. Alpha 255 must leave
    // colours exactly as they were, and alpha 1 must still keep 255 at 1 instead of dropping it to
    // 0.
    const Case cases[] = {
        {200, 100, 50, 128, 100, 50, 25},  // truncated, not rounded
        {200, 100, 50, 255, 200, 100, 50},
        {200, 100, 50, 0, 0, 0, 0},
        {255, 255, 255, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // Two pixels wide, so that a conversion stopping after the first pixel is noticed.
        QImage logo(2, 1, QImage::Format_ARGB32);
        uchar* p = logo.scanLine(0);
        const uchar pixel[4] = {c.b, c.g, c.r, c.a};
        std::copy(pixel, pixel + 4, p);
        std::copy(pixel, pixel + 4, p + 4);
        premultiplyLogo(logo);
        // The image is converted in place, so its format has to change along with its bytes;
        // otherwise painting would apply alpha a second time.
        EXPECT_EQ(logo.format(), QImage::Format_ARGB32_Premultiplied);
        for (int x = 0; x < 2; ++x) {
            const uchar* q = logo.constScanLine(0) + x * 4;
            EXPECT_EQ(q[0], c.expectedB) << int(c.a);
            EXPECT_EQ(q[1], c.expectedG) << int(c.a);
            EXPECT_EQ(q[2], c.expectedR) << int(c.a);
            EXPECT_EQ(q[3], c.a);
        }
    }
    // A null image has no scan lines to touch; it must be accepted and stay null.
    QImage empty;
    premultiplyLogo(empty);
    EXPECT_TRUE(empty.isNull());
}

// A logo with one opaque red pixel at its top-left corner and nothing else, in a control larger
// than the logo, as in the main window.
class LogoWndTest : public ::testing::Test {
protected:
    LogoWndTest() : logo_(makeLogo(), QUrl("https://example.test/")) {
        // Leaves a strip 48 pixels wide on the right and 5 high at the bottom that belongs to the
        // control but not to the 205 x 58 logo.
        logo_.resize(253, 63);
        logo_.setUrlOpener([this](const QUrl& url) { opened_.push_back(url); });
        logo_.show();
    }

    static QImage makeLogo() {
        QImage image(205, 58, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Full alpha keeps the red at exactly 255 through premultiplying, so grabs can be compared
        // for equality.
        image.setPixel(0, 0, qRgba(255, 0, 0, 255));
        premultiplyLogo(image);
        return image;
    }

    // grab renders the widget anew, so no pending repaint has to be handled first.
    QRgb pixelAt(int x, int y) { return logo_.grab().toImage().pixel(x, y); }

    LogoWnd logo_;
    std::vector<QUrl> opened_;
};

TEST_F(LogoWndTest, ReleaseOpensTheSiteOnlyOverTheLogo) {
    const QPoint onLogo(100, 30);
    const QPoint inControlOffLogo(230, 30);  // inside the control, right of the 205 x 58 logo
    const QPoint belowLogo(100, 60);
    const QPoint outside(400, 30);
    struct Case {
        const char* what;
        std::vector<QPoint> path;  // press at the first point, moves, release at the last
        size_t expectedOpens;
    };
    // What counts is a press anywhere in the control and a release over the logo. x = 230 is past
    // the logo's 205 columns, and y = 60 is past its 58 rows yet within the control's 63.
    const Case cases[] = {
        {"press and release on the logo", {onLogo, onLogo}, 1},
        {"moved off the logo before release", {onLogo, outside}, 0},
        {"released below the logo inside the control", {onLogo, belowLogo}, 0},
        {"off and back on", {onLogo, outside, onLogo}, 1},
        {"press beside the logo, release on it", {inControlOffLogo, onLogo}, 1},
    };
    for (const Case& c : cases) {
        opened_.clear();
        QTest::mousePress(&logo_, Qt::LeftButton, {}, c.path.front());
        // Starts at 1 because the press used the first point. The last point gets a move as well
        // as the release.
        for (size_t i = 1; i < c.path.size(); ++i) QTest::mouseMove(&logo_, c.path[i]);
        QTest::mouseRelease(&logo_, Qt::LeftButton, {}, c.path.back());
        EXPECT_EQ(opened_.size(), c.expectedOpens) << c.what;
        for (const QUrl& url : opened_) EXPECT_EQ(url, QUrl("https://example.test/"));
        EXPECT_FALSE(logo_.isPressed()) << c.what;
    }

    // A press that started elsewhere never reached the control: its release opens nothing.
    opened_.clear();
    QTest::mouseRelease(&logo_, Qt::LeftButton, {}, onLogo);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(LogoWndTest, SinksByOnePixelWhilePressedOverTheLogo) {
    // The expected background comes from the palette, so the test does not depend on the desktop's
    // colours.
    const QRgb face = logo_.palette().color(QPalette::Button).rgb();
    const QRgb red = qRgb(255, 0, 0);
    EXPECT_EQ(logo_.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(pixelAt(0, 0), red);
    EXPECT_EQ(pixelAt(1, 1), face);
    // Button face wherever the logo is transparent or absent.
    EXPECT_EQ(pixelAt(100, 30), face);
    EXPECT_EQ(pixelAt(240, 60), face);

    QTest::mousePress(&logo_, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_TRUE(logo_.isPressed());
    EXPECT_EQ(pixelAt(0, 0), face);
    EXPECT_EQ(pixelAt(1, 1), red);

    // Off the logo it rises while the button is still held, and sinks again on return.
    QTest::mouseMove(&logo_, QPoint(230, 20));
    EXPECT_FALSE(logo_.isPressed());
    EXPECT_EQ(pixelAt(0, 0), red);
    QTest::mouseMove(&logo_, QPoint(50, 20));
    EXPECT_EQ(pixelAt(1, 1), red);

    QTest::mouseRelease(&logo_, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(pixelAt(0, 0), red);
    // Leaving and coming back during one press still opens the site just once.
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(LogoWndTest, LosingTheMouseBeforeTheReleaseRaisesTheLogo) {
    const QPoint onLogo(50, 20);
    const QRgb red = qRgb(255, 0, 0);
    // Without a parent it is a window of its own, so activating it takes activation from the logo.
    QWidget other;
    QMenu popup;
    popup.addAction(QStringLiteral("item"));
    struct Case {
        const char* what;
        std::function<void()> takeTheMouse;
        std::function<void()> giveItBack;
    };
    const Case cases[] = {
        {"a popup opens",
         [&] {
             // Opens below the control, which is 63 pixels high.
             popup.popup(logo_.mapToGlobal(QPoint(0, 70)));
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&popup));
         },
         [&] { popup.close(); }},
        {"another window is activated",
         [&] {
             other.show();
             other.activateWindow();
             // Activation is up to the window system and arrives later, so it has to be waited
             // for.
             EXPECT_TRUE(QTest::qWaitFor([&] { return !logo_.isActiveWindow(); }));
         },
         [&] {
             other.hide();
             logo_.activateWindow();
             EXPECT_TRUE(QTest::qWaitFor([&] { return logo_.isActiveWindow(); }));
         }},
        {"a move arrives with the button up",
         [&] {
             // Built by hand to carry an empty button state: the control can only learn from it
             // that the button is no longer down.
             QMouseEvent move(QEvent::MouseMove, QPointF(onLogo),
                              logo_.mapToGlobal(QPointF(onLogo)), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
             QApplication::sendEvent(&logo_, &move);
         },
         [] {}},
        {"the control is hidden", [&] { logo_.hide(); }, [&] { logo_.show(); }},
    };
    // The logo's window must be active at the start, or the case that activates another window
    // would have nothing to take away.
    logo_.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logo_.isActiveWindow(); }));
    for (const Case& c : cases) {
        opened_.clear();
        QTest::mousePress(&logo_, Qt::LeftButton, {}, onLogo);
        EXPECT_TRUE(logo_.isPressed()) << c.what;
        c.takeTheMouse();
        EXPECT_FALSE(logo_.isPressed()) << c.what;
        c.giveItBack();
        // Checked after the mouse is given back, when the control is visible again in the hiding
        // case as well.
        EXPECT_EQ(pixelAt(0, 0), red) << c.what;
        // The release, should it still come, belongs to a press that was given up.
        QTest::mouseRelease(&logo_, Qt::LeftButton, {}, onLogo);
        EXPECT_TRUE(opened_.empty()) << c.what;
    }
}

}  // namespace
