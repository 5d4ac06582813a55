#pragma once

#include <QThread>

// Runs one plain function with one untyped argument in a thread of its own, started at once.
// No event loop runs in it: objects the function creates get their events only when it calls
// QCoreApplication::processEvents. Owned (and deleted) by its creator.
class MyThread : public QThread {
    Q_OBJECT

public:
    MyThread(void (*function)(void*), void* argument, QObject* parent = nullptr);
    // Ends a still running thread forcibly and waits for it: a last resort.
    ~MyThread() override;

protected:
    void run() override;

private:
    void (*_function)(void*);
    void* _argument;
};
