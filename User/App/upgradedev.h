#pragma once

#include "spihex.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>

class QFile;

// The version record a card hands to UpgradeDev::Start.
struct _st_dev_ver_info {
    int dev_type = 0;      // 0 master, 1 slave: selects the package directory
    QString mcu_ver;       // what the headset reported
    QString zyv_ver;
    QString hd_ver;
    QString new_mcu_ver;   // what the package holds
    QString new_zyv_ver;
};

// The upgrade worker of one card, bound to one serial port. Its signals are emitted from the
// worker thread and reach the card queued. Deleting it stops a running upgrade; it then emits nothing.
class UpgradeDev : public QThread {
    Q_OBJECT

public:
    // The radio module's mails as they stand on the line: 'F', Length, payload, CRC-16 (low byte first).
#pragma pack(push, 1)
    struct st_zyv_send_packet {
        uint8_t header;
        uint16_t Length;
        uint8_t payload[2057];   // up to 2055 payload bytes, the CRC right behind them
    };
    struct st_zyv_recv_packet {
        uint8_t header;
        uint16_t Length;
        uint8_t payload[257];    // at most 255 used
        uint16_t crc;            // as received
    };
#pragma pack(pop)
    using st_hex_record = ::st_hex_record;
    enum EM_ZYV_RW_EVENT_t { EM_ZYV_READ = 0, EM_ZYV_WRITE = 1 };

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
    // Worker thread, before anything is sent: the files of the parts to install can be read.
    // A file that is missing, is no plain file or cannot be opened, an MCU image or a loader its
    // transfer cannot send, or a radio image the reader refuses or that holds no data fails the
    // run with a line naming the file and its first fault (a missing MCU image or .spihex with the
    // finder's or the reader's own line).
    bool check_package();
    void log_damaged(const char* function, const QString& path, const QString& fault);
    // Opens a package file for reading; false (logged as function, naming the file) when it is
    // no plain file (a folder would pass the finders, a pipe would never end) or cannot be opened.
    bool open_package_file(const char* function, QFile& file);
    // A package file read whole; false (logged as function, naming the file) when it cannot be
    // opened, holds fewer than 1 or more than max_size bytes or reads short.
    bool read_package_file(const char* function, const QString& path, qint64 max_size, QByteArray& bytes);
    // The MCU image as its transfer sends it: at most as many bytes as the file-size command takes.
    bool read_mcu_image(const QString& path, QByteArray& bytes);

    // Worker thread: the MCU part over Jex; 0 on success, -1 on failure.
    int mcu_burn();
    int send_mcu_upg_start_cmd(void* session);
    int send_mcu_upg_file_size(int size, void* session);
    int send_mcu_upg_file(QString path, void* session);
    int send_mcu_upg_file_pack(char* packet, int len, void* session);
    int send_mcu_upg_finish_cmd(void* session);
    // 0xA1 with the byte of the part it starts (0x34 the MCU's boot loader, 0x36 the radio module).
    int start_cmd(char part, void* session);

    // Worker thread: the radio part; 0 on success, -1 on failure.
    int DeviceUpgradeZyvFirmware();
    bool enter_bootmode();
    int send_zyv_upg_start_cmd(void* session);
    bool check_flash_loader();
    bool upgrade_zyv_erase_sectors();
    bool program_firmware(EM_ZYV_RW_EVENT_t mode);
    bool verify_firmware_flash();
    int finish_upgrade();
    // False with the reader's text of the line's fault in fault.
    bool spihex_data_parse(unsigned char* line, st_hex_record* record, QString& fault);
    // The CRC-32 update without start value or complement and the record checksum, as the reader
    // computes them (nothing here calls these two); a wait that processes this thread's events,
    // false when a stop request cut it short.
    unsigned int crc32_(unsigned int crc, unsigned char* buf, unsigned int len);
    unsigned char check_sum(unsigned char* buf, unsigned char len);
    bool delay_ms(int ms);

    // Worker thread: the radio link (boot downloads, baud change, mails).
    bool download_preloader();
    bool change_baudrate(unsigned int baud);
    bool download_flashloader();
    bool send_flash_loader_packet(st_zyv_send_packet* packet);
    bool wait_zyv_cfm(unsigned char code, unsigned int polls, st_zyv_recv_packet& mail);
    bool flash_loader_msg_unpack(char* bytes, unsigned int count, st_zyv_recv_packet* mail);
    char crc_xor(char start, char* bytes, unsigned int count);
    unsigned short crc16_1(char* bytes, unsigned short count);

    // Raw bytes on the session, repeated until all are written; false when a write fails.
    bool raw_write(const char* data, int len);
    // Polls up to 3000 times for a raw chunk holding the byte; false on an error or time-out record.
    bool raw_wait(char byte);
    enum class RawWait { Found, Failed, TimedOut };
    // Polls the session until found() takes a raw chunk, an error or time-out record comes (Failed),
    // a stop is requested (Failed) or the polls are spent.
    RawWait wait_raw(unsigned polls, const std::function<bool(const char* chunk, int size)>& found);
    // A loader as the boot downloads send it: at most as many bytes as their length field takes.
    bool read_loader(const QString& path, QByteArray& bytes);
    // Sends the request whose payload of size bytes stands in zyv_tx and waits for its confirm.
    bool send_request(size_t size, unsigned char confirm, st_zyv_recv_packet& mail);

    // Opens `session` on the port; on failure logs "Can not open Com:" as function.
    bool open_session(const char* function);
    // Deletes `session` (in the worker thread, which owns it) and forgets the handle.
    void close_session();

    // Sends cmd as a Jex frame with its answer time-out and waits for the answer frame of the
    // same command, other frames skipped. 0 on the answer; -1 when the send fails, an error or
    // time-out record comes, no answer comes within the time-out plus 500 ms, or a stop is requested.
    int jex_request(char cmd, char* payload, int len, int timeout_ms, void* s);
    // One poll of the session for a wait: the next event record into buf (its length, or -1 when
    // none fits). With none new, while the wait runs (spent false), this thread's events are
    // processed, waiting for the next one (0). Once its time is spent they are processed once
    // more, without waiting, and the FIFO read again: what reached the port while this thread
    // was held up is still taken. `looked` marks that last look; after it, 0 ends the wait.
    // A wait that must end by itself keeps a timer running in this thread to wake it.
    int poll_event(char* buf, int len, void* s, bool spent, bool& looked);

    // The stop request of the destructor: every poll and sleep of the run honours it.
    bool stop_requested() const { return stopping.load(std::memory_order_acquire); }
    // A plain sleep (no events processed) that a stop request cuts short; false when it did.
    bool sleep_unless_stopped(int ms);
    // Progress and result reach the card only while no stop is requested; the result ends the run.
    void report_progress(int value);
    void report_finished(bool ok);

    uint32_t flash_crc = 0xFFFFFFFF;
    uint32_t region_num = 0;
    st_flash_region regions[spihex::kMaxRegions] = {};
    QString com;
    uint32_t upg_flags = 0;
    int progress_div = 1;
    bool started = false;
    QMutex mutex;              // guards started
    void* session = nullptr;   // null whenever no session is open
    _st_dev_ver_info ver_info;

    st_zyv_send_packet zyv_tx{};   // the mail being sent

    QMutex stop_mutex;         // guards the stop request against the signals, the sleeps and in_run
    QWaitCondition stop_wake;
    std::atomic<bool> stopping{false};
    bool in_run = false;       // the thread is inside run(): its event dispatcher exists

    // Tests drive the radio link operations one by one.
    friend struct UpgradeDevAccess;
};
