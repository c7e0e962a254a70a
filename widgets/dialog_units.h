#pragma once

#include <QRect>

class QFont;

namespace vistrel {

// The pixels a dialog unit stands for, from the dialog font: baseX is the average width of the
// letters "A".."Z" and "a".."z", baseY the font's height.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};

DialogBaseUnits dialogBaseUnits(const QFont& font);

// Dialog units to pixels: x = dlu * baseX / 4, y = dlu * baseY / 8, rounded to the nearest pixel.
int dluToPixelsX(const DialogBaseUnits& units, int dlu);
int dluToPixelsY(const DialogBaseUnits& units, int dlu);
QRect dluRect(const DialogBaseUnits& units, int x, int y, int width, int height);

}  // namespace vistrel
