/*
 * Collects Qt log messages in a list that tests can query. Qt calls the static handler, which
 * finds the living capture through g_active and appends to its lines_. Messages are not passed on
 * to the previous handler while the capture lives.
 */
#include "log_capture.h"

#include <QMutexLocker>

#include <cstdlib>

namespace {
LogCapture* g_active = nullptr;
QMutex g_active_mutex;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_active_mutex);
    if (g_active)
        std::abort();   // one capture at a time
    g_active = this;
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    // Holding the lock waits for a handler that is appending; one that gets the lock later finds
    // g_active null and returns.
    QMutexLocker lock(&g_active_mutex);
    qInstallMessageHandler(previous_);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    QMutexLocker lock(&g_active_mutex);
    if (!g_active)
        return;
    // Lock order is g_active_mutex, then mutex_; the queries take mutex_ alone.
    QMutexLocker inner(&g_active->mutex_);
    g_active->lines_.append(msg);
    if (qEnvironmentVariableIsSet("K3916_TEST_LOG"))
        fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex_);
    return lines_;
}

int LogCapture::count(const QString& text) const
{
    QMutexLocker lock(&mutex_);
    return int(lines_.count(text));
}

int LogCapture::count_containing(const QString& text) const
{
    QMutexLocker lock(&mutex_);
    int n = 0;
    for (const QString& line : lines_)
        n += line.contains(text) ? 1 : 0;
    return n;
}

int LogCapture::index_of(const QString& text, int from) const
{
    QMutexLocker lock(&mutex_);
    return int(lines_.indexOf(text, from));
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex_);
    lines_.clear();
}
