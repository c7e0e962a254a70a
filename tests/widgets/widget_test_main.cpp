#include <gtest/gtest.h>

#include <QApplication>

namespace vistrel {}
using namespace vistrel;

// Widget tests run real widgets, on the offscreen platform unless another one is asked for (for
// example xcb under Xvfb); one application object for all. The first offscreen screen is
// desktop-sized: its default is narrower than the window's minimum width, so no placement could
// lie wholly on it. A second, small one lies below it, as small as a desktop at scale factor 2.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VISTREL_OFFSCREEN_SCREEN);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
