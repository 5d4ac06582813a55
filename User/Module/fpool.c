/*
 * Holds the process's named FIFOs in one linked list and gives access to them through reader and
 * writer handles. fpool_mkfifo adds a ring with its own locks, fpool_open ties a handle to it, and
 * reads and writes go through that handle. fpool_mutex guards the list, while a FIFO's own lock
 * guards its ring. A FIFO can be removed while handles to it remain, so operations that reach the
 * ring first check by id that it is still listed.
 */
#include "fpool.h"

#include "fifo.h"
#include "mutex_mod.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NAME_SIZE 128

typedef struct fpool_node_t {
    char name[NAME_SIZE];
    fifo_t *ring;
    mutex_mod_locks_t locks;
    /* Both pointers come from the same family, chosen once in new_node; ring reads and writes go
       between them. */
    int (*lock)(mutex_mod_locks_t *locks, int op);
    int (*unlock)(mutex_mod_locks_t *locks, int op, int ms);
    struct fpool_node_t *next;
    uint64_t id; /* never reused, unlike the node's address */
} fpool_node_t;

struct fpool_handle_t {
    int32_t oflags;
    /* Dangles once the FIFO is removed, so it is followed only after node_id has been found in the
       list. */
    fpool_node_t *node;
    fifo_iter_t *iter; /* readers only */
    uint32_t *tag;     /* writers only */
    uint64_t node_id;
};

static fpool_node_t *first_fpool = NULL;
static pthread_mutex_t fpool_mutex = PTHREAD_MUTEX_INITIALIZER;
static uint64_t last_node_id = 0;

static fpool_node_t *find_name(const char *name)
{
    fpool_node_t *node;
    /* The bound matters: a name of 128 bytes or more fills the field without a terminating NUL.
       Names that agree in their first 128 bytes mean the same FIFO. */
    for (node = first_fpool; node; node = node->next)
        if (strncmp(node->name, name, NAME_SIZE) == 0)
            return node;
    return NULL;
}

static void free_node(fpool_node_t *node)
{
    pthread_cond_destroy(&node->locks.cond);
    pthread_rwlock_destroy(&node->locks.rwlock);
    pthread_mutex_destroy(&node->locks.mutex);
    fifo_destroy(node->ring);
    free(node);
}

static fpool_node_t *new_node(const char *name, int32_t size, int32_t flags)
{
    fpool_node_t *node = calloc(1, sizeof(fpool_node_t));
    if (!node)
        return NULL;
    node->ring = fifo_create(size, (flags & FPOOL_TAGGED) ? (int32_t)FIFO_TAGGED : 0);
    if (!node->ring)
        goto no_ring;
    if (pthread_mutex_init(&node->locks.mutex, NULL) != 0)
        goto no_mutex;
    if (pthread_rwlock_init(&node->locks.rwlock, NULL) != 0)
        goto no_rwlock;
    if (pthread_cond_init(&node->locks.cond, NULL) != 0)
        goto no_cond;
    /* The mutex is used unless FPOOL_RWLOCK is given without FPOOL_MUTEX; with both or neither,
       the mutex wins. */
    if ((flags & FPOOL_MUTEX) || !(flags & FPOOL_RWLOCK)) {
        node->lock = mutex_mod_lock;
        node->unlock = mutex_mod_unlock;
    } else {
        node->lock = rw_mod_lock;
        node->unlock = rw_mod_unlock;
    }
    memcpy(node->name, name, strnlen(name, NAME_SIZE)); /* the rest is zero */
    return node;

/* The labels undo the steps above in reverse order, each falling through to the next, so a failure
   releases exactly what had been set up. */
no_cond:
    pthread_rwlock_destroy(&node->locks.rwlock);
no_rwlock:
    pthread_mutex_destroy(&node->locks.mutex);
no_mutex:
    fifo_destroy(node->ring);
no_ring:
    free(node);
    return NULL;
}

int fpool_mkfifo(const char *name, int32_t size, int32_t flags)
{
    fpool_node_t *node;

    if (!name || !name[0])
        return -1;
    if (flags != 0 && !(flags & (FPOOL_TAGGED | FPOOL_MUTEX | FPOOL_RWLOCK)))
        return -1;
    /* Built before the pool lock is taken, which keeps the allocations out of the locked section.
       If the name turns out to exist, the new node is thrown away and the existing FIFO keeps its
       size and flags. */
    node = new_node(name, size, flags);
    if (!node)
        return -1;

    pthread_mutex_lock(&fpool_mutex);
    if (find_name(name)) {
        pthread_mutex_unlock(&fpool_mutex);
        puts("fifo already exists!");
        free_node(node);
        return 0;
    }
    node->id = ++last_node_id;
    node->next = first_fpool;
    first_fpool = node;
    pthread_mutex_unlock(&fpool_mutex);
    return 0;
}

void fpool_close_fifo(const char *name)
{
    /* Points at the link to change, so the head of the list and a later node are removed the same
       way. */
    fpool_node_t **link;
    fpool_node_t *found = NULL;

    if (!name)
        return;
    pthread_mutex_lock(&fpool_mutex);
    for (link = &first_fpool; *link; link = &(*link)->next) {
        if (strncmp((*link)->name, name, NAME_SIZE) == 0) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    pthread_mutex_unlock(&fpool_mutex);
    /* Handles on this FIFO are not freed: their owners still have to close them, and later reads
       and writes through them give -1. */
    if (found)
        free_node(found);
}

/* 0, or a bit of 0x0B or 0xF0 in the low byte: 0x04 alone and the upper bytes mean nothing. */
static int flags_accepted(int32_t oflags)
{
    return oflags == 0 || (oflags & 0xFB) != 0;
}

static uint32_t iter_flags(int32_t oflags)
{
    uint32_t flags = 0;
    if (oflags & FPOOL_O_JOIN_NEWEST)
        flags |= FIFO_ITER_JOIN_NEWEST;
    if (oflags & FPOOL_O_PARTIAL)
        flags |= FIFO_ITER_PARTIAL;
    if (oflags & FPOOL_O_ANY_TAG)
        flags |= FIFO_ITER_ANY_TAG;
    return flags;
}

fpool_handle_t *fpool_open(const char *name, int32_t oflags)
{
    fpool_handle_t *handle;
    fpool_node_t *node;

    if (!name || !flags_accepted(oflags))
        return NULL;
    handle = calloc(1, sizeof(fpool_handle_t));
    if (!handle)
        return NULL;
    handle->oflags = oflags;
    /* A handle opened for both reading and writing gets an iterator but no tag, and fifo_write
       then stores tag 0. */
    if (oflags & FPOOL_O_READ) {
        handle->iter = fifo_iter_create();
        if (handle->iter)
            handle->iter->flags = iter_flags(oflags);
    } else {
        handle->tag = calloc(1, sizeof(uint32_t));
    }
    if (!handle->iter && !handle->tag) {
        free(handle);
        return NULL;
    }

    /* The pool lock is held until the join is done, so the node cannot be unlisted and freed in
       between. The node's lock, taken inside it, makes the iterator copy an offset and a sequence
       number that belong together. */
    pthread_mutex_lock(&fpool_mutex);
    node = find_name(name);
    if (node) {
        handle->node = node;
        handle->node_id = node->id;
        if (handle->iter) {
            node->lock(&node->locks, FPOOL_LOCK_READ);
            fifo_iter_join(node->ring, handle->iter);
            node->unlock(&node->locks, FPOOL_UNLOCK_READ, 0);
        }
    }
    pthread_mutex_unlock(&fpool_mutex);

    if (!node) {
        puts("fifo not exists!");
        fpool_close(handle);
        return NULL;
    }
    return handle;
}

/* Whether the handle's FIFO is still in the pool. Matched by id: a removed node's address
 * may already belong to a newer FIFO. */
static int node_listed(const fpool_handle_t *handle)
{
    const fpool_node_t *node;
    int listed = 0;

    pthread_mutex_lock(&fpool_mutex);
    for (node = first_fpool; node && !listed; node = node->next)
        listed = node->id == handle->node_id;
    pthread_mutex_unlock(&fpool_mutex);
    return listed;
}

/* The handle's node locked with op, or null when the FIFO is gone or the lock failed. */
static fpool_node_t *lock_listed(const fpool_handle_t *handle, int op)
{
    fpool_node_t *node = handle->node;

    /* The order matters: the FIFO may be gone and its node freed, so the id is checked before node
       is followed. Callers unlock only after a non-null result. */
    if (!node_listed(handle) || node->lock(&node->locks, op) != 0)
        return NULL;
    return node;
}

static int pending(fpool_handle_t *handle)
{
    fpool_node_t *node = lock_listed(handle, FPOOL_LOCK_READ);
    int count;

    if (!node)
        return -1;
    count = iter_ctl(handle->iter, ITER_PENDING, node->ring);
    node->unlock(&node->locks, FPOOL_UNLOCK_READ, 0);
    return count;
}

int fpool_ctl(fpool_handle_t *handle, int op, void *arg)
{
    if (!handle)
        return -1;
    switch (op) {
    case FPOOL_SET_WRITE_TAG:
        if (!arg || !handle->tag)
            return -1;
        *handle->tag = *(const uint32_t *)arg;
        return 0;
    case FPOOL_SET_READ_TAG:
        return handle->iter ? iter_ctl(handle->iter, ITER_SET_TAG, arg) : -1;
    case FPOOL_PENDING:
        return handle->iter ? pending(handle) : -1;
    case FPOOL_GET_LAST_TAG:
        return handle->iter ? iter_ctl(handle->iter, ITER_GET_LAST_TAG, arg) : -1;
    case FPOOL_EXISTS:
        if (node_listed(handle))
            return 1;
        puts("fifo not exists!");
        return 0;
    default:
        return -1;
    }
}

void fpool_close(fpool_handle_t *handle)
{
    if (!handle)
        return;
    fifo_iter_destroy(handle->iter);
    free(handle->tag);
    free(handle);
}

int fpool_write(fpool_handle_t *handle, const void *data, int32_t len)
{
    fpool_node_t *node;
    int r;

    if (!handle || !data || len < 1 || !(handle->oflags & FPOOL_O_WRITE))
        return -1;
    node = lock_listed(handle, FPOOL_LOCK_WRITE);
    if (!node)
        return -1;
    r = fifo_write(node->ring, data, len, handle->tag);
    /* A broadcast is asked for only when a record was stored; a refused write leaves readers
       nothing new to find. */
    node->unlock(&node->locks, r != -1 ? FPOOL_UNLOCK_BROADCAST : FPOOL_UNLOCK_WRITE, 0);
    return r;
}

int fpool_read(fpool_handle_t *handle, void *buf, int32_t len, int32_t timeout_ms)
{
    fpool_node_t *node;
    int r;

    if (!handle || !buf || len < 1 || timeout_ms < 0 || !(handle->oflags & FPOOL_O_READ))
        return -1;
    node = lock_listed(handle, FPOOL_LOCK_READ);
    if (!node)
        return -1;
    r = fifo_read(node->ring, buf, len, handle->iter);
    if (r != 0)
        node->unlock(&node->locks, FPOOL_UNLOCK_READ, 0);
    else if (handle->oflags & FPOOL_O_TIMED_WAIT)
        node->unlock(&node->locks, FPOOL_UNLOCK_TIMED_WAIT, timeout_ms);
    else if (handle->oflags & FPOOL_O_WAIT)
        node->unlock(&node->locks, FPOOL_UNLOCK_WAIT, 0);
    else
        node->unlock(&node->locks, FPOOL_UNLOCK_READ, 0);
    /* After a wait the ring is not read again: the result stays 0, and a record that arrived
       meanwhile is left for the next call. */
    return r;
}

void fpool_destroy(void)
{
    fpool_node_t *node;

    pthread_mutex_lock(&fpool_mutex);
    /* Detaching the whole list under the lock lets the nodes be freed without holding it.
       last_node_id is not reset, so an old handle cannot match a FIFO made later. */
    node = first_fpool;
    first_fpool = NULL;
    pthread_mutex_unlock(&fpool_mutex);
    while (node) {
        /* Saved first, because free_node frees the link as well. */
        fpool_node_t *next = node->next;
        free_node(node);
        node = next;
    }
}
