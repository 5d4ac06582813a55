#pragma once

#include <QDateTime>
#include <QDebug>

// Opens a log entry of the classes that carry a source path:
//   [ <source path> : <line> : <function> "<yyyy/MM/dd hh:mm:ss:zzz>" ]
//    <message items...>
// Use as LOG_HEAD << "message" << value;
#define LOG_HEAD                                                                        \
    qDebug() << "[" << __FILE__ << ":" << __LINE__ << ":" << __func__                    \
             << QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss:zzz") << "]"  \
             << "\n"
