#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

// Line configuration: each field holds the numeric value of the QSerialPort enumeration named.
struct UartCfgStruct {
    int baud_rate;      // QSerialPort::BaudRate or any rate
    int data_bits;      // QSerialPort::DataBits
    int parity;         // QSerialPort::Parity
    int stop_bits;      // QSerialPort::StopBits
    int flow_control;   // QSerialPort::FlowControl
    int directions;     // QSerialPort::Directions the baud rate applies to
};

// Which serial ports the port list offers.
enum EM_PORT_RULE_t {
    EM_PORT_RULE_MACOS,     // call-out devices ("cu.") only
    EM_PORT_RULE_WINDOWS,
    EM_PORT_RULE_LINUX,
};

// How a Uart changes an open port's rate and writes to it, as one table: the seam where tests put
// in a port that refuses.
struct UartPortOps {
    // Sets the rate in both directions, at once on an open port; false when the port refuses it.
    bool (*set_baudrate)(QSerialPort& port, qint32 baud);
    // Queues the bytes for the port without waiting; the count it took, -1 when it refuses them.
    qint64 (*write)(QSerialPort& port, const QByteArray& bytes);
};

// The system's table.
const UartPortOps& uart_system_port_ops();
// Puts a table in place for every port's calls from now on (null: the system's again); from any thread.
void uart_set_port_ops(const UartPortOps* ops);

// One serial port: configuration, open/close, writes, received chunks by signal, a port error
// closes it. Used only from the thread that created it.
class Uart : public QObject {
    Q_OBJECT

public:
    explicit Uart(const QString& name, QObject* parent = nullptr);
    ~Uart() override;

    int uart_init(UartCfgStruct* cfg);
    void uart_set_cfg_info(UartCfgStruct* cfg);
    int uart_open(int mode);
    int uart_close();
    int uart_write(char* data, int length);
    int uart_read(char* buf, int size);
    // Hands on at once what reached the port and was not delivered yet, as a chunk of
    // uart_signal_ready_read, without waiting for the port's notification.
    void uart_take_waiting();
    bool uart_isopen();
    bool uart_set_baudrate(int baud);
    void uart_set_debug_msg(bool on);
    bool uart_is_debug_set();

    // The ports the program may probe, in the system's order, then the test ports named in
    // the environment variable K3916_EXTRA_PORTS (paths separated by ':') that exist.
    static void uart_get_all_com(QStringList& list);
    // Whether the port list offers a port under the given rule.
    static bool uart_port_wanted(EM_PORT_RULE_t rule, const QString& name, bool busy,
                                 const QString& description);

signals:
    void uart_signal_ready_read(QByteArray& data);
    void uart_signal_on_err();

public slots:
    void uart_slot_ready_read();
    void uart_slot_on_err(QSerialPort::SerialPortError error);

private:
    void apply_cfg(const UartCfgStruct& cfg);
    void discard_input();
    void dump(const char* title, const char* data, int size);

    QString _name;
    QSerialPort _port;
    bool _inited;
    bool _debug;
};
