/*
 * Makes opens of one chosen FIFO return null: fail_fifo_opens stores the name under a mutex, and
 * __wrap_fpool_open compares each requested name with it before calling the real function.
 */
#include "fifo_open_fault.h"

#include "fpool.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex fault_mutex;
QString failing_fifo;

bool fails(const char* name)
{
    QMutexLocker lock(&fault_mutex);
    return !failing_fifo.isEmpty() && failing_fifo == QString::fromUtf8(name);
}

} // namespace

void fail_fifo_opens(const QString& name)
{
    QMutexLocker lock(&fault_mutex);
    failing_fifo = name;
}

// The linker's names for the wrapped function and the original.
extern "C" {

fpool_handle_t* __real_fpool_open(const char* name, int32_t oflags);

fpool_handle_t* __wrap_fpool_open(const char* name, int32_t oflags)
{
    // A null name skips the comparison and goes on as it came.
    if (name && fails(name))
        return nullptr;
    return __real_fpool_open(name, oflags);
}

} // extern "C"
