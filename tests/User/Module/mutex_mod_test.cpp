/*
 * Checks wrappers that take and release a mutex or a read-write lock held, with a condition
 * variable, in one struct, the action being picked by an operation code. After a wrapper call the
 * tests mostly try the raw pthread object themselves, so the real lock state is judged and not
 * just the return value. The fixture builds fresh primitives for each test. The last test adds a
 * second thread to tell a wake-up from a time-out.
 */
#include "mutex_mod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

class MutexModTest : public ::testing::Test {
protected:
    MutexModTest()
    {
        pthread_mutex_init(&locks.mutex, nullptr);
        pthread_rwlock_init(&locks.rwlock, nullptr);
        pthread_cond_init(&locks.cond, nullptr);
    }
    ~MutexModTest() override
    {
        pthread_cond_destroy(&locks.cond);
        pthread_rwlock_destroy(&locks.rwlock);
        pthread_mutex_destroy(&locks.mutex);
    }
    mutex_mod_locks_t locks;
};

TEST_F(MutexModTest, RefusedCallsLockAndUnlockNothing)
{
    EXPECT_EQ(mutex_mod_lock(nullptr, FPOOL_LOCK_WRITE), -1);
    EXPECT_EQ(mutex_mod_unlock(nullptr, FPOOL_UNLOCK_WRITE, 0), -1);
    EXPECT_EQ(rw_mod_lock(nullptr, FPOOL_LOCK_READ), -1);
    EXPECT_EQ(rw_mod_unlock(nullptr, FPOOL_UNLOCK_READ, 0), -1);

    // Neither zero, an unlock code nor 8 is a lock request. The write trylock fails if a reader or
    // a writer holds the lock, so it notices either kind of wrong locking.
    for (int op : {0, int(FPOOL_UNLOCK_WRITE), 8}) {
        EXPECT_EQ(rw_mod_lock(&locks, op), -1) << op;
        EXPECT_EQ(pthread_rwlock_trywrlock(&locks.rwlock), 0) << "op " << op << " locked it";
        pthread_rwlock_unlock(&locks.rwlock);
    }
    for (int op : {int(FPOOL_LOCK_WRITE), int(FPOOL_LOCK_READ), 8}) {
        ASSERT_EQ(mutex_mod_lock(&locks, FPOOL_LOCK_WRITE), 0);
        EXPECT_EQ(mutex_mod_unlock(&locks, op, 0), -1) << op;
        // EBUSY proves that the refused call left the mutex held; the raw unlock then frees it for
        // the next round.
        EXPECT_EQ(pthread_mutex_trylock(&locks.mutex), EBUSY) << "op " << op << " unlocked it";
        pthread_mutex_unlock(&locks.mutex);
    }
}

TEST_F(MutexModTest, UnlockResults)
{
    for (int op : {FPOOL_UNLOCK_WRITE, FPOOL_UNLOCK_READ, FPOOL_UNLOCK_BROADCAST}) {
        ASSERT_EQ(mutex_mod_lock(&locks, FPOOL_LOCK_READ), 0);
        EXPECT_EQ(mutex_mod_unlock(&locks, op, 0), 0) << op;
        EXPECT_EQ(pthread_mutex_trylock(&locks.mutex), 0) << "op " << op << " left it locked";
        pthread_mutex_unlock(&locks.mutex);
    }
    for (int op : {FPOOL_LOCK_WRITE, FPOOL_LOCK_READ}) {
        ASSERT_EQ(rw_mod_lock(&locks, op), 0);
        // The result stays 0 despite the limit of 1000, as the read-write path has no wait that
        // could be woken.
        EXPECT_EQ(rw_mod_unlock(&locks, FPOOL_UNLOCK_TIMED_WAIT, 1000), 0) << "never waits";
        EXPECT_EQ(pthread_rwlock_trywrlock(&locks.rwlock), 0);
        pthread_rwlock_unlock(&locks.rwlock);
    }
}

TEST_F(MutexModTest, TimedWaitTellsWakingFromRunningOut)
{
    ASSERT_EQ(mutex_mod_lock(&locks, FPOOL_LOCK_READ), 0);
    // Nobody signals and the limit is 0, so the wait runs out and gives 0. It must also release
    // the mutex, or the next lock in this thread would hang.
    EXPECT_EQ(mutex_mod_unlock(&locks, FPOOL_UNLOCK_TIMED_WAIT, 0), 0);

    // The waker takes the mutex only once the waiter has released it in its wait.
    std::atomic<bool> waiting{false};
    std::thread waker([&] {
        while (!waiting)
            std::this_thread::yield();
        mutex_mod_lock(&locks, FPOOL_LOCK_WRITE);
        mutex_mod_unlock(&locks, FPOOL_UNLOCK_BROADCAST, 0);
    });
    ASSERT_EQ(mutex_mod_lock(&locks, FPOOL_LOCK_READ), 0);
    // Set with the mutex held, so the waker's broadcast cannot come before the wait begins and be
    // lost.
    waiting = true;
    // A result of 1 means woken; the long limit keeps a slow machine from running out first.
    EXPECT_EQ(mutex_mod_unlock(&locks, FPOOL_UNLOCK_TIMED_WAIT, 60000), 1);
    waker.join();
}

} // namespace
