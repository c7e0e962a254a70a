#pragma once

#include <QTest>
#include <functional>

// Runs the event loop until condition holds; false after ten seconds, so a fault fails the test
// instead of hanging it. The deadline is generous: it is never what a test measures.
inline bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
}
