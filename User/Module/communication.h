#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>

class UartSession;

enum EM_FIFO_EVENT_t {
    EM_FIFO_EVENT_MSG = 0,       // a received Jex frame, or a raw chunk (cmd 0)
    EM_FIFO_EVENT_ERR = 1,       // the session's port failed and was closed
    EM_FIFO_EVENT_TIMEOUT = 2,   // the session's answer timer ran out
};

// One FIFO record per session event: 73 header bytes, then `length` payload bytes.
#pragma pack(push, 1)
struct st_FifoEventRecord {
    char com[64];       // port name (UTF-8), NUL-terminated, zero-filled
    uint32_t type;      // EM_FIFO_EVENT_t
    char cmd;           // Jex command of a frame; 0 for raw chunks, errors and time-outs
    int32_t length;     // payload bytes; 0 for errors and time-outs
    char payload[];
};
#pragma pack(pop)
static_assert(sizeof(st_FifoEventRecord) == 73, "the record header has no gaps");

// The single entry to the serial devices: owns every session (a session handle is an opaque id,
// never issued twice), binds each to a named FIFO and writes every event a session reports into
// that FIFO as one st_FifoEventRecord. Its thread is never started: every call runs in the caller's
// thread, and a session's events are recorded by the thread that added it while it processes events.
class Communication : public QThread {
    Q_OBJECT

public:
    static Communication* get_instance();
    // Forgets the sessions still listed without deleting them.
    static void destroy_instance();

    // A session on port com bound to the FIFO named fifo, or null.
    void* add_session(QString com, QString fifo, bool jex_dir);
    void del_session(QString com);
    void del_session(void* s);
    void del_sessions(QList<void*> sessions);

    // A handle that is not listed is refused with -1.
    int write(char cmd, char* data, int len, void* s, int timeout_ms);
    int write(char* data, int len, void* s, int timeout_ms);

    // The next record's length, 0 when none is new, -1 when one longer than len was skipped.
    int read(char* buf, int len, int timeout_ms, void* s);
    int read(char* buf, int len, int timeout_ms, long fifo);
    // The next message record's payload (at most len bytes) and command.
    int read(char* buf, int len, char& cmd, int timeout_ms, void* s);

    long open_fifo(QString name);
    int close_fifo(long fifo);

    bool set_baudrate(int baud, void* s);
    void set_debug_msg(bool on, void* s);
    void set_timeout(int ms, void* s);
    QString get_com_name(void* s);

public slots:
    // s is the reporting UartSession itself, as its signals carry it.
    void on_msg(char cmd, char* data, int len, void* s);
    void on_timeout(void* s);
    void on_err(void* s);

private:
    Communication() = default;
    ~Communication() override = default;
    Communication(const Communication&) = delete;
    Communication& operator=(const Communication&) = delete;

    // The FIFO handle of a listed session, 0 when s is not listed.
    long fifo_of(void* s);
    // The session behind a listed handle, else null.
    UartSession* listed(void* s);
    // The session behind a handle for a send, null (and logged) when it is not listed.
    UartSession* for_write(void* s);
    void remove_session(const std::function<bool(void* handle, UartSession* session)>& match);
    void record(UartSession* session, EM_FIFO_EVENT_t type, char cmd, const char* payload, int len);

    QList<void*> session_list;             // handles, in order of creation
    QMap<void*, long> session_fifo_map;
    QMap<void*, UartSession*> session_map;
    QMutex session_mutex;

    // Tests reach the session behind a handle to hook into its receive handling.
    friend struct HubInternals;

    static Communication* _Self;
    static QMutex _mutex;
};
