#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

// The version record a card hands to UpgradeDev::Start.
struct _st_dev_ver_info {
    int dev_type = 0;      // 0 master, 1 slave: selects the package directory
    QString mcu_ver;       // what the headset reported
    QString zyv_ver;
    QString hd_ver;
    QString new_mcu_ver;   // what the package holds
    QString new_zyv_ver;
};

// One region of the radio-module image: [start, end) and the CRC-32 of its bytes.
struct st_flash_region {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t crc = 0;
};

// The upgrade worker of one card, bound to one serial port. Its signals are emitted from the
// worker thread and reach the card queued. Deleting it stops a running upgrade; it then emits nothing.
class UpgradeDev : public QThread {
    Q_OBJECT

public:
    explicit UpgradeDev(QString com, QObject* parent = nullptr);
    ~UpgradeDev() override;

    // 0 when the worker runs (also when it already did), -1 when neither part needs upgrading.
    int Start(_st_dev_ver_info& info);

signals:
    void signal_upg_progress(int value);
    void signal_upg_finished(bool Ok);

protected:
    void run() override;

private:
    // Worker thread: the MCU part over Jex; 0 on success, -1 on failure.
    int mcu_burn();
    int send_mcu_upg_start_cmd(void* session);
    int send_mcu_upg_file_size(int size, void* session);
    int send_mcu_upg_file(QString path, void* session);
    int send_mcu_upg_file_pack(char* packet, int len, void* session);
    int send_mcu_upg_finish_cmd(void* session);

    // Worker thread: the radio part; 0 on success, -1 on failure.
    int DeviceUpgradeZyvFirmware();

    // Opens `session` on the port; on failure logs "Can not open Com:" as function.
    bool open_session(const char* function);
    // Deletes `session` (in the worker thread, which owns it) and forgets the handle.
    void close_session();

    // Sends cmd as a Jex frame with its answer time-out and waits for the answer frame of the
    // same command, other frames skipped. 0 on the answer; -1 when the send fails, an error or
    // time-out record comes, no answer comes within the time-out plus 500 ms, or a stop is requested.
    int jex_request(char cmd, char* payload, int len, int timeout_ms, void* s);
    // One poll of the session: the next event record into buf (its length); when none is new,
    // this thread's events are processed, waiting for the next one (0, or -1 when no record
    // fits). A wait that must end by itself keeps a timer running in this thread to wake it.
    int poll_event(char* buf, int len, void* s);

    // The stop request of the destructor: every poll and sleep of the run honours it.
    bool stop_requested() const { return stopping.load(std::memory_order_acquire); }
    // A plain sleep (no events processed) that a stop request cuts short; false when it did.
    bool sleep_unless_stopped(int ms);
    // Progress and result reach the card only while no stop is requested; the result ends the run.
    void report_progress(int value);
    void report_finished(bool ok);

    uint32_t flash_crc = 0xFFFFFFFF;
    uint32_t region_num = 0;
    st_flash_region regions[10] = {};
    QString com;
    uint32_t upg_flags = 0;
    int progress_div = 1;
    bool started = false;
    QMutex mutex;              // guards started
    void* session = nullptr;   // null whenever no session is open
    _st_dev_ver_info ver_info;

    QMutex stop_mutex;         // guards the stop request against the signals, the sleeps and in_run
    QWaitCondition stop_wake;
    std::atomic<bool> stopping{false};
    bool in_run = false;       // the thread is inside run(): its event dispatcher exists
};
