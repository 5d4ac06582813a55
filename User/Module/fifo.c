/*
 * Keeps variable-length records in a fixed ring that gives up its oldest content, read through
 * independent iterators. A write drops whole records until the new one fits, then appends header
 * and data without looking at the readers. A read compares the iterator's sequence number with the
 * ring's window to learn whether its record still exists, then delivers, skips or splits it.
 * Offsets say where bytes lie, sequence numbers say which record they belong to, and the two must
 * move together.
 */
#include "fifo.h"

#include <stdlib.h>
#include <string.h>

#define HEADER_SIZE 8u

static unsigned char *data_area(const fifo_t *ring)
{
    return (unsigned char *)(ring + 1);
}

/* off < capacity and n <= capacity, so the sum cannot overflow for a size below 2^31. */
static uint32_t advance(const fifo_t *ring, uint32_t off, uint32_t n)
{
    uint32_t next = off + n;
    return next >= ring->capacity ? next - ring->capacity : next;
}

/* Copies in two parts when the range runs past the end: with capacity 16, off 12 and n 8, four
   bytes go to 12..15 and four to 0..3. Otherwise the second memcpy copies nothing. */
static void copy_in(fifo_t *ring, uint32_t off, const unsigned char *src, uint32_t n)
{
    uint32_t first = ring->capacity - off;
    if (first > n)
        first = n;
    memcpy(data_area(ring) + off, src, first);
    memcpy(data_area(ring), src + first, n - first);
}

static void copy_out(const fifo_t *ring, uint32_t off, unsigned char *dst, uint32_t n)
{
    uint32_t first = ring->capacity - off;
    if (first > n)
        first = n;
    memcpy(dst, data_area(ring) + off, first);
    memcpy(dst + first, data_area(ring), n - first);
}

static void read_header(const fifo_t *ring, uint32_t off, uint32_t *tag, uint32_t *len)
{
    uint32_t words[2];
    /* A header can itself be split at the end of the data area, so it is copied out, not read in
       place. */
    copy_out(ring, off, (unsigned char *)words, HEADER_SIZE);
    *tag = words[0];
    *len = words[1];
}

fifo_t *fifo_create(int32_t size, int32_t flags)
{
    fifo_t *ring;

    /* The smallest ring holds one header and one data byte, 8 + 1. */
    if (size < 9 || (flags != 0 && !(flags & FIFO_TAGGED)))
        return NULL;
    ring = calloc(1, sizeof(fifo_t) + (size_t)size);
    if (!ring)
        return NULL;
    ring->flags = (uint32_t)flags;
    ring->capacity = (uint32_t)size;
    return ring;
}

void fifo_destroy(fifo_t *ring)
{
    if (!ring)
        return;
    memset(ring, 0, sizeof(fifo_t) + ring->capacity);
    free(ring);
}

fifo_iter_t *fifo_iter_create(void)
{
    return calloc(1, sizeof(fifo_iter_t));
}

void fifo_iter_destroy(fifo_iter_t *iter)
{
    free(iter);
}

int fifo_iter_join(const fifo_t *ring, fifo_iter_t *iter)
{
    if (!ring || !iter)
        return -1;
    if (iter->flags & FIFO_ITER_JOIN_NEWEST) {
        iter->off = ring->write_off;
        iter->seq = ring->next_seq;
    } else {
        iter->off = ring->read_off;
        iter->seq = ring->first_seq;
    }
    return 0;
}

/* Counts unread bytes, headers included. With capacity 100, write_off 10 and off 90, diff is -80
   and the result 20. Equal offsets mean either nothing unread or a full ring unread, so the
   sequence numbers decide. */
static int pending_bytes(const fifo_iter_t *iter, const fifo_t *ring)
{
    int64_t diff = (int64_t)ring->write_off - (int64_t)iter->off;
    if (diff > 0)
        return (int)diff;
    if (diff < 0)
        return (int)(diff + ring->capacity);
    return iter->seq == ring->next_seq ? 0 : (int)ring->capacity;
}

int iter_ctl(fifo_iter_t *iter, int op, void *arg)
{
    uint32_t *value = arg;

    if (!iter || !arg)
        return -1;
    switch (op) {
    case ITER_GET_FLAGS:
        *value = iter->flags;
        return 0;
    case ITER_SET_FLAGS:
        if (*value != 0 && !(*value & (FIFO_ITER_PARTIAL | FIFO_ITER_JOIN_NEWEST | FIFO_ITER_ANY_TAG)))
            return -1;
        iter->flags = *value;
        return 0;
    case ITER_GET_LAST_TAG:
        *value = iter->last_tag;
        return 0;
    case ITER_SET_TAG:
        iter->tag = *value;
        return 0;
    case ITER_PENDING:
        return pending_bytes(iter, arg);
    default:
        return -1;
    }
}

int fifo_ctl(fifo_t *ring, int op, void *arg)
{
    uint32_t *value = arg;

    if (!ring || !arg)
        return -1;
    if (op == 0) {
        *value = ring->flags;
        return 0;
    }
    if (op == 1 && (*value == 0 || (*value & FIFO_TAGGED))) {
        ring->flags = *value;
        return 0;
    }
    return -1;
}

int fifo_write(fifo_t *ring, const void *data, int32_t len, const uint32_t *tag)
{
    uint32_t need;
    uint32_t header[2];

    if (!ring || !data || len < 1)
        return -1;
    need = (uint32_t)len + HEADER_SIZE;
    if (need > ring->capacity)
        return -1;

    /* Make room by dropping whole records, oldest first. */
    while (need > ring->capacity - (ring->bytes_written - ring->bytes_freed)) {
        /* With capacity 8192, 75 records of 100 data bytes occupy 75 * 108 = 8100; the next needs
           108 but 92 are free, so one record goes. The loop ends because an empty ring has its
           whole capacity free and need is not above that. The unsigned difference of the byte
           counters stays right when they wrap. */
        uint32_t old_tag, old_len;
        read_header(ring, ring->read_off, &old_tag, &old_len);
        ring->read_off = advance(ring, ring->read_off, old_len + HEADER_SIZE);
        ring->first_seq++;
        ring->bytes_freed += old_len + HEADER_SIZE;
    }

    header[0] = ((ring->flags & FIFO_TAGGED) && tag) ? *tag : 0;
    header[1] = (uint32_t)len;
    copy_in(ring, ring->write_off, (const unsigned char *)header, HEADER_SIZE);
    copy_in(ring, advance(ring, ring->write_off, HEADER_SIZE), data, (uint32_t)len);
    ring->write_off = advance(ring, ring->write_off, need);
    ring->bytes_written += need;
    ring->next_seq++;
    return len;
}

/* The iterator is in step while its sequence number lies in [first_seq, next_seq], taken
 * modulo 2^32 so that the window stays right when the counters wrap. */
static int in_step(const fifo_t *ring, const fifo_iter_t *iter)
{
    /* With first_seq 0xFFFFFFFE and next_seq 2 the window is 4 wide: seq 1 lies 3 in and is in
       step, while 0xFFFFFFFD gives 0xFFFFFFFF and is not. */
    return (uint32_t)(iter->seq - ring->first_seq) <= (uint32_t)(ring->next_seq - ring->first_seq);
}

static int read_piece(const fifo_t *ring, unsigned char *buf, uint32_t len, fifo_iter_t *iter)
{
    uint32_t remaining = iter->partial_len - iter->partial_done;
    uint32_t n = remaining < len ? remaining : len;
    int delivered = (iter->flags & FIFO_ITER_ANY_TAG) || iter->tag == iter->partial_tag;

    /* seq stays on the record until its last piece, so in_step notices if the record is dropped
       half-way. A 250-byte record read with a 100-byte buffer comes as 100, 100 and 50. */
    if (n == remaining) {
        iter->partial = 0;
        iter->seq++;
    } else {
        iter->partial_done += n;
    }
    if (delivered)
        copy_out(ring, iter->off, buf, n);
    iter->off = advance(ring, iter->off, n);
    return delivered ? (int)n : -1;
}

int fifo_read(const fifo_t *ring, void *buf, int32_t len, fifo_iter_t *iter)
{
    uint32_t tag, rec_len;
    int matching, fits;

    if (!ring || !buf || !iter || len < 1)
        return -1;

    if (!in_step(ring, iter)) {
        iter->partial = 0;
        /* The record this iterator stood at has been dropped. A reader that joins at the newest
           end gives up everything held and reports nothing new; any other goes on with the oldest
           record in this same call. */
        if (iter->flags & FIFO_ITER_JOIN_NEWEST) {
            iter->off = ring->write_off;
            iter->seq = ring->next_seq;
            return 0;
        }
        iter->off = ring->read_off;
        iter->seq = ring->first_seq;
    }

    if (iter->seq == ring->next_seq) {
        iter->partial = 0;
        return 0;
    }

    if (iter->partial)
        return read_piece(ring, buf, (uint32_t)len, iter);

    read_header(ring, iter->off, &tag, &rec_len);
    iter->off = advance(ring, iter->off, HEADER_SIZE);
    iter->last_tag = tag;
    matching = !(ring->flags & FIFO_TAGGED) || tag == iter->tag;
    fits = rec_len <= (uint32_t)len;

    /* Without FIFO_ITER_ANY_TAG a record must match the tag and either fit or be allowed in
       pieces. Otherwise it is passed over for good: a 300-byte record met with a 200-byte buffer
       gives -1, and the next read starts at the record after it. */
    if (!(iter->flags & FIFO_ITER_ANY_TAG) && !(matching && (fits || (iter->flags & FIFO_ITER_PARTIAL)))) {
        iter->off = advance(ring, iter->off, rec_len);
        iter->seq++;
        return -1;
    }
    if (fits) {
        copy_out(ring, iter->off, buf, rec_len);
        iter->off = advance(ring, iter->off, rec_len);
        iter->seq++;
        return (int)rec_len;
    }
    copy_out(ring, iter->off, buf, (uint32_t)len);
    iter->off = advance(ring, iter->off, (uint32_t)len);
    iter->partial = 1;
    iter->partial_len = rec_len;
    iter->partial_done = (uint32_t)len;
    iter->partial_tag = iter->tag;
    return len;
}
