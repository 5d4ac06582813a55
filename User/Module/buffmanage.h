#pragma once

#include "buildflavour.h"
#include "fpool.h"

#include <QList>
#include <QMutex>
#include <QString>

// Process-wide owner of FIFO handles. A FIFO handle writes records into a named broadcast FIFO
// of 8192 bytes and reads back, with its own reader, every record written after it was opened.
// A handle is an id that is never issued twice, checked against the list, so a closed or
// made-up handle is refused with -1.
class BuffManage
{
public:
    // The value has no effect.
    enum EM_OPEN_TYPE_t { EM_OPEN_DEFAULT = 0 };

    // Every FIFO holds this many bytes; a record takes its length plus an 8-byte header of them.
    static constexpr int FIFO_SIZE = 8192;
    static constexpr int LARGEST_RECORD = FIFO_SIZE - 8;

    static BuffManage* get_instance();
    static void destroy_instance();

    // A FIFO handle on the named FIFO (created if needed), 0 on failure.
    long open(QString name, EM_OPEN_TYPE_t type);
    int write(long handle, char* data, int len);
    // The length of the next record, 0 when none is new, -1 when one longer than len was skipped.
    int read(long handle, char* buf, int len, int timeout_ms);
    int close(long handle);
#if !K3916_WINDOWS_BUILD
    void close_fifo(QString name);
#endif
    void destroy_list();

private:
    struct _st_FifoHandle {
        QString fifo_name;
        fpool_handle_t* write_handle;
        fpool_handle_t* read_handle;
        long id;
    };

    BuffManage() = default;
    ~BuffManage();
    BuffManage(const BuffManage&) = delete;
    BuffManage& operator=(const BuffManage&) = delete;

    // The listed record of handle, or null; list_mutex is held.
    _st_FifoHandle* find(long handle) const;
    // Closes both pool handles of an unlisted record and frees it.
    static void release(_st_FifoHandle* record);

    QMutex list_mutex;
    QList<_st_FifoHandle*> fifo_list;

    static BuffManage* _Self;
    static QMutex _mutex;
};
