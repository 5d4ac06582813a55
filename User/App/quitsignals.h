#pragma once

#include <QObject>

#include <csignal>

// Turns SIGTERM, SIGINT and SIGHUP into signal_quit, delivered by the event loop of the thread
// that made the object, so that the program can end as a window close ends it rather than at
// once. A signal the process was started with ignored stays ignored. One object at a time; when
// it goes, the signals' earlier handling is back.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    void signal_quit();

#ifdef Q_OS_UNIX
private:
    void take_signals();

    int wake_read = -1;                 // the event loop's end of the socket pair
    struct sigaction earlier[3] = {};   // SIGTERM, SIGINT and SIGHUP as they were handled
#endif
};
