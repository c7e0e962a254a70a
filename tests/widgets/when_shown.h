#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Runs act on the first visible window of type T once it appears (a modal dialog blocks the test
// until it ends). Should it never appear, whatever modal window is up is closed after ten
// seconds, so a fault fails the test instead of hanging it.
template <typename T>
void actWhenShown(std::function<void(T*)> act) {
    auto* poll = new QTimer;
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, act, waited] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(window); found && found->isVisible()) {
                poll->stop();
                poll->deleteLater();
                act(found);
                return;
            }
        }
        if (waited->elapsed() > 10000) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "expected window never appeared";
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    poll->start(10);
}
