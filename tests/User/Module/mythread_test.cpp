/*
 * Checks a thread object that starts its function on construction and, when deleted, ends a
 * function that is still running. Each test hands a Work to the thread, which reports through its
 * atomic flags while the test polls or waits. EndMark sets the last flag from its destructor, so
 * both a normal return and a forced unwinding are seen.
 */
#include "mythread.h"

#include "wait_until.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

struct Work {
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::atomic<void*> argument{nullptr};
};

// Marks the end of the function however it ends (a forced end unwinds the stack too).
struct EndMark {
    explicit EndMark(Work* w) : work(w) {}
    ~EndMark() { work->ended = true; }
    Work* work;
};

void return_at_once(void* arg)
{
    auto* work = static_cast<Work*>(arg);
    EndMark mark(work);
    work->argument = arg;
    work->started = true;
}

// Never returns by itself, so the end flag can only come from the thread being ended from outside.
void run_forever(void* arg)
{
    auto* work = static_cast<Work*>(arg);
    EndMark mark(work);
    work->started = true;
    for (;;)
        QThread::msleep(1);
}

bool wait_for(const std::atomic<bool>& flag, int ms)
{
    return WaitUntil([&] { return flag.load(); }, ms);
}

} // namespace

TEST(MyThread, RunsTheFunctionWithItsArgumentAtOnce)
{
    Work work;
    // Work is declared before the thread and so outlives it, as the function writes to it.
    std::unique_ptr<MyThread> thread(new MyThread(&return_at_once, &work, nullptr));
    ASSERT_TRUE(wait_for(work.started, 5000));
    EXPECT_EQ(work.argument.load(), &work);
    EXPECT_TRUE(thread->wait(5000));   // and the thread ends with the function
}

TEST(MyThread, FinishedThreadIsDeletedWithoutBlocking)
{
    Work work;
    QObject owner;
    auto* thread = new MyThread(&return_at_once, &work, &owner);
    EXPECT_EQ(thread->parent(), nullptr);   // the creator owns it, not the parent given
    ASSERT_TRUE(thread->wait(5000));
    EXPECT_TRUE(work.ended);
    QElapsedTimer clock;
    clock.start();
    delete thread;
    // The thread has already ended, so deletion has nothing to wait for; the bound catches a fixed
    // delay.
    EXPECT_LT(clock.elapsed(), 500);
}

TEST(MyThread, DeletingARunningThreadEndsItFirst)
{
    Work work;
    auto* thread = new MyThread(&run_forever, &work);
    // The function sets this flag after building its EndMark. Deleting earlier could end the
    // thread before there is a mark to run.
    ASSERT_TRUE(wait_for(work.started, 5000));
    ASSERT_TRUE(thread->isRunning());
    delete thread;
    // Read without waiting: the function must have ended by the time delete returns.
    EXPECT_TRUE(work.ended);
}
