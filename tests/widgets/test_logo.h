#pragma once

#include <QColor>
#include <QImage>

#include "widgets/logo_wnd.h"

// A logo-sized picture for main windows made in tests; its look does not matter.
inline QImage testLogo() {
    QImage logo(205, 58, QImage::Format_ARGB32);
    logo.fill(QColor(40, 80, 160, 200));
    vistrel::premultiplyLogo(logo);
    return logo;
}
