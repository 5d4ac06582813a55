#include "uartprobe.h"

#include "loghead.h"
#include "mythread.h"
#include "singleton.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

K3916_DEFINE_SINGLETON(UartProbe, new UartProbe)

int UartProbe::Start()
{
    QMutexLocker lock(&start_mutex);
    if (stopping)
        return 0;   // reached from the events Stop processes while it waits
    if (started) {
        LOG_HEAD << "Already started!";
        return 0;
    }
    running = true;
    scan_thread = new MyThread(&UartScanfHandle, nullptr);
    started = true;
    return 0;
}

int UartProbe::Stop()
{
    MyThread* thread = nullptr;
    {
        QMutexLocker lock(&start_mutex);
        if (stopping)
            return 0;
        if (!started) {
            LOG_HEAD << "Not Start!";
            return 0;
        }
        started = false;
        running = false;
        stopping = true;
        thread = scan_thread;
        scan_thread = nullptr;
    }
    {
        QMutexLocker lock(&pause_mutex);
        pause_wake.wakeAll();
    }
    // No lock is held here: the scan thread may wait in a blocking-queued signal whose slot
    // runs in these events, and those events may call Start or Stop. Each 5 ms pause watches
    // the thread end.
    while (!thread->wait(5))
        QCoreApplication::processEvents();
    delete thread;
    QMutexLocker lock(&start_mutex);
    stopping = false;
    return 0;
}

void UartProbe::pause(int ms)
{
    const QDeadlineTimer deadline(ms);
    QMutexLocker lock(&pause_mutex);
    while (running && !deadline.hasExpired())
        pause_wake.wait(&pause_mutex, deadline);
}

QList<_st_dev_probe_info> UartProbe::get_dev_info_list()
{
    QMutexLocker lock(&list_mutex);
    return dev_list;
}

void UartProbe::list_clear()
{
    QMutexLocker lock(&list_mutex);
    dev_list.clear();
}

bool UartProbe::list_is_empty()
{
    QMutexLocker lock(&list_mutex);
    return dev_list.isEmpty();
}

// Port names are compared whole: a counted-out "ttyUSB10" says nothing about "ttyUSB1".
bool UartProbe::is_detectable_ComNameRecordList(const QString& port)
{
    for (st_ComNameRecord& record : com_records) {
        if (record.name == port) {
            if (record.count >= 3)
                return false;
            ++record.count;
            return true;
        }
    }
    return true;
}

void UartProbe::refresh_ComNameRecordList(const QStringList& ports)
{
    QList<st_ComNameRecord> fresh;
    for (const QString& port : ports) {
        st_ComNameRecord record{port, 0};
        for (const st_ComNameRecord& old : com_records) {
            if (old.name == port) {
                record.count = old.count;
                break;
            }
        }
        fresh.append(record);
    }
    com_records = fresh;
}
