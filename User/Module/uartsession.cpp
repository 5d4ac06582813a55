#include "uartsession.h"

#include "buildflavour.h"
#include "jex.h"

#include <QTimer>

UartSession::UartSession(const QString& name, bool host, QObject* parent)
    : QObject(parent),
      _pCom(new Uart(name)),
      _name(name),
      _timer(new QTimer),
      _inited(false),
      _jex(new Jex(host)),
      _framed(true),
      _unpacking(false),
      _delete_later(false)
{
    // A coarse timer may fire up to 5 % early: a headset would be declared silent before its time.
    _timer->setTimerType(Qt::PreciseTimer);
    _timer->stop();
}

UartSession::~UartSession()
{
    deinit();
    delete _pCom;
    delete _timer;
    delete _jex;
}

int UartSession::init(UartCfgStruct& cfg)
{
    if (_inited) {
        qDebug("Already Inited");
        return -1;
    }
    if (!_pCom) {
        qDebug("_pCom is NULL!");
        return -1;
    }
    if (_pCom->uart_init(&cfg) != 0 || _pCom->uart_open(QIODevice::ReadWrite) != 0) {
        qDebug("Init err!");
        return -1;
    }
    connect(_timer, &QTimer::timeout, this, &UartSession::session_slot_ask_timeout);
    connect(_pCom, &Uart::uart_signal_ready_read, this, &UartSession::session_slot_ready_read);
    connect(_pCom, &Uart::uart_signal_on_err, this, &UartSession::session_slot_on_err);
    connect(this, &UartSession::signal_start_timer, this, &UartSession::slot_start_timer);
    _inited = true;
    return 0;
}

void UartSession::deinit()
{
    if (!_inited) {
        qDebug("Not Inited");
        return;
    }
    if (!_pCom) {
        qDebug("_pCom is NULL!");
        return;
    }
    disconnect(_timer, &QTimer::timeout, this, &UartSession::session_slot_ask_timeout);
    disconnect(_pCom, &Uart::uart_signal_ready_read, this, &UartSession::session_slot_ready_read);
    disconnect(_pCom, &Uart::uart_signal_on_err, this, &UartSession::session_slot_on_err);
    disconnect(this, &UartSession::signal_start_timer, this, &UartSession::slot_start_timer);
    _timer->stop();
    _pCom->uart_close();
    _inited = false;
}

int UartSession::write(char cmd, char* payload, int length, int timeout_ms)
{
    if (!_jex || !_pCom || !_timer) {
        qDebug("bad param");
        return -1;
    }
    // A length no frame can carry is refused here rather than cut to 16 bits.
    packegebuf frame;
    const int size = length >= 0 && length <= JEX_MAX_PAYLOAD
                         ? _jex->jex_pack(cmd, payload, static_cast<unsigned short>(length), &frame)
                         : -1;
    return send(frame, size, timeout_ms, true);
}

int UartSession::write(char* data, int length, int timeout_ms)
{
    if (!_jex || !_pCom || !_timer) {
        qDebug("bad param");
        return -1;
    }
    return send(data, length, timeout_ms, false);
}

void UartSession::unpack(const QByteArray& data)
{
    databuf payload;
    char cmd = 0;
    unsigned short length = 0;
    for (const char byte : data) {
        const int result = _jex->jex_unpack(byte, &cmd, &payload, &length);
        if (result == 3) {
            qDebug("错误的JEX包");
        } else if (result == 2) {
            _timer->stop();
            emit uartsession_signal_on_msg(cmd, payload, length, this);
        }
    }
}

int UartSession::send(char* data, int length, int timeout_ms, bool framed)
{
#if K3916_WINDOWS_BUILD
    const bool started_early = framed && timeout_ms != 0;
    if (started_early)
        _timer->start(timeout_ms);
#endif
    const int written = _pCom->uart_write(data, length);
    if (written == -1) {
#if K3916_WINDOWS_BUILD
        if (started_early)
            _timer->stop();
#endif
        qDebug("write err");
        return -1;
    }
    if (timeout_ms != 0) {
#if K3916_WINDOWS_BUILD
        if (!framed)
            _timer->start(timeout_ms);
#else
        emit signal_start_timer(timeout_ms);
#endif
    }
    _framed = framed;
    return written;
}

void UartSession::timeout(int ms)
{
    _timer->start(ms);
}

bool UartSession::isUnpacking()
{
    return _unpacking;
}

void UartSession::delete_self_later()
{
    _delete_later = true;
}

QString& UartSession::get_comname()
{
    return _name;
}

bool UartSession::set_baudrate(int baud)
{
    return _pCom->uart_set_baudrate(baud);
}

void UartSession::set_debug_msg(bool on)
{
    _pCom->uart_set_debug_msg(on);
}

bool UartSession::is_debug_set()
{
    return _pCom->uart_is_debug_set();
}

void UartSession::slot_start_timer(int ms)
{
    _timer->start(ms);
}

void UartSession::session_slot_ask_timeout()
{
    // The time may have run out while this thread was held up after it last looked at the port:
    // an answer that reached the port before then still counts, and taking it stops the timer.
    _pCom->uart_take_waiting();
    if (!_timer->isActive())
        return;
    qDebug("串口超时");
    _timer->stop();
    emit uartsession_signal_ask_timeout(this);
}

void UartSession::session_slot_on_err()
{
    qDebug("UartSession On Err");
    emit uartsession_signal_on_err(this);
}

void UartSession::session_slot_ready_read(QByteArray& data)
{
    // Raw chunks too: a receiver may ask for the session's deletion while either mode runs.
    _unpacking = true;
    if (_framed) {
        unpack(data);
    } else {
        _timer->stop();
        emit uartsession_signal_on_msg(0, data.data(), data.size(), this);
    }
    _unpacking = false;

    if (_delete_later) {
        // The port is still inside its own notification: go quiet now, free the memory
        // once control is back in the event loop.
        deinit();
        deleteLater();
        qDebug("deleted this");
    }
}
