#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class MyThread;

// One probed headset, copied by value.
struct _st_dev_probe_info {
    char com[64];   // port name, NUL-terminated
    char dev[16];   // device type; each text ends at its first NUL or fills its 16 bytes
    char mcu[16];   // MCU firmware version
    char hd[16];    // hardware version: selects the upgrade-package group
    char zyv[16];   // radio-module firmware version
    uint8_t type;   // role: 0 master, 1 slave, 2 none yet
};
static_assert(sizeof(_st_dev_probe_info) == 129, "the probe record is 129 bytes");

// A text of a probe record: up to its first NUL or to the field's end, read as UTF-8.
template <size_t N>
QString probe_text(const char (&field)[N])
{
    return QString::fromUtf8(field, int(qstrnlen(field, N)));
}

// Finds headsets: a scan thread probes every usable port without a card with the device
// information request (0xB1), at most four scans in a row per port, and announces each scan's
// result. Start and Stop are called from the GUI thread.
class UartProbe : public QObject {
    Q_OBJECT

public:
    struct st_ComNameRecord {
        QString name;
        int count;   // later scans that counted the port as probed, 0 to 3
    };

    static UartProbe* get_instance();
    // Does not stop a running scan: call Stop first.
    static void destroy_instance();

    int Start();
    // Waits for the scan thread while processing the caller's events. A Start or Stop reached
    // from those events returns at once.
    int Stop();

    QList<_st_dev_probe_info> get_dev_info_list();
    void list_clear();
    bool list_is_empty();

signals:
    void signal_find_dev();
    void signal_not_find_dev();

private:
    struct Request;

    UartProbe() = default;
    ~UartProbe() override = default;
    UartProbe(const UartProbe&) = delete;
    UartProbe& operator=(const UartProbe&) = delete;

    friend void UartScanfHandle(void*);
    void UartScanf();
    QList<Request> send_requests(const QStringList& ports);
    void collect_answers(long fifo, QList<Request>& pending);
    void take_record(const char* record, int size, QList<Request>& pending);
    bool is_detectable_ComNameRecordList(const QString& port);
    void refresh_ComNameRecordList(const QStringList& ports);
    void list_add_dev_info(const char* com, const char* payload, int len);
    // Sleeps ms, or less when Stop comes first.
    void pause(int ms);

    QMutex list_mutex;
    QList<_st_dev_probe_info> dev_list;
    bool started = false;
    bool stopping = false;   // Stop is waiting for the scan thread
    QMutex start_mutex;
    MyThread* scan_thread = nullptr;
    std::atomic<bool> running{false};
    QList<st_ComNameRecord> com_records;   // scan thread only
    QMutex pause_mutex;
    QWaitCondition pause_wake;

    static UartProbe* _Self;
    static QMutex _mutex;
};

// The scan thread's function: runs the scan loop of the instance.
void UartScanfHandle(void* arg);
