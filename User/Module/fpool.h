#ifndef FPOOL_H
#define FPOOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Create flags of fpool_mkfifo. */
#define FPOOL_TAGGED 1
#define FPOOL_MUTEX 2
#define FPOOL_RWLOCK 4

/* Open flags of fpool_open. */
#define FPOOL_O_READ 0x01
#define FPOOL_O_WRITE 0x02
#define FPOOL_O_JOIN_NEWEST 0x08
#define FPOOL_O_PARTIAL 0x10
#define FPOOL_O_WAIT 0x20
#define FPOOL_O_TIMED_WAIT 0x40
#define FPOOL_O_ANY_TAG 0x80

/* fpool_ctl operations. */
enum {
    FPOOL_SET_WRITE_TAG = 0,
    FPOOL_SET_READ_TAG = 1,
    FPOOL_PENDING = 2,
    FPOOL_GET_LAST_TAG = 3,
    FPOOL_EXISTS = 4
};

typedef struct fpool_handle_t fpool_handle_t;

/* A process-wide pool of named broadcast rings, each with its own locks. Names are compared
 * on their first 128 bytes. Results are 0 or a count, -1 for failure. */
int fpool_mkfifo(const char *name, int32_t size, int32_t flags);
void fpool_close_fifo(const char *name);
fpool_handle_t *fpool_open(const char *name, int32_t oflags);
/* Tag ops take a uint32_t*; FPOOL_PENDING returns the reader's unread byte count. */
int fpool_ctl(fpool_handle_t *handle, int op, void *arg);
void fpool_close(fpool_handle_t *handle);
int fpool_write(fpool_handle_t *handle, const void *data, int32_t len);
/* A read that finds nothing may wait for the next write as the open flags say; it still
 * returns 0, and the next call takes the record. */
int fpool_read(fpool_handle_t *handle, void *buf, int32_t len, int32_t timeout_ms);
void fpool_destroy(void);

#ifdef __cplusplus
}
#endif

#endif
