#include "port_faults.h"

#include "uart.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QSerialPort>
#include <QVector>

namespace {

// The table holds plain functions: the faults in place live here, by the name a port goes by.
QMutex faults_mutex;
QVector<QPair<QString, qint32>> refused_rates;
QVector<QString> refused_writes;

bool refuses_rate(const QSerialPort& port, qint32 baud)
{
    QMutexLocker lock(&faults_mutex);
    return refused_rates.contains({port.portName(), baud});
}

bool refuses_writes(const QSerialPort& port)
{
    QMutexLocker lock(&faults_mutex);
    return refused_writes.contains(port.portName());
}

bool faulty_set_baudrate(QSerialPort& port, qint32 baud)
{
    return !refuses_rate(port, baud) && uart_system_port_ops().set_baudrate(port, baud);
}

qint64 faulty_write(QSerialPort& port, const QByteArray& bytes)
{
    return refuses_writes(port) ? -1 : uart_system_port_ops().write(port, bytes);
}

const UartPortOps kFaultyOps{faulty_set_baudrate, faulty_write};

// The name the port goes by once opened on that path (QSerialPort drops a leading "/dev/").
QString name_of(const QString& path)
{
    return QSerialPort(path).portName();
}

} // namespace

PortFaults::PortFaults()
{
    uart_set_port_ops(&kFaultyOps);
}

PortFaults::~PortFaults()
{
    uart_set_port_ops(nullptr);
    QMutexLocker lock(&faults_mutex);
    refused_rates.clear();
    refused_writes.clear();
}

void PortFaults::refuse_rate(const QString& path, int baud)
{
    const QString name = name_of(path);
    QMutexLocker lock(&faults_mutex);
    refused_rates.append({name, baud});
}

void PortFaults::refuse_writes(const QString& path)
{
    const QString name = name_of(path);
    QMutexLocker lock(&faults_mutex);
    refused_writes.append(name);
}
