#pragma once

#include <QDateTime>
#include <QDebug>

// Opens a log entry of the classes that carry a source path:
//   [ <source path> : <line> : <function> "<yyyy/MM/dd hh:mm:ss:zzz>" ]
//    <message items...>
// Use as LOG_HEAD << "message" << value;
#define LOG_HEAD LOG_HEAD_AS(__func__)

// A class written in several files logs under one source path: such a file defines
// LOG_SOURCE_FILE as its class's main file before including this header.
#ifndef LOG_SOURCE_FILE
#define LOG_SOURCE_FILE __FILE__
#endif

// The same header naming the given function: for a helper that logs on behalf of its callers.
#define LOG_HEAD_AS(function)                                                           \
    qDebug() << "[" << LOG_SOURCE_FILE << ":" << __LINE__ << ":" << (function)                 \
             << QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss:zzz") << "]"  \
             << "\n"
