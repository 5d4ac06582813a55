/*
 * Turns numeric handles into reader and writer pairs of the FIFO pool, so callers hold no pool
 * pointer. Opening makes sure the named FIFO exists, opens both ends and lists them under a new
 * id; writing, reading and closing look that id up again. list_mutex guards the list and stays
 * held during the pool call, so one thread cannot free a record that another is using.
 */
#include "buffmanage.h"

#include "loghead.h"
#include "singleton.h"

#include <QMutexLocker>

#include <atomic>

namespace {

// Shared by every instance: a handle of a destroyed manager never names a later one's FIFO.
std::atomic<long> last_id{0};

} // namespace

K3916_DEFINE_SINGLETON(BuffManage, new BuffManage)

BuffManage::~BuffManage()
{
    destroy_list();
}

BuffManage::_st_FifoHandle* BuffManage::find(long handle) const
{
    for (_st_FifoHandle* record : fifo_list)
        if (record->id == handle)
            return record;
    return nullptr;
}

void BuffManage::release(_st_FifoHandle* record)
{
    fpool_close(record->read_handle);
    fpool_close(record->write_handle);
    delete record;
}

long BuffManage::open(QString name, EM_OPEN_TYPE_t type)
{
    Q_UNUSED(type);
    const std::string pool_name = name.toStdString();

    // A name already in the pool also gives 0, so several handles can share one FIFO.
    if (fpool_mkfifo(pool_name.c_str(), FIFO_SIZE, FPOOL_MUTEX) != 0) {
        LOG_HEAD << "open err!";
        return 0;
    }
    fpool_handle_t* writer = fpool_open(pool_name.c_str(), FPOOL_O_WRITE);
    fpool_handle_t* reader =
        writer ? fpool_open(pool_name.c_str(), FPOOL_O_READ | FPOOL_O_JOIN_NEWEST | FPOOL_O_TIMED_WAIT) : nullptr;
    if (!reader) {
        LOG_HEAD << "open err!";
        // The writer may be null here, which fpool_close accepts.
        fpool_close(writer);
        QMutexLocker lock(&list_mutex);
        fpool_close_fifo(pool_name.c_str());
        return 0;
    }

    // The ids start at 1, which leaves 0 free to report failure.
    auto* record = new _st_FifoHandle{name, writer, reader, ++last_id};
    QMutexLocker lock(&list_mutex);
    fifo_list.append(record);
    return record->id;
}

int BuffManage::write(long handle, char* data, int len)
{
    QMutexLocker lock(&list_mutex);
    _st_FifoHandle* record = find(handle);
    return record ? fpool_write(record->write_handle, data, len) : -1;
}

int BuffManage::read(long handle, char* buf, int len, int timeout_ms)
{
    QMutexLocker lock(&list_mutex);
    _st_FifoHandle* record = find(handle);
    return record ? fpool_read(record->read_handle, buf, len, timeout_ms) : -1;
}

int BuffManage::close(long handle)
{
    QMutexLocker lock(&list_mutex);
    _st_FifoHandle* record = find(handle);
    if (!record)
        return -1;
    // Just this handle's two ends go; the named FIFO and its records stay in the pool.
    fifo_list.removeOne(record);
    release(record);
    return 0;
}

#if !K3916_WINDOWS_BUILD
void BuffManage::close_fifo(QString name)
{
    QMutexLocker lock(&list_mutex);
    fpool_close_fifo(name.toStdString().c_str());
}
#endif

void BuffManage::destroy_list()
{
    {
        QMutexLocker lock(&list_mutex);
        if (fifo_list.isEmpty())
            return;
        for (_st_FifoHandle* record : fifo_list)
            release(record);
        fifo_list.clear();
    }
    fpool_destroy();
}
