#pragma once

#include <QLabel>
#include <string>

namespace vistrel {

// What the last action did or needs ("Moved 4 image(s) ..."), in a line along the bottom of the
// window's picture area, over the grid or the loupe. It stays until the next key or click in the
// window; a modal dialog's keys and clicks leave it.
class StatusNote : public QLabel {
    Q_OBJECT
public:
    explicit StatusNote(QWidget* window);
    ~StatusNote() override;

    // Shows text now; an empty text changes nothing.
    void say(const std::string& text);
    // Shows text once the events being handled are over: a text that arrives inside a move or
    // resize of the window must not change widgets from there.
    void sayLater(const std::string& text);
    // The area whose bottom edge the line runs along, in the window's coordinates.
    void placeAlong(const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    QRect area_;
};

}  // namespace vistrel
