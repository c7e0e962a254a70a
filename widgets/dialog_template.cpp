#include "widgets/dialog_template.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

namespace vistrel {

DialogTemplate::DialogTemplate(QWidget& dialog)
    : dialog_(dialog), units_(dialogBaseUnits(dialog.font())) {}

void DialogTemplate::place(QWidget* widget, int id, int x, int y, int w, int h) const {
    widget->setObjectName(QString::number(id));
    widget->setGeometry(dluRect(units_, x, y, w, h));
}

QLabel* DialogTemplate::label(int id, const char* text, Qt::Alignment align, int x, int y, int w,
                              int h) const {
    auto* l = new QLabel(QString::fromUtf8(text), &dialog_);
    l->setAlignment(align | Qt::AlignTop);
    place(l, id, x, y, w, h);
    // Fonts wider than the one the template was drawn for would clip a text: the label then
    // grows away from its aligned edge. Labels are transparent, so a neighbour stays visible.
    const int missing = l->sizeHint().width() - l->width();
    if (missing > 0) {
        QRect r = l->geometry();
        if (align & Qt::AlignRight)
            r.setLeft(r.left() - missing);
        else if (align & Qt::AlignHCenter)
            r.adjust(-missing / 2, 0, missing - missing / 2, 0);
        else
            r.setRight(r.right() + missing);
        l->setGeometry(r);
    }
    return l;
}

QFrame* DialogTemplate::separator(int id, int x, int y, int w, int h) const {
    auto* frame = new QFrame(&dialog_);
    frame->setFrameShape(QFrame::VLine);
    frame->setFrameShadow(QFrame::Sunken);
    place(frame, id, x, y, w, h);
    return frame;
}

QLineEdit* DialogTemplate::edit(int id, int x, int y, int w, int h) const {
    auto* e = new QLineEdit(&dialog_);
    // A drop anywhere on the window opens a folder; the fields must not take it as text.
    e->setAcceptDrops(false);
    place(e, id, x, y, w, h);
    return e;
}

QComboBox* DialogTemplate::combo(int id, int x, int y, int w) const {
    auto* c = new QComboBox(&dialog_);
    c->setMaxVisibleItems(10);
    place(c, id, x, y, w, 14);
    return c;
}

}  // namespace vistrel
