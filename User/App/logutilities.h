#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

// Serialises every call of myMessageHandler, in whatever thread logs.
extern QMutex log_mutex;

// The program's Qt message handler. Every message goes to standard output (cut at its first NUL,
// UTF-8). Unless it contains "console" it also goes to "debuglog.txt" in the working directory,
// prefixed by its type ("Warning: ", "Critical: ", "Fatal: ", "Info: "; none for debug messages):
// the first message of the process empties the file, which then stays open. A fatal message is
// written and flushed, then the process aborts.
void myMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
