#pragma once

#include "uart.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class Jex;
class QTimer;

// One conversation with one device on one serial port: Jex frames (framed mode) or raw bytes
// (raw mode), chosen by the last successful write; received data becomes messages in that mode.
// Reports messages, answer time-outs and port errors with the session as an opaque pointer.
// Lives in, and is used only from, the thread that created it.
class UartSession : public QObject {
    Q_OBJECT

public:
    UartSession(const QString& name, bool host, QObject* parent = nullptr);
    ~UartSession() override;

    int init(UartCfgStruct& cfg);
    void deinit();
    // Framed: sends cmd with its payload as one Jex frame.
    int write(char cmd, char* payload, int length, int timeout_ms);
    // Raw: sends the bytes as they are.
    int write(char* data, int length, int timeout_ms);
    void timeout(int ms);
    // Whether the receive handler runs (in either mode).
    bool isUnpacking();
    // Deletes the session at the end of the receive handler that is running.
    void delete_self_later();
    QString& get_comname();
    bool set_baudrate(int baud);
    void set_debug_msg(bool on);
    bool is_debug_set();

signals:
    void uartsession_signal_ask_timeout(void* session);
    // The payload is valid only while the signal is delivered.
    void uartsession_signal_on_msg(char cmd, char* payload, int length, void* session);
    void uartsession_signal_on_err(void* session);
    void signal_start_timer(int ms);

public slots:
    void session_slot_ask_timeout();
    void session_slot_ready_read(QByteArray& data);
    void session_slot_on_err();
    void slot_start_timer(int ms);

private:
    int send(char* data, int length, int timeout_ms, bool framed);
    // Emits one message per complete frame in data.
    void unpack(const QByteArray& data);

    Uart* _pCom;
    QString _name;
    QTimer* _timer;
    bool _inited;
    Jex* _jex;
    bool _framed;
    bool _unpacking;
    bool _delete_later;
};
