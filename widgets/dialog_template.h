#pragma once

#include <Qt>

#include "widgets/dialog_units.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

namespace vistrel {

// Builds a dialog's controls as its template lists them: each control is a child of the dialog,
// named by its id (so it is found again by that) and placed in dialog units of the dialog's font.
class DialogTemplate {
public:
    explicit DialogTemplate(QWidget& dialog);

    const DialogBaseUnits& units() const { return units_; }
    void place(QWidget* widget, int id, int x, int y, int w, int h) const;
    // A label wider than its rectangle in the dialog's font grows away from its aligned edge.
    QLabel* label(int id, const char* text, Qt::Alignment align, int x, int y, int w, int h) const;
    QFrame* separator(int id, int x, int y, int w, int h) const;
    // A text field that takes no drops.
    QLineEdit* edit(int id, int x, int y, int w, int h) const;
    // A closed combo is as tall as a button; the template's height is its open list.
    QComboBox* combo(int id, int x, int y, int w) const;

private:
    QWidget& dialog_;
    DialogBaseUnits units_;
};

}  // namespace vistrel
