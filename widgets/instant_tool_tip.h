#pragma once

#include <QObject>

namespace vistrel {

// An event filter that shows a widget's tool tip the moment the cursor enters it, not after the
// usual delay.
class InstantToolTip : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vistrel
