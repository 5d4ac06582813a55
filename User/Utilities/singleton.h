#pragma once

#include "loghead.h"

#include <QMutex>
#include <QMutexLocker>

// Defines the static members of a process-wide service T: _Self (the instance, null when there is
// none) and the non-recursive _mutex, and get_instance / destroy_instance under that mutex.
// get_instance creates the instance with `make` on first use; destroy_instance, when an instance
// exists, logs "delete" with the log header of the file using this macro, deletes it and sets
// _Self to null. Use it once in T's source file.
#define K3916_DEFINE_SINGLETON(T, make) \
    T* T::_Self = nullptr;              \
    QMutex T::_mutex;                   \
    T* T::get_instance()                \
    {                                   \
        QMutexLocker lock(&_mutex);     \
        if (!_Self)                     \
            _Self = make;               \
        return _Self;                   \
    }                                   \
    void T::destroy_instance()          \
    {                                   \
        QMutexLocker lock(&_mutex);     \
        if (!_Self)                     \
            return;                     \
        LOG_HEAD << "delete";           \
        delete _Self;                   \
        _Self = nullptr;                \
    }
