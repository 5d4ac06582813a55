/*
 * Supplies two lock and unlock pairs with matching signatures, one over a mutex and condition
 * variable, the other over a read-write lock. In the mutex pair the unlock call also signals or
 * waits, so the caller must already hold the mutex.
 */
#include "mutex_mod.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

int mutex_mod_lock(mutex_mod_locks_t *locks, int op)
{
    (void)op;
    if (!locks)
        return -1;
    pthread_mutex_lock(&locks->mutex);
    return 0;
}

/* The condition variable runs on the default (wall) clock, so the deadline comes from gettimeofday. */
static int timed_wait(mutex_mod_locks_t *locks, int ms)
{
    struct timeval now;
    struct timespec deadline;
    int rc;

    gettimeofday(&now, NULL);
    deadline.tv_sec = now.tv_sec + ms / 1000;
    deadline.tv_nsec = now.tv_usec * 1000L + (long)(ms % 1000) * 1000000L;
    /* pthread_cond_timedwait rejects a nanosecond field of a full second or more. With 1500 ms at
       .7 s the sum is 1200000000, which becomes 200000000 and one more second. */
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    do {
        rc = pthread_cond_timedwait(&locks->cond, &locks->mutex, &deadline);
    } while (rc == EINTR);
    /* A spurious wake also gives 1, so the caller must check its condition again. */
    return rc == ETIMEDOUT ? 0 : 1;
}

int mutex_mod_unlock(mutex_mod_locks_t *locks, int op, int ms)
{
    int rc = 0;

    if (!locks || op < FPOOL_UNLOCK_WRITE || op > FPOOL_UNLOCK_TIMED_WAIT)
        return -1;
    if (op == FPOOL_UNLOCK_BROADCAST)
        rc = pthread_cond_broadcast(&locks->cond);
    else if (op == FPOOL_UNLOCK_WAIT)
        rc = pthread_cond_wait(&locks->cond, &locks->mutex);
    else if (op == FPOOL_UNLOCK_TIMED_WAIT)
        rc = timed_wait(locks, ms);
    /* A wait returns with the mutex held again, so this one unlock balances the lock for every
       accepted op. */
    pthread_mutex_unlock(&locks->mutex);
    return rc;
}

int rw_mod_lock(mutex_mod_locks_t *locks, int op)
{
    if (!locks)
        return -1;
    if (op == FPOOL_LOCK_WRITE)
        return pthread_rwlock_wrlock(&locks->rwlock);
    if (op == FPOOL_LOCK_READ)
        return pthread_rwlock_rdlock(&locks->rwlock);
    return -1;
}

int rw_mod_unlock(mutex_mod_locks_t *locks, int op, int ms)
{
    (void)op;
    (void)ms;
    if (!locks)
        return -1;
    pthread_rwlock_unlock(&locks->rwlock);
    return 0;
}
