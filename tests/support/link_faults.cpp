#include "link_faults.h"

#include "fpool.h"

#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPort>

namespace {

QMutex faults_mutex;
QString failing_fifo;
QString refusing_port;

bool matches(const QString& fault, const QString& name)
{
    QMutexLocker lock(&faults_mutex);
    return !fault.isEmpty() && fault == name;
}

// A port's path as it was opened: QSerialPort names a device below /dev without that prefix.
QString path_of(const QSerialPort& port)
{
    const QString name = port.portName();
    return name.startsWith('/') ? name : QStringLiteral("/dev/") + name;
}

} // namespace

void fail_fifo_opens(const QString& name)
{
    QMutexLocker lock(&faults_mutex);
    failing_fifo = name;
}

void refuse_port_writes(const QString& path)
{
    QMutexLocker lock(&faults_mutex);
    refusing_port = path;
}

// The linker's names for the wrapped functions and the originals; QIODevice::write(const char*,
// qint64) is a member, so its object comes first.
extern "C" {

fpool_handle_t* __real_fpool_open(const char* name, int32_t oflags);
qint64 __real__ZN9QIODevice5writeEPKcx(QIODevice* device, const char* data, qint64 size);

fpool_handle_t* __wrap_fpool_open(const char* name, int32_t oflags)
{
    if (name && matches(failing_fifo, QString::fromUtf8(name)))
        return nullptr;
    return __real_fpool_open(name, oflags);
}

qint64 __wrap__ZN9QIODevice5writeEPKcx(QIODevice* device, const char* data, qint64 size)
{
    const auto* port = qobject_cast<const QSerialPort*>(device);
    if (port && matches(refusing_port, path_of(*port)))
        return -1;
    return __real__ZN9QIODevice5writeEPKcx(device, data, size);
}

} // extern "C"
