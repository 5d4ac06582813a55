/*
 * Wraps one QSerialPort: writes and single rate changes go out through a replaceable table of
 * calls, received bytes leave as chunks by signal, and a reported port error closes the port
 * before listeners hear of it. A port must be configured with uart_init before uart_open accepts
 * it. The error and ready-read slots are connected only while the port is open. Handlers can close
 * the port in the middle of a call, which is why some methods test isOpen a second time.
 */
#include "uart.h"

#include "buildflavour.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtGlobal>

#include <atomic>

namespace {

bool system_set_baudrate(QSerialPort& port, qint32 baud)
{
    return port.setBaudRate(baud, QSerialPort::AllDirections);
}

qint64 system_write(QSerialPort& port, const QByteArray& bytes)
{
    return port.write(bytes);
}

const UartPortOps kSystemPortOps{system_set_baudrate, system_write};
// Atomic because the table may be replaced from another thread during use. Only the pointer is
// kept, so a table put in place must outlive its use.
std::atomic<const UartPortOps*> port_ops{&kSystemPortOps};

#if K3916_WINDOWS_BUILD
constexpr EM_PORT_RULE_t BUILD_PORT_RULE = EM_PORT_RULE_WINDOWS;
#elif defined(Q_OS_MACOS)
constexpr EM_PORT_RULE_t BUILD_PORT_RULE = EM_PORT_RULE_MACOS;
#else
constexpr EM_PORT_RULE_t BUILD_PORT_RULE = EM_PORT_RULE_LINUX;
#endif

// Every byte as "%x " (lower-case, no leading zeros, a blank after each).
QByteArray hex_line(const char* data, int size)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray line;
    line.reserve(size * 3);
    for (int i = 0; i < size; ++i) {
        // Where plain char is signed, a byte such as 0xBB would be negative and index before the
        // digit table. As unsigned it prints as "bb ", and 0x0A as "a ".
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (b >= 0x10)
            line.append(digits[b >> 4]);
        line.append(digits[b & 0x0F]);
        line.append(' ');
    }
    return line;
}

} // namespace

const UartPortOps& uart_system_port_ops()
{
    return kSystemPortOps;
}

void uart_set_port_ops(const UartPortOps* ops)
{
    port_ops = ops ? ops : &kSystemPortOps;
}

Uart::Uart(const QString& name, QObject* parent)
    : QObject(parent), _name(name), _inited(false), _debug(true)
{
    qDebug("Uart Construct! port:%s", qUtf8Printable(_name));
}

Uart::~Uart()
{
    uart_close();
    qDebug("Uart Disconstruct! port:%s", qUtf8Printable(_name));
}

void Uart::apply_cfg(const UartCfgStruct& cfg)
{
    _port.setPortName(_name);
    // This sets the rate on the port directly and does not go through the replaceable table,
    // unlike uart_set_baudrate.
    _port.setBaudRate(cfg.baud_rate, QSerialPort::Directions(cfg.directions));
    _port.setDataBits(QSerialPort::DataBits(cfg.data_bits));
    _port.setParity(QSerialPort::Parity(cfg.parity));
    _port.setStopBits(QSerialPort::StopBits(cfg.stop_bits));
    _port.setFlowControl(QSerialPort::FlowControl(cfg.flow_control));
}

int Uart::uart_init(UartCfgStruct* cfg)
{
    if (!cfg) {
        qDebug("uart init failed!  bad parm!!");
        return -1;
    }
    if (_inited) {
        qDebug("uart init failed!  already inited!!");
        return -1;
    }
    apply_cfg(*cfg);
    // uart_close does not reset this, so a closed port can be opened again without another
    // uart_init, and a second uart_init is refused. Later changes go through uart_set_cfg_info.
    _inited = true;
    return 0;
}

void Uart::uart_set_cfg_info(UartCfgStruct* cfg)
{
    if (!cfg) {
        qDebug("uart_set_cfg_info failed!  bad parm!!");
        return;
    }
    apply_cfg(*cfg);
}

void Uart::discard_input()
{
    // Drops what the driver holds as well as what Qt has buffered. A failed flush has raised
    // a port error, whose handler may have closed the port.
    if (_port.clear(QSerialPort::Input))
        _port.readAll();
}

int Uart::uart_open(int mode)
{
    if (!_inited) {
        qDebug("Uart Not init! port:%s", qUtf8Printable(_name));
        return -1;
    }
    if (_port.isOpen()) {
        qDebug("Uart already open! port:%s", qUtf8Printable(_name));
        return -1;
    }
    if (!_port.open(QIODevice::OpenMode(mode))) {
        qDebug("Uart Open failed! port:%s", qUtf8Printable(_name));
        return -1;
    }
    // Connected after the open, so a failed open is reported by the return value alone. Connected
    // before the flush, so an error raised by it reaches uart_slot_on_err, which closes the port;
    // the isOpen test below then turns that into a failed open.
    connect(&_port, &QSerialPort::errorOccurred, this, &Uart::uart_slot_on_err);
    connect(&_port, &QSerialPort::readyRead, this, &Uart::uart_slot_ready_read);
    discard_input();
    if (!_port.isOpen()) {
        qDebug("Uart Open failed! port:%s", qUtf8Printable(_name));
        return -1;
    }
    return 0;
}

int Uart::uart_close()
{
    if (!_port.isOpen()) {
        qDebug("Uart not open! port:%s", qUtf8Printable(_name));
        return -1;
    }
    // The slots are disconnected before the flush, so an error raised while closing cannot
    // re-enter this method through uart_slot_on_err. It also keeps a later uart_open from
    // connecting them twice.
    disconnect(&_port, &QSerialPort::errorOccurred, this, &Uart::uart_slot_on_err);
    disconnect(&_port, &QSerialPort::readyRead, this, &Uart::uart_slot_ready_read);
    discard_input();
    _port.close();
    return 0;
}

int Uart::uart_write(char* data, int length)
{
    if (!data || length <= 0) {
        qDebug("uart_write Bad parm! port:%s", qUtf8Printable(_name));
        return -1;
    }
    if (!_port.isOpen()) {
        qDebug("Uart not open! port:%s", qUtf8Printable(_name));
        return -1;
    }
    const QByteArray bytes(data, length);
    const qint64 written = port_ops.load()->write(_port, bytes);
    if (written == -1) {
        qDebug("uart_write failed! port:%s", qUtf8Printable(_name));
        return -1;
    }
    // Dumps only the bytes the port accepted, which is the count returned and may be less than
    // length.
    if (_debug)
        dump("Uart Write Success: size = %d", bytes.constData(), int(written));
    return int(written);
}

int Uart::uart_read(char*, int)
{
    return 0;
}

void Uart::uart_take_waiting()
{
    if (!_port.isOpen())
        return;
    // A look without waiting: what the port holds comes through its own ready-read. Finding
    // nothing is the port's time-out error, which says nothing about the line.
    disconnect(&_port, &QSerialPort::errorOccurred, this, &Uart::uart_slot_on_err);
    // If data is there, readyRead fires inside this call, so uart_slot_ready_read and its
    // receivers have run by the time it returns.
    _port.waitForReadyRead(0);
    if (!_port.isOpen())
        return;   // a receiver closed it: the connections went with the close
    connect(&_port, &QSerialPort::errorOccurred, this, &Uart::uart_slot_on_err);
    // Errors raised while the slot was disconnected were not delivered, so the stored one is
    // examined by hand. A time-out is cleared so that it does not linger as the port's last error;
    // anything else takes the normal error path, where NoError is ignored.
    const QSerialPort::SerialPortError error = _port.error();
    if (error == QSerialPort::TimeoutError)
        _port.clearError();
    else
        uart_slot_on_err(error);
}

bool Uart::uart_isopen()
{
    return _port.isOpen();
}

bool Uart::uart_set_baudrate(int baud)
{
    return port_ops.load()->set_baudrate(_port, baud);
}

void Uart::uart_set_debug_msg(bool on)
{
    _debug = on;
}

bool Uart::uart_is_debug_set()
{
    return _debug;
}

void Uart::dump(const char* title, const char* data, int size)
{
    // The title is the format string, so it must hold exactly one integer conversion, which
    // receives size.
    qDebug(title, size);
    qDebug("%s", hex_line(data, size).constData());
    qDebug("End Printf");
}

void Uart::uart_slot_ready_read()
{
    if (!_port.isOpen()) {
        qDebug("Uart not open! port:%s", qUtf8Printable(_name));
        return;
    }
    // Receivers get a reference to this local, so it is valid only during the emit, and a change
    // made by one receiver is seen by the next.
    QByteArray data = _port.readAll();
    if (_debug)
        dump("Uart Ready Read: size = %d", data.constData(), data.size());
    emit uart_signal_ready_read(data);
}

void Uart::uart_slot_on_err(QSerialPort::SerialPortError error)
{
    // Clearing an error also emits errorOccurred, with NoError; without this test that would close
    // a working port.
    if (error == QSerialPort::NoError)
        return;
    qDebug("串口断开连接或其它错误:%s : %d", qUtf8Printable(_name), int(error));
    // Closing first means receivers of the signal already see uart_isopen return false.
    uart_close();
    emit uart_signal_on_err();
}

bool Uart::uart_port_wanted(EM_PORT_RULE_t rule, const QString& name, bool busy,
                            const QString& description)
{
    if (busy || description.isEmpty())
        return false;
    // Only the macOS rule looks at the name: "cu.usbserial" passes and "tty.usbserial" does not.
    // The other rules accept whatever is idle and has a description.
    return rule != EM_PORT_RULE_MACOS || name.contains("cu.", Qt::CaseSensitive);
}

void Uart::uart_get_all_com(QStringList& list)
{
    list.clear();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (uart_port_wanted(BUILD_PORT_RULE, info.portName(), info.isBusy(), info.description()))
            list.append(info.portName());
    }
    // Test aid: pseudo-terminals that stand in for headsets, listed while they exist, as an
    // adaptor is while it is plugged in.
    const QString extra = qEnvironmentVariable("K3916_EXTRA_PORTS");
    // These paths bypass uart_port_wanted, so they need no description. An unset variable adds
    // nothing.
    for (const QString& path : extra.split(':', Qt::SkipEmptyParts)) {
        if (QFileInfo::exists(path))
            list.append(path);
    }
}
