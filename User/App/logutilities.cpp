#include "logutilities.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextCodec>

#include <cstdio>
#include <cstdlib>

QMutex log_mutex;

namespace {

// True while this thread runs the handler. A message that the Qt code it calls raises meanwhile
// would wait for log_mutex, which this thread holds: it goes to the console only.
thread_local bool in_handler = false;

void echo_to_console(const QString& msg)
{
    QByteArray bytes = msg.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString file_text(QtMsgType type, const QString& msg)
{
    switch (type) {
    case QtDebugMsg:
        return msg;
    case QtWarningMsg:
        return QStringLiteral("Warning: ") + msg;
    case QtCriticalMsg:
        return QStringLiteral("Critical: ") + msg;
    case QtFatalMsg:
        return QStringLiteral("Fatal: ") + msg;
    case QtInfoMsg:
        return QStringLiteral("Info: ") + msg;
    }
    return msg;
}

} // namespace

void myMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (in_handler) {
        echo_to_console(msg);
        return;
    }
    QMutexLocker lock(&log_mutex);
    in_handler = true;
    // Qt's codec registry is gone late in the process's exit: then there is nothing to set.
    if (QTextCodec* utf8 = QTextCodec::codecForName("UTF-8"))
        QTextCodec::setCodecForLocale(utf8);
    echo_to_console(msg);

    // Never destroyed: a message logged while the process exits (a static's destructor, an atexit
    // function) still finds it open. Lines go out as UTF-8 bytes, through no text stream, whose
    // codec Qt deletes at exit; each is flushed at once.
    static QFile& outFile = *new QFile(QStringLiteral("debuglog.txt"));

    // An unopenable file (a read-only working directory, a folder of that name) is tried again at
    // the next message.
    if (!outFile.isOpen())
        outFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (outFile.isOpen() && !msg.contains(QLatin1String("console"))) {
        outFile.write((file_text(type, msg) + QLatin1Char('\n')).toUtf8());
        outFile.flush();
    }

    in_handler = false;
    if (type == QtFatalMsg)
        std::abort();
}
