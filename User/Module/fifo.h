#ifndef FIFO_H
#define FIFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ring flag: records carry the writer's tag. */
#define FIFO_TAGGED 1u

/* Iterator flags. */
#define FIFO_ITER_PARTIAL 2u     /* a record longer than the buffer comes in pieces */
#define FIFO_ITER_JOIN_NEWEST 4u /* join, and re-synchronise after a loss, at the newest end */
#define FIFO_ITER_ANY_TAG 8u     /* every record whatever its tag, long ones in pieces */

/* iter_ctl operations. */
enum {
    ITER_GET_FLAGS = 0,
    ITER_SET_FLAGS = 1,
    ITER_GET_LAST_TAG = 2,
    ITER_SET_TAG = 3,
    ITER_PENDING = 4
};

/* A ring of variable-length records: this header, then `capacity` data bytes in the same block.
 * Each record is a 4-byte tag, a 4-byte length N >= 1 and N data bytes (host order), back to back,
 * split anywhere at the end of the data area. Writers never wait: the oldest records are dropped. */
typedef struct fifo_t {
    uint32_t flags;
    uint32_t first_seq;     /* sequence number of the oldest record held */
    uint32_t next_seq;      /* sequence number of the next record written */
    uint32_t bytes_freed;   /* bytes dropped since creation, modulo 2^32 */
    uint32_t bytes_written; /* bytes written since creation, modulo 2^32 */
    uint32_t read_off;      /* offset of the oldest record's header */
    uint32_t write_off;     /* offset of the next record's header */
    uint32_t capacity;
} fifo_t;

/* One reader's position; readers are independent of each other and of the writers. */
typedef struct fifo_iter_t {
    uint32_t flags;
    uint32_t tag;          /* tag filter of a tagged ring */
    uint32_t last_tag;     /* tag of the last record header read */
    uint32_t partial;      /* 1 while a record is delivered in pieces */
    uint32_t partial_tag;  /* tag filter in force at that record's first piece */
    uint32_t partial_len;
    uint32_t partial_done;
    uint32_t seq;          /* sequence number of the record read next */
    uint32_t off;          /* offset of the next byte read */
} fifo_iter_t;

/* Not thread-safe: the caller locks. Results are 0 or a count, -1 for failure. */
fifo_t *fifo_create(int32_t size, int32_t flags);
void fifo_destroy(fifo_t *ring);
fifo_iter_t *fifo_iter_create(void);
void fifo_iter_destroy(fifo_iter_t *iter);
int fifo_iter_join(const fifo_t *ring, fifo_iter_t *iter);
/* Ops 0 to 3 take a uint32_t*; ITER_PENDING takes the ring and returns the unread byte count. */
int iter_ctl(fifo_iter_t *iter, int op, void *arg);
/* Op 0 gets, op 1 sets the ring's flags through a uint32_t*. */
int fifo_ctl(fifo_t *ring, int op, void *arg);
/* Appends one record of len bytes; tag may be null. Returns len, or -1. */
int fifo_write(fifo_t *ring, const void *data, int32_t len, const uint32_t *tag);
/* The iterator's next record or piece: its length, 0 when nothing is new (or after joining
 * the newest end), -1 when a record or piece was skipped. */
int fifo_read(const fifo_t *ring, void *buf, int32_t len, fifo_iter_t *iter);

#ifdef __cplusplus
}
#endif

#endif
