#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every Qt log message of the process while it lives (from any thread), so tests
// can assert log lines. Installs its handler on construction and restores the previous one.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Number of messages equal to text.
    int count(const QString& text) const;
    // Number of messages containing text.
    int count_containing(const QString& text) const;
    bool has(const QString& text) const { return count(text) > 0; }
    // Index of the first message equal to text at or after from, -1 when none.
    int index_of(const QString& text, int from = 0) const;
    void clear();

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString&);

    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};
