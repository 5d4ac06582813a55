#ifndef MUTEX_MOD_H
#define MUTEX_MOD_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The lock set of one named FIFO; an adapter pair uses the locks of its mode. */
typedef struct mutex_mod_locks_t {
    pthread_mutex_t mutex;
    pthread_rwlock_t rwlock;
    pthread_cond_t cond;
} mutex_mod_locks_t;

/* Operations that fpool passes to the adapters. */
enum {
    FPOOL_LOCK_WRITE = 1,
    FPOOL_LOCK_READ = 2,
    FPOOL_UNLOCK_WRITE = 3,
    FPOOL_UNLOCK_READ = 4,
    FPOOL_UNLOCK_BROADCAST = 5,
    FPOOL_UNLOCK_WAIT = 6,
    FPOOL_UNLOCK_TIMED_WAIT = 7
};

/* Mutex mode: every op locks the mutex; 0, or -1 for a null lock set. */
int mutex_mod_lock(mutex_mod_locks_t *locks, int op);
/* Mutex mode, ops 3 to 7: unlocks, after a broadcast or a wait for ops 5 to 7.
 * Op 7 waits at most ms milliseconds and returns 1 when woken, 0 when the time ran out. */
int mutex_mod_unlock(mutex_mod_locks_t *locks, int op, int ms);

/* Read-write mode: op 1 write-locks, op 2 read-locks; the lock call's result, -1 for other ops. */
int rw_mod_lock(mutex_mod_locks_t *locks, int op);
/* Read-write mode: unlocks whatever the op; it never waits and never wakes anyone. */
int rw_mod_unlock(mutex_mod_locks_t *locks, int op, int ms);

#ifdef __cplusplus
}
#endif

#endif
