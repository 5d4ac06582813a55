/*
 * Checks that a booting session keeps another session's traffic off its line until the boot ends.
 * The first test runs two real sessions through one engine function, which takes the booter's or
 * the other's part by session id; the two meet through shared flags, and the time stamps they
 * leave are compared with the arrivals at the far ends. The second test needs no port: it looks at
 * the lock and the published session id during and after a holder's life.
 */
#include "dr9_test_support.h"

#include "session/errors.h"
#include "session/session.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace dr9test;

namespace {

constexpr uint32_t kBooter = 1;
constexpr uint32_t kOther = 2;
constexpr uint32_t kBootMs = 300;

// The two engines meet here: the booter boots only once the other runs, the other writes only
// once the boot has begun.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    bool other_running = false;
    bool booting = false;
    Clock::time_point boot_released;
    Clock::time_point other_wrote;

    // Returns the flag's value, so a flag set before the call ends the wait at once, and false
    // means that 5 seconds passed without it. The caller then ends its session with an error
    // instead of hanging the test.
    bool wait(bool Meeting::*flag)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return this->*flag; });
    }
    void set(bool Meeting::*flag)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
};
Meeting meeting;

int BootingEngine(FlashLoaderSession* session)
{
    static const uint8_t boot_bytes[] = {0x01, 0x6C, 0x03};
    static const uint8_t other_bytes[] = {0x46, 0x01, 0x00, 0x0D, 0xAD, 0xD1};
    if (session->Options.SessionId == kBooter) {
        if (!meeting.wait(&Meeting::other_running))
            return DR9_COMMUNICATION_FAILED;
        BootLockHolder boot(session);
        // Set only once the lock is held: set any earlier, the other session could write before
        // there was a lock to meet.
        meeting.set(&Meeting::booting);
        const int written = SioWrite(session, sizeof boot_bytes, boot_bytes);   // never held back
        DelayMs(kBootMs);
        // Taken while the lock is still held, as the holder is destroyed only at the return. Held
        // traffic therefore cannot arrive before this stamp.
        meeting.boot_released = Clock::now();
        return written;
    }
    meeting.set(&Meeting::other_running);
    if (!meeting.wait(&Meeting::booting))
        return DR9_COMMUNICATION_FAILED;
    // Taken before the call, since the call itself is what has to wait.
    meeting.other_wrote = Clock::now();
    return SioWrite(session, sizeof other_bytes, other_bytes);
}

TEST(BootLock, HoldsTheOtherSessionsTrafficWhileOneBoots)
{
    TargetImageFiles images;
    TempDir dir;
    LinePeer booter_line;
    LinePeer other_line;
    UsePort(11, booter_line.path());
    UsePort(12, other_line.path());
    SetFlashEngine(BootingEngine);

    const std::string booter_log = dir.file("booter.log");
    const std::string other_log = dir.file("other.log");
    ProgramOptions booter = ConsoleOptions(kBooter, booter_log);
    booter.Comport = 11;
    booter.Target = RB17480_BMC;
    ProgramOptions other = ConsoleOptions(kOther, other_log);
    other.Comport = 12;
    other.Target = RB17480_BMC;

    ASSERT_EQ(StartFlashLoaderSession(&booter), DR9_SUCCESS);
    ASSERT_EQ(StartFlashLoaderSession(&other), DR9_SUCCESS);
    ASSERT_TRUE(WaitForSessionEnd(kBooter, booter_log));
    ASSERT_TRUE(WaitForSessionEnd(kOther, other_log));
    SetFlashEngine(nullptr);

    EXPECT_EQ(ProgressOf(kBooter)[1].words[0], uint32_t(DR9_SUCCESS));
    EXPECT_EQ(ProgressOf(kOther)[1].words[0], uint32_t(DR9_SUCCESS));
    ASSERT_TRUE(WaitUntil([&] { return other_line.received().size() == 6; }, 3000));
    Clock::time_point booter_bytes, other_bytes;
    ASSERT_TRUE(booter_line.first_arrival(booter_bytes));
    ASSERT_TRUE(other_line.first_arrival(other_bytes));
    EXPECT_LT(booter_bytes, meeting.boot_released);
    // The other write was called at least 150 ms before the release, so its late arrival comes
    // from waiting, not from a late start.
    EXPECT_LT(meeting.other_wrote + std::chrono::milliseconds(kBootMs / 2), meeting.boot_released);
    EXPECT_GE(other_bytes, meeting.boot_released);
    EXPECT_EQ(other_line.received(), (std::vector<uint8_t>{0x46, 0x01, 0x00, 0x0D, 0xAD, 0xD1}));
}

// A boot that ends early, as a failed one does, or runs to its end.
int Boot(const FlashLoaderSession* session, bool fails, uint32_t* published)
{
    BootLockHolder boot(session);
    *published = BootingSessionId;
    if (fails)
        return DR9_NO_BOOT_MODE;
    DelayMs(1);
    return DR9_SUCCESS;
}

bool LockTakenByAnotherThread()
{
    bool free = false;
    // A thread may not try a std::mutex it already owns, and a recursive one would let it in, so a
    // second thread asks.
    std::thread([&] {
        free = BootMutex.try_lock();
        if (free)
            BootMutex.unlock();
    }).join();
    return !free;
}

TEST(BootLockHolder, PublishesTheSessionAndHandsBothBackOnEveryWayOut)
{
    struct Case {
        uint32_t session_id;
        bool fails;
    };
    // SessionId 0 publishes no boot; the lock still keeps other boots apart.
    for (const Case c : {Case{7, true}, Case{7, false}, Case{0, true}}) {
        FlashLoaderSession session{};
        session.Options.SessionId = c.session_id;
        uint32_t published = 0xFFFFFFFF;
        const int result = Boot(&session, c.fails, &published);
        EXPECT_EQ(result, c.fails ? DR9_NO_BOOT_MODE : DR9_SUCCESS);
        EXPECT_EQ(published, c.session_id);
        EXPECT_EQ(BootingSessionId.load(), 0u) << c.session_id << (c.fails ? " failing" : "");
        EXPECT_FALSE(LockTakenByAnotherThread()) << c.session_id << (c.fails ? " failing" : "");

        // Shows that the probe does see a held lock, without which the check above would prove
        // little. The holder goes at the end of each pass, before the next case boots.
        BootLockHolder held(&session);
        EXPECT_TRUE(LockTakenByAnotherThread());
    }
}

} // namespace
