/*
 * Installs a package's firmware on one headset over its port, in a thread of its own. Start
 * compares versions and flags the parts to install; run then checks the package's files, burns the
 * MCU image, pauses and goes on to the radio-module part, giving up at the first failure. MCU
 * commands pass through jex_request, which writes one frame and turns the thread's events until
 * poll_event hands it the answer. mutex guards started, while stop_mutex ties the destructor's
 * stop request to the timed pauses and the signals, so a stopped run ends early and reports no
 * result.
 */
#include "upgradedev.h"

#include "buffmanage.h"
#include "communication.h"
#include "loghead.h"
#include "upgvermanage.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t UPG_MCU = 1u << 0;
constexpr uint32_t UPG_ZYV = 1u << 1;

constexpr char CMD_START = char(0xA1);
constexpr char CMD_FILE_SIZE = char(0xA2);
constexpr char CMD_FILE_PACK = char(0xA3);
constexpr char CMD_FINISH = char(0xA4);
constexpr char MCU_ID = 0x34;   // first payload byte of every MCU upgrade command

constexpr int START_TIMEOUT_MS = 5000;
constexpr int FILE_SIZE_TIMEOUT_MS = 1000;
constexpr int FILE_PACK_TIMEOUT_MS = 1000;
constexpr int FINISH_TIMEOUT_MS = 5000;
// Added to a command's own time-out, so the session's time-out record normally arrives first: the
// start command waits 5000 ms there and 5500 ms here.
constexpr int ANSWER_MARGIN_MS = 500;

constexpr int RECONNECT_MS = 4000;
constexpr int PART_PAUSE_MS = 5000;

constexpr int PACK_DATA = 1024;
// Two leading bytes, the part's ID and the packet number, then the data: 1026 bytes in all.
constexpr int PACK_SIZE = 2 + PACK_DATA;

constexpr int RECORD_HEADER = int(sizeof(st_FifoEventRecord));

} // namespace

UpgradeDev::UpgradeDev(QString com, QObject* parent) : QThread(parent), com(std::move(com)) {}

UpgradeDev::~UpgradeDev()
{
    {
        QMutexLocker lock(&stop_mutex);
        // Set under stop_mutex, because the reporting methods check the flag and emit under the
        // same lock: once it is set, no further signal leaves the run.
        stopping.store(true, std::memory_order_release);
        stop_wake.wakeAll();
        // A poll waiting in the thread's event processing wakes up too; while the run holds on
        // to `in_run` the thread's event dispatcher exists.
        if (in_run)
            eventDispatcher()->wakeUp();
    }
    // The run deletes its own session on every way out.
    wait();
}

int UpgradeDev::Start(_st_dev_ver_info& info)
{
    QMutexLocker lock(&mutex);
    if (started) {
        LOG_HEAD << "Already Started";
        return 0;
    }
    // Without the package's versions nothing says what its files are: they are not installed.
    if (info.new_mcu_ver.isEmpty() || info.new_zyv_ver.isEmpty()) {
        LOG_HEAD << "The package names no version to install";
        return -1;
    }
    // A previous run no longer reads upg_flags or ver_info here: it cleared started under mutex
    // after its last use of them, and only its final report can remain.
    upg_flags = 0;
    // The part counts as current when the package's text contains the headset's: "V1.2.3" covers
    // an installed "1.2.3" and leaves the flag clear.
    if (!info.new_mcu_ver.contains(info.mcu_ver))
        upg_flags |= UPG_MCU;
    if (!info.new_zyv_ver.contains(info.zyv_ver))
        upg_flags |= UPG_ZYV;
    if (upg_flags == 0) {
        LOG_HEAD << "There is no need to Upg";
        return -1;
    }
    ver_info = info;
    // The previous run has reported its result but may still be returning: start() would do nothing.
    wait();
    start();
    // Setting this after start() is sound because mutex is still held: even a run that fails at
    // once has to wait for it before clearing started.
    started = true;
    return 0;
}

void UpgradeDev::run()
{
    {
        QMutexLocker lock(&stop_mutex);
        in_run = true;
    }
    // With both parts to install, the MCU part fills only the first half of the progress: its 30
    // is reported as 15 and its 100 as 50.
    progress_div = (upg_flags & UPG_ZYV) ? 2 : 1;
    bool ok = check_package();
    if (ok && (upg_flags & UPG_MCU))
        ok = mcu_burn() == 0;
    if (ok && (upg_flags & UPG_MCU) && (upg_flags & UPG_ZYV))
        ok = sleep_unless_stopped(PART_PAUSE_MS);
    if (ok && (upg_flags & UPG_ZYV))
        ok = DeviceUpgradeZyvFirmware() == 0;
    {
        // Cleared before the result is reported, so a receiver of signal_upg_finished can call
        // Start again and is not told that a run is under way.
        QMutexLocker lock(&mutex);
        started = false;
    }
    report_finished(ok);
}

// Runs before the first command is sent, so an unreadable file ends the run while the headset is
// still untouched. The bytes read here are dropped; mcu_burn reads the image again.
bool UpgradeDev::check_package()
{
    UpgVerManage* package = UpgVerManage::get_instance();
    const QString& hd_ver = ver_info.hd_ver;
    const int role = ver_info.dev_type;
    QByteArray image;
    if (upg_flags & UPG_MCU) {
        const QString path = package->get_internal_upg_mcu_file(hd_ver, role);
        if (path.isEmpty() || !read_mcu_image(path, image))
            return false;
    }
    if (!(upg_flags & UPG_ZYV))
        return true;
    const struct {
        QString path;
        const char* name;
    } loaders[] = {
        {package->get_internal_upg_zyv_preloader_file(hd_ver, role), UpgVerManage::kPreLoaderName},
        {package->get_internal_upg_zyv_flashloader_file(hd_ver, role), UpgVerManage::kFlashLoaderName},
    };
    for (const auto& loader : loaders) {
        if (loader.path.isEmpty()) {
            // The finder names only the folder; which loader is missing is said here.
            const QString dir = package->get_internal_upg_zyv_dir(hd_ver, role);
            if (!dir.isEmpty())
                log_damaged(__func__, dir + loader.name, "missing");
            return false;
        }
        if (!read_loader(loader.path, image))
            return false;
    }
    return program_firmware(EM_ZYV_READ);
}

void UpgradeDev::log_damaged(const char* function, const QString& path, const QString& fault)
{
    LOG_HEAD_AS(function) << QString("damaged package file %1: %2").arg(path, fault);
}

bool UpgradeDev::open_package_file(const char* function, QFile& file)
{
    // Also catches a path that does not exist, so that case is logged as "not a plain file" and
    // not as a failed open.
    if (!QFileInfo(file.fileName()).isFile()) {
        log_damaged(function, file.fileName(), "not a plain file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        log_damaged(function, file.fileName(), "cannot be opened: " + file.errorString());
        return false;
    }
    return true;
}

bool UpgradeDev::read_package_file(const char* function, const QString& path, qint64 max_size, QByteArray& bytes)
{
    QFile file(path);
    if (!open_package_file(function, file))
        return false;
    const qint64 size = file.size();
    bytes = file.readAll();
    // readAll gives no error of its own, so a read that broke off shows only as fewer bytes than
    // the size taken before it. An empty file is refused as well.
    if (size < 1 || size > max_size || bytes.size() != size) {
        const QString fault = QString("cannot be sent: %1 bytes (1 to %2), %3 read");
        log_damaged(function, path, fault.arg(size).arg(max_size).arg(bytes.size()));
        return false;
    }
    return true;
}

bool UpgradeDev::read_mcu_image(const QString& path, QByteArray& bytes)
{
    // The image size travels as an int in the size command, which sets the upper limit.
    return read_package_file(__func__, path, std::numeric_limits<int>::max(), bytes);
}

// Needs two sessions: the first start command makes the headset restart, and after the pause a
// second one on a reopened port begins the transfer of size, packets and finish command. Returns 0
// only when all were answered.
int UpgradeDev::mcu_burn()
{
    if (!open_session(__func__))
        return -1;
    const auto fail = [this] {
        close_session();
        return -1;
    };
    const auto progress = [this](int value) { report_progress(value / progress_div); };

    const QString path = UpgVerManage::get_instance()->get_internal_upg_mcu_file(ver_info.hd_ver, ver_info.dev_type);
    if (path.isEmpty())
        return fail();

    if (send_mcu_upg_start_cmd(session) != 0)
        return fail();
    progress(10);

    // The headset restarts into its boot loader.
    close_session();
    // Returns without fail(): the first session is closed by now, and a second one was either not
    // tried or not opened.
    if (!sleep_unless_stopped(RECONNECT_MS) || !open_session(__func__))
        return -1;
    progress(20);

    if (send_mcu_upg_start_cmd(session) != 0)
        return fail();
    progress(30);

    // A file that vanished since the check has size 0 here, which send_mcu_upg_file_size refuses.
    if (send_mcu_upg_file_size(int(QFileInfo(path).size()), session) != 0)
        return fail();
    progress(40);

    // Dumping every packet would put the whole image into the log.
    Communication::get_instance()->set_debug_msg(false, session);
    const int sent = send_mcu_upg_file(path, session);
    // Switched back on before the result is looked at, so a failed transfer does not leave the
    // session's dump off.
    Communication::get_instance()->set_debug_msg(true, session);
    if (sent != 0)
        return fail();
    progress(98);

    if (send_mcu_upg_finish_cmd(session) != 0)
        return fail();
    progress(100);

    close_session();
    return 0;
}

int UpgradeDev::send_mcu_upg_start_cmd(void* session)
{
    return start_cmd(MCU_ID, session);
}

int UpgradeDev::start_cmd(char part, void* session)
{
    char payload[] = {part};
    if (jex_request(CMD_START, payload, int(sizeof payload), START_TIMEOUT_MS, session) != 0)
        return -1;
    qDebug("get cmd 0xA1");
    return 0;
}

int UpgradeDev::send_mcu_upg_file_size(int size, void* session)
{
    if (size < 1)
        return -1;
    // Twelve bytes: the ID, a NUL-terminated file name and the size with its highest byte first.
    // 70000 is 0x00011170 and goes out as 00 01 11 70.
    char payload[] = {MCU_ID, 'p', 'p', '.', 'b', 'i', 'n', 0,
                      char(uint32_t(size) >> 24), char(uint32_t(size) >> 16), char(uint32_t(size) >> 8), char(size)};
    if (jex_request(CMD_FILE_SIZE, payload, int(sizeof payload), FILE_SIZE_TIMEOUT_MS, session) != 0)
        return -1;
    qDebug("get cmd 0xA2");
    return 0;
}

int UpgradeDev::send_mcu_upg_file(QString path, void* session)
{
    QByteArray image;
    if (!read_mcu_image(path, image))
        return -1;
    char packet[PACK_SIZE];
    // Incremented before use, so the first packet is number 1; the byte wraps, and packet 256
    // carries 0.
    uint8_t number = 0;
    for (int offset = 0; offset < image.size(); offset += PACK_DATA) {
        // The last packet keeps the full length and is filled up with 0xFF: an image of 2500 bytes
        // goes out as 1024, 1024 and 452 bytes, the last followed by 572 fill bytes.
        const int n = std::min(image.size() - offset, PACK_DATA);
        packet[0] = MCU_ID;
        packet[1] = char(++number);
        std::memcpy(packet + 2, image.constData() + offset, size_t(n));
        std::memset(packet + 2 + n, 0xFF, size_t(PACK_DATA - n));
        // Waits for this packet's answer before the next one is built, so one packet at a time is
        // under way.
        if (send_mcu_upg_file_pack(packet, PACK_SIZE, session) != 0)
            return -1;
    }
    return 0;
}

int UpgradeDev::send_mcu_upg_file_pack(char* packet, int len, void* session)
{
    return jex_request(CMD_FILE_PACK, packet, len, FILE_PACK_TIMEOUT_MS, session);
}

int UpgradeDev::send_mcu_upg_finish_cmd(void* session)
{
    char payload[] = {MCU_ID, 0x00};
    if (jex_request(CMD_FINISH, payload, int(sizeof payload), FINISH_TIMEOUT_MS, session) != 0)
        return -1;
    qDebug("get cmd 0xA4");
    return 0;
}

bool UpgradeDev::open_session(const char* function)
{
    session = Communication::get_instance()->add_session(com, "FiFo" + com, true);
    if (!session) {
        LOG_HEAD_AS(function) << "Can not open Com:" + com;
        return false;
    }
    return true;
}

void UpgradeDev::close_session()
{
    Communication::get_instance()->del_session(session);
    session = nullptr;
}

// Sends one command and blocks until its answer: 0 for a message record with the same command
// byte, -1 for an error or time-out record, a failed write, a stop request or the limit running
// out. A message for another command is passed over and the wait goes on.
int UpgradeDev::jex_request(char cmd, char* payload, int len, int timeout_ms, void* s)
{
    if (stop_requested() || Communication::get_instance()->write(cmd, payload, len, s, timeout_ms) == -1)
        return -1;
    // Any complete frame stops the session's answer timer: the wait keeps a limit of its own,
    // whose expiry also wakes the poll.
    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    // The timer lives in this thread, so the lambda runs inside poll_event's event processing and
    // a plain bool is enough.
    QObject::connect(&limit, &QTimer::timeout, [&expired] { expired = true; });
    limit.start(timeout_ms + ANSWER_MARGIN_MS);
    // Room for the largest record a FIFO carries: a long answer is never skipped.
    char record[BuffManage::LARGEST_RECORD];
    bool looked = false;
    while (!stop_requested()) {
        // Taken before the poll, since the limit can expire during it. Such an expiry counts only
        // from the next round, which looks for an answer once more before giving up.
        const bool spent = expired;
        if (poll_event(record, int(sizeof record), s, spent, looked) >= RECORD_HEADER) {
            st_FifoEventRecord head;
            std::memcpy(&head, record, sizeof head);
            if (head.type == EM_FIFO_EVENT_MSG && head.cmd == cmd)
                return 0;
            if (head.type == EM_FIFO_EVENT_ERR || head.type == EM_FIFO_EVENT_TIMEOUT)
                return -1;
        } else if (spent && looked) {
            // Reached only when the limit has passed, events were processed once more and the
            // session holds no further record; records still queued are read one per round before
            // that.
            LOG_HEAD << "no answer to cmd 0x" + QString::number(uint8_t(cmd), 16).toUpper();
            return -1;
        }
    }
    return -1;
}

// Reads a record if one is there. Before the limit it otherwise sleeps until an event and returns
// empty-handed, leaving the read to the caller's next round. After the limit it makes one last
// pass without sleeping, marks it in looked and reads again; from then on it only reads.
int UpgradeDev::poll_event(char* buf, int len, void* s, bool spent, bool& looked)
{
    Communication* hub = Communication::get_instance();
    const int got = hub->read(buf, len, 0, s);
    if (got >= 1 || (spent && looked))
        return got;
    if (!spent) {
        // Records come only from this thread's event processing: sleep until the port, a timer
        // or a stop request has something, rather than waking every millisecond.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return got;
    }
    looked = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return hub->read(buf, len, 0, s);
}

bool UpgradeDev::sleep_unless_stopped(int ms)
{
    QDeadlineTimer deadline(ms);
    QMutexLocker lock(&stop_mutex);
    // The lock is held from the check until the wait begins, so the destructor's wakeAll cannot
    // fall between them. The loop sleeps on after a wake-up without cause, with the deadline
    // unchanged.
    while (!stop_requested() && !deadline.hasExpired())
        stop_wake.wait(&stop_mutex, deadline);
    return !stop_requested();
}

void UpgradeDev::report_progress(int value)
{
    QMutexLocker lock(&stop_mutex);
    if (!stop_requested())
        emit signal_upg_progress(value);
}

void UpgradeDev::report_finished(bool ok)
{
    QMutexLocker lock(&stop_mutex);
    // Cleared even when stopped, and under the lock the destructor holds while it uses the
    // dispatcher: the thread cannot finish, and take its dispatcher along, in the middle of that.
    in_run = false;
    if (!stop_requested())
        emit signal_upg_finished(ok);
}
