/*
 * Maps opaque session handles to serial sessions and their FIFOs, and turns session signals into
 * FIFO records. add_session starts a session, connects its signals and lists it; from then on a
 * message, error or time-out passes through its slot to record, which writes it to the session's
 * FIFO, where the read overloads pick it up. Sends go straight to the session. session_mutex
 * guards the two maps and the list, which must change together; where both locks are needed, it is
 * taken before BuffManage's own.
 */
#include "communication.h"

#include "buffmanage.h"
#include "loghead.h"
#include "singleton.h"
#include "uartsession.h"

#include <QMutexLocker>
#include <QSerialPort>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr int kHeader = int(sizeof(st_FifoEventRecord));

// Shared by every hub: a handle of a destroyed hub never names a later one's session.
std::atomic<quintptr> last_handle{0};

// The UTF-8 bytes of name, at most 63, then zeros to the end of the field.
void put_name(char (&field)[64], const QString& name)
{
    // Zeroing first and copying at most 63 bytes leaves a terminating NUL even after a longer
    // name, and no stale bytes reach the FIFO.
    std::memset(field, 0, sizeof field);
    const QByteArray utf8 = name.toUtf8();
    std::memcpy(field, utf8.constData(), size_t(std::min<int>(utf8.size(), sizeof field - 1)));
}

} // namespace

K3916_DEFINE_SINGLETON(Communication, new Communication)

long Communication::fifo_of(void* s)
{
    QMutexLocker lock(&session_mutex);
    return session_fifo_map.value(s, 0);
}

UartSession* Communication::listed(void* s)
{
    QMutexLocker lock(&session_mutex);
    return session_map.value(s, nullptr);
}

UartSession* Communication::for_write(void* s)
{
    UartSession* session = listed(s);
    if (!session)
        LOG_HEAD_AS("write") << "communication write bad param";
    return session;
}

void* Communication::add_session(QString com, QString fifo, bool jex_dir)
{
    auto* session = new UartSession(com, jex_dir);
    UartCfgStruct cfg{QSerialPort::Baud115200, QSerialPort::Data8,          QSerialPort::NoParity,
                      QSerialPort::OneStop,    QSerialPort::NoFlowControl, QSerialPort::AllDirections};
    if (session->init(cfg) != 0) {
        LOG_HEAD << QString("Communication Session Init failed");
        LOG_HEAD << "delete";
        delete session;
        return nullptr;
    }

    // Direct connections run the slots inside the emit, so record has copied the payload before
    // the emitting code goes on. An event that arrives before the session is listed below finds no
    // FIFO and is dropped.
    connect(session, &UartSession::uartsession_signal_ask_timeout, this, &Communication::on_timeout,
            Qt::DirectConnection);
    connect(session, &UartSession::uartsession_signal_on_err, this, &Communication::on_err,
            Qt::DirectConnection);
    connect(session, &UartSession::uartsession_signal_on_msg, this, &Communication::on_msg,
            Qt::DirectConnection);

    const long handle = BuffManage::get_instance()->open(fifo, BuffManage::EM_OPEN_DEFAULT);
    if (!handle) {
        session->deinit();
        delete session;
        return nullptr;
    }

    // Handles count up from 1 and are not addresses, so none is null and a new session cannot be
    // mistaken for a deleted one.
    void* s = reinterpret_cast<void*>(++last_handle);
    QMutexLocker lock(&session_mutex);
    session_fifo_map.insert(s, handle);
    session_map.insert(s, session);
    session_list.append(s);
    return s;
}

void Communication::del_session(QString com)
{
    remove_session([&com](void*, UartSession* session) { return session->get_comname() == com; });
}

void Communication::del_session(void* s)
{
    remove_session([s](void* handle, UartSession*) { return handle == s; });
}

void Communication::del_sessions(QList<void*> sessions)
{
    for (void* s : sessions)
        del_session(s);
}

// Unlists the first session that match accepts, then deletes it. match runs with session_mutex
// held, and the QMutex is not recursive, so match must not call a method that takes that lock,
// such as listed or fifo_of.
void Communication::remove_session(const std::function<bool(void* handle, UartSession* session)>& match)
{
    void* handle = nullptr;
    UartSession* session = nullptr;
    int left = 0;
    {
        QMutexLocker lock(&session_mutex);
        if (session_list.isEmpty())
            return;
        for (void* s : session_list) {
            if (match(s, session_map.value(s))) {
                handle = s;
                // This changes the map alone; session_list must stay as it is until the loop over
                // it has ended.
                session = session_map.take(s);
                break;
            }
        }
        if (session) {
            // Nothing the session still reports may reach the hub from here on.
            disconnect(session, nullptr, this, nullptr);
            BuffManage::get_instance()->close(session_fifo_map.take(handle));
            session_list.removeOne(handle);
            left = session_list.size();
        }
    }
    // session_mutex is free again from here, so a hub method called while the session is being
    // deleted can take it.
    if (!session) {
        qDebug("test deinit");
        return;
    }

    LOG_HEAD_AS("del_session") << "delete";
    if (session->isUnpacking()) {
        // Called from inside the session's own receive handler: it goes when that handler ends.
        session->delete_self_later();
        qDebug("delete later");
    } else {
        delete session;
    }
    qDebug("Session:%p deleted,%d", handle, left);
}

int Communication::write(char cmd, char* data, int len, void* s, int timeout_ms)
{
    UartSession* session = for_write(s);
    return session ? session->write(cmd, data, len, timeout_ms) : -1;
}

int Communication::write(char* data, int len, void* s, int timeout_ms)
{
    UartSession* session = for_write(s);
    return session ? session->write(data, len, timeout_ms) : -1;
}

int Communication::read(char* buf, int len, int timeout_ms, void* s)
{
    const long fifo = fifo_of(s);
    return fifo ? read(buf, len, timeout_ms, fifo) : -1;
}

int Communication::read(char* buf, int len, int timeout_ms, long fifo)
{
    return BuffManage::get_instance()->read(fifo, buf, len, timeout_ms);
}

int Communication::read(char* buf, int len, char& cmd, int timeout_ms, void* s)
{
    // The whole record must fit here, which leaves 1024 - 73 = 951 bytes for the payload. A longer
    // record is skipped by the FIFO and gives -1.
    char record[1024];
    const int got = read(record, int(sizeof record), timeout_ms, s);
    if (got < 1)
        return got;
    st_FifoEventRecord head;
    if (got < kHeader)
        return -1;
    std::memcpy(&head, record, sizeof head);
    // An error or time-out record has been consumed by now; it gives -1 and leaves cmd unchanged.
    if (head.type != EM_FIFO_EVENT_MSG)
        return -1;
    cmd = head.cmd;
    // The smallest of stored length, bytes read and caller's buffer wins: a 200-byte payload read
    // with len 50 gives 50, and the other 150 bytes are lost. A negative len gives 0.
    const int n = std::max(0, std::min({int(head.length), got - kHeader, len}));
    std::memcpy(buf, record + kHeader, size_t(n));
    return n;
}

long Communication::open_fifo(QString name)
{
    return BuffManage::get_instance()->open(name, BuffManage::EM_OPEN_DEFAULT);
}

int Communication::close_fifo(long fifo)
{
    return BuffManage::get_instance()->close(fifo);
}

bool Communication::set_baudrate(int baud, void* s)
{
    UartSession* session = listed(s);
    return session ? session->set_baudrate(baud) : false;
}

void Communication::set_debug_msg(bool on, void* s)
{
    if (UartSession* session = listed(s))
        session->set_debug_msg(on);
}

void Communication::set_timeout(int ms, void* s)
{
    if (UartSession* session = listed(s))
        session->timeout(ms);
}

QString Communication::get_com_name(void* s)
{
    UartSession* session = listed(s);
    return session ? session->get_comname() : QString();
}

void Communication::on_msg(char cmd, char* data, int len, void* s)
{
    if (static_cast<UartSession*>(s)->is_debug_set())
        qDebug("On Msg");
    record(static_cast<UartSession*>(s), EM_FIFO_EVENT_MSG, cmd, data, len);
}

void Communication::on_timeout(void* s)
{
    qDebug("On Timeout");
    record(static_cast<UartSession*>(s), EM_FIFO_EVENT_TIMEOUT, 0, nullptr, 0);
}

void Communication::on_err(void* s)
{
    qDebug("On Err");
    record(static_cast<UartSession*>(s), EM_FIFO_EVENT_ERR, 0, nullptr, 0);
}

void Communication::record(UartSession* session, EM_FIFO_EVENT_t type, char cmd, const char* payload, int len)
{
    long fifo = 0;
    {
        QMutexLocker lock(&session_mutex);
        // The signal carries the session, not its handle, so the handle is looked up backwards. An
        // unlisted session gives a null handle, which is never a key, and so 0.
        fifo = session_fifo_map.value(session_map.key(session, nullptr), 0);
    }
    // No FIFO, or a record no FIFO can hold: the event is lost, as a refused write would lose it.
    if (!fifo || len < 0 || len > BuffManage::LARGEST_RECORD - kHeader)
        return;

    // The check above limits len to 8184 - 73 = 8111, so header and payload at most fill this
    // buffer exactly.
    char buf[BuffManage::LARGEST_RECORD];
    // The packed type has alignment 1, so it may start at any char address. Construction sets no
    // header field, so each is filled in below.
    auto* rec = new (buf) st_FifoEventRecord;
    put_name(rec->com, session->get_comname());
    rec->type = type;
    rec->cmd = cmd;
    rec->length = len;
    if (len > 0)
        std::memcpy(rec->payload, payload, size_t(len));
    BuffManage::get_instance()->write(fifo, buf, kHeader + len);
}
