/*
 * Drives the calling thread's Qt events by hand; pump_for is pump_until with a condition that
 * never holds.
 */
#include "pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

bool pump_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            return true;
        // Events run before this check, so even a zero timeout processes them once.
        if (clock.elapsed() >= timeout_ms)
            return done();
        QThread::msleep(1);
    }
}

void pump_for(int ms)
{
    pump_until([] { return false; }, ms);
}
