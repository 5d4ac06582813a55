#include "mythread.h"

// The parent is not used: the creator owns the thread object.
MyThread::MyThread(void (*function)(void*), void* argument, QObject*)
    : QThread(nullptr), _function(function), _argument(argument)
{
    start(QThread::InheritPriority);
}

MyThread::~MyThread()
{
    if (isRunning()) {
        terminate();
        wait();
    }
}

void MyThread::run()
{
    _function(_argument);
}
