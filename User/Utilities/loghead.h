#pragma once

#include <QDateTime>
#include <QDebug>

// Opens a log entry of the classes that carry a source path:
//   [ <source path> : <line> : <function> "<yyyy/MM/dd hh:mm:ss:zzz>" ]
//    <message items...>
// Use as LOG_HEAD << "message" << value;
#define LOG_HEAD LOG_HEAD_AS(__func__)

// The same header naming the given function: for a helper that logs on behalf of its callers.
#define LOG_HEAD_AS(function)                                                           \
    qDebug() << "[" << __FILE__ << ":" << __LINE__ << ":" << (function)                 \
             << QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss:zzz") << "]"  \
             << "\n"
