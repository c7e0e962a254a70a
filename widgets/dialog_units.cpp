#include "widgets/dialog_units.h"

#include <QFont>
#include <QFontMetrics>

namespace vistrel {

namespace {

// a * b / c rounded half away from zero, so that positions and sizes land on the same pixels a
// dialog template would give.
int mulDivRounded(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogBaseUnits dialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogBaseUnits{(letters + 26) / 52, metrics.height()};
}

int dluToPixelsX(const DialogBaseUnits& units, int dlu) {
    return mulDivRounded(dlu, units.x, 4);
}

int dluToPixelsY(const DialogBaseUnits& units, int dlu) {
    return mulDivRounded(dlu, units.y, 8);
}

QRect dluRect(const DialogBaseUnits& units, int x, int y, int width, int height) {
    // Edges are mapped, not sizes, so neighbouring controls meet exactly.
    const int left = dluToPixelsX(units, x);
    const int top = dluToPixelsY(units, y);
    const int right = dluToPixelsX(units, x + width);
    const int bottom = dluToPixelsY(units, y + height);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace vistrel
