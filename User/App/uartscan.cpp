// The prober's scan loop, in the scan thread.
#include "uartprobe.h"

#include "communication.h"
#include "uart.h"
#include "uimanage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

constexpr char CMD_DEVICE_INFO = char(0xB1);
constexpr int ANSWER_TIMEOUT_MS = 500;
// A record the FIFO lost (too long for the read buffer, or dropped by a full ring) counts
// as a time-out this long after the request's own time-out.
constexpr int LOST_RECORD_MS = ANSWER_TIMEOUT_MS + 1000;
constexpr int READ_BUFFER = 1024;
constexpr int HEADER = int(sizeof(st_FifoEventRecord));
const char* const PROBE_FIFO = "AllComFiFo";

// A text that ends at its first NUL or at the end of its field.
QByteArray field_text(const char* field, int size)
{
    return QByteArray(field, int(qstrnlen(field, size_t(std::max(size, 0)))));
}

} // namespace

// One request in flight, answered by the first record that names its port.
struct UartProbe::Request {
    QByteArray com;   // the port name as records carry it: UTF-8, at most 63 bytes
    void* session;
    QElapsedTimer sent;
};

void UartScanfHandle(void*)
{
    UartProbe::get_instance()->UartScanf();
}

void UartProbe::UartScanf()
{
    com_records.clear();
    const long fifo = Communication::get_instance()->open_fifo(PROBE_FIFO);
    if (!fifo)
        return;
    while (running) {
        QStringList ports;
        Uart::uart_get_all_com(ports);
        if (ports.isEmpty()) {
            pause(1000);
            refresh_ComNameRecordList(ports);
            continue;
        }
        QList<Request> pending = send_requests(ports);
        if (pending.isEmpty())
            pause(1000);
        else
            QCoreApplication::processEvents();   // the port writes on events: the requests leave now
        refresh_ComNameRecordList(ports);
        list_clear();
        collect_answers(fifo, pending);
        if (!running)
            break;   // a scan cut short by Stop announces nothing
        // No lock is held here: the card manager's blocking-queued slot reads the list.
        if (list_is_empty())
            emit signal_not_find_dev();
        else
            emit signal_find_dev();
    }
    Communication::get_instance()->close_fifo(fifo);
}

QList<UartProbe::Request> UartProbe::send_requests(const QStringList& ports)
{
    QList<Request> pending;
    for (const QString& port : ports) {
        if (!is_detectable_ComNameRecordList(port))
            continue;
        qDebug("Find Com:%s", qUtf8Printable(port));
        if (UiManage::get_instance()->is_exists(port)) {
            qDebug("Ui Already exists!");
            continue;
        }
        Communication* hub = Communication::get_instance();
        void* session = hub->add_session(port, PROBE_FIFO, true);
        if (!session)
            continue;
        if (hub->write(CMD_DEVICE_INFO, nullptr, 0, session, ANSWER_TIMEOUT_MS) == -1) {
            hub->del_session(session);
            continue;
        }
        Request request{port.toUtf8().left(63), session, QElapsedTimer()};
        request.sent.start();
        pending.append(request);
    }
    return pending;
}

void UartProbe::collect_answers(long fifo, QList<Request>& pending)
{
    Communication* hub = Communication::get_instance();
    char buf[READ_BUFFER];
    while (!pending.isEmpty() && running) {
        std::memset(buf, 0, sizeof buf);
        const int got = hub->read(buf, READ_BUFFER, 0, fifo);
        if (got > 0)
            take_record(buf, got, pending);
        for (int i = pending.size() - 1; i >= 0; --i) {
            if (pending[i].sent.hasExpired(LOST_RECORD_MS)) {
                qDebug("%s TimeOut", pending[i].com.constData());
                hub->del_session(pending[i].session);
                pending.removeAt(i);
            }
        }
        if (got <= 0 && !pending.isEmpty()) {
            QThread::msleep(5);
            QCoreApplication::processEvents();
        }
    }
    // Cut short by Stop: the requests still waiting go with their sessions.
    for (const Request& request : pending)
        hub->del_session(request.session);
    pending.clear();
}

void UartProbe::take_record(const char* record, int size, QList<Request>& pending)
{
    if (size < HEADER)
        return;
    st_FifoEventRecord head;
    std::memcpy(&head, record, sizeof head);
    const QByteArray com = field_text(head.com, sizeof head.com);
    const auto request = std::find_if(pending.begin(), pending.end(),
                                      [&com](const Request& r) { return r.com == com; });
    if (request == pending.end()) {
        // A second frame, or an answer after its time-out: the port has had its answer.
        qDebug("%s Record ignored", com.constData());
        return;
    }

    const char* payload = record + HEADER;
    const int length = std::max(0, std::min(int(head.length), size - HEADER));
    switch (head.type) {
    case EM_FIFO_EVENT_TIMEOUT:
        qDebug("%s TimeOut", com.constData());
        break;
    case EM_FIFO_EVENT_ERR:
        qDebug("%s ERR", com.constData());
        break;
    case EM_FIFO_EVENT_MSG:
        qDebug("%s MSG: %s", com.constData(), field_text(payload, length).constData());
        list_add_dev_info(head.com, payload, length);
        break;
    default:
        break;
    }
    Communication::get_instance()->del_session(request->session);
    pending.erase(request);
}

void UartProbe::list_add_dev_info(const char* com, const char* payload, int len)
{
    // The four 16-byte fields; what the answer did not carry reads as zero.
    char fields[64] = {};
    std::memcpy(fields, payload, size_t(std::min<int>(len, sizeof fields)));
    _st_dev_probe_info info{};
    std::memcpy(info.com, com, sizeof info.com - 1);
    std::memcpy(info.dev, fields, 16);
    std::memcpy(info.mcu, fields + 16, 16);
    std::memcpy(info.hd, fields + 32, 16);
    std::memcpy(info.zyv, fields + 48, 16);

    const QByteArray dev = field_text(info.dev, 16);
    qDebug("Dev:%s,MCU:%s,HD:%s,ZYV:%s", dev.constData(), field_text(info.mcu, 16).constData(),
           field_text(info.hd, 16).constData(), field_text(info.zyv, 16).constData());
    if (dev.contains("k3916-BS")) {
        info.type = 0;
    } else if (dev.contains("k3916-PU")) {
        info.type = 1;
    } else if (dev.contains("k3916-XX")) {
        info.type = 2;
    } else {
        qDebug("Unknown Dev Type");
        return;
    }
    QMutexLocker lock(&list_mutex);
    dev_list.append(info);
}
