/*
 * Shows a line of text over the window and hides it from an application-wide event filter, which
 * is installed in the constructor and removed in the destructor. say and placeAlong both go
 * through fit, so a new text or a new area puts the line back on the bottom edge.
 */
#include "widgets/status_note.h"

#include <QApplication>
#include <QEvent>
#include <QFile>

namespace vistrel {

StatusNote::StatusNote(QWidget* window) : QLabel(window) {
    setObjectName(QStringLiteral("statusNote"));
    setStyleSheet(
        QStringLiteral("background: rgba(0, 0, 0, 176); color: white; padding: 4px 8px;"));
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    // Every key and click passes here first, whichever widget of the window takes it.
    qApp->installEventFilter(this);
}

StatusNote::~StatusNote() {
    qApp->removeEventFilter(this);
}

void StatusNote::say(const std::string& text) {
    if (text.empty()) return;
    setText(QFile::decodeName(QByteArray::fromStdString(text)));
    fit();
    show();
    raise();
}

void StatusNote::sayLater(const std::string& text) {
    if (text.empty()) return;
    // With this as the context object, the queued call is dropped if the note is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, text] { say(text); }, Qt::QueuedConnection);
}

void StatusNote::placeAlong(const QRect& area) {
    area_ = area;
    fit();
}

void StatusNote::fit() {
    const int height = sizeHint().height();
    // QRect::bottom() is the last row inside the area: for rows 0 to 599 and a height of 24, the
    // top is 599 + 1 - 24 = 576.
    setGeometry(area_.left(), area_.bottom() + 1 - height, area_.width(), height);
}

bool StatusNote::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (isVisible() && (type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
                        type == QEvent::MouseButtonDblClick)) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget != nullptr && widget->window() == window()) hide();
    }
    return false;
}

}  // namespace vistrel
