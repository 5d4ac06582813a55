/*
 * Pins down what a pool of named FIFOs promises its callers, mostly on one thread, with helper
 * threads where a read has to wait. Each test makes a FIFO by name, opens handles on it, writes
 * with put() and compares what take() returns with data(), kNothing or kSkipped. The pool is
 * shared by the whole process, so the fixture destroys it after each test, and tests that reuse a
 * name in a loop remove it themselves. A FIFO must be made before it is opened, and a handle
 * belongs to the FIFO it was opened on, not to the name.
 */
#include "fpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Handle = std::unique_ptr<fpool_handle_t, decltype(&fpool_close)>;
using Clock = std::chrono::steady_clock;

// A refused open gives an empty Handle, and unique_ptr does not call fpool_close for null, so
// callers may test and drop it freely.
Handle open_handle(const char* name, int32_t oflags)
{
    return Handle(fpool_open(name, oflags), &fpool_close);
}

int put(fpool_handle_t* h, const std::string& data)
{
    return fpool_write(h, data.data(), int32_t(data.size()));
}

// One read: its result and the bytes delivered.
struct Got {
    int rc;
    std::string data;
    bool operator==(const Got& o) const { return rc == o.rc && data == o.data; }
};

std::ostream& operator<<(std::ostream& os, const Got& g)
{
    return os << "{" << g.rc << ", \"" << g.data << "\"}";
}

// The string is filled only when bytes came, so a result of 0 or -1 has empty data and compares
// equal to kNothing or kSkipped. buf_len sizes the vector and must not be negative.
Got take(fpool_handle_t* h, int buf_len = 256, int timeout_ms = 0)
{
    std::vector<char> buf(static_cast<size_t>(buf_len));
    const int rc = fpool_read(h, buf.data(), buf_len, timeout_ms);
    return {rc, rc > 0 ? std::string(buf.data(), size_t(rc)) : std::string()};
}

Got data(const std::string& s)
{
    return {int(s.size()), s};
}

const Got kNothing{0, ""};
// The same -1 stands for a record passed over by the tag filter and for a failed read, as on a
// removed FIFO; the expected sequence around it tells which is meant.
const Got kSkipped{-1, ""};

long long ms_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class FpoolTest : public ::testing::Test {
protected:
    void TearDown() override { fpool_destroy(); }
};

TEST_F(FpoolTest, TwoReadersEachGetEveryRecordAndNeitherHoldsUpTheOther)
{
    ASSERT_EQ(fpool_mkfifo("two", 64, FPOOL_MUTEX), 0);
    Handle writer = open_handle("two", FPOOL_O_WRITE);
    Handle a = open_handle("two", FPOOL_O_READ | FPOOL_O_JOIN_NEWEST);
    Handle b = open_handle("two", FPOOL_O_READ | FPOOL_O_JOIN_NEWEST);

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(put(writer.get(), "r" + std::to_string(i)), 2);
    for (fpool_handle_t* reader : {a.get(), b.get()}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(take(reader), data("r" + std::to_string(i)));
        EXPECT_EQ(take(reader), kNothing);
    }

    // a stops reading; the writer and b go on through many turns of the ring.
    for (int i = 0; i < 100; ++i) {
        // The hundred records carry 890 bytes of text, nearly fourteen times the 64-byte ring, so
        // a's place is overwritten long before the end while b, reading after each write, loses
        // nothing.
        const std::string rec = "record " + std::to_string(i);
        ASSERT_EQ(put(writer.get(), rec), int(rec.size()));
        ASSERT_EQ(take(b.get()), data(rec));
    }
    EXPECT_EQ(take(a.get()), kNothing) << "re-synchronised at the newest end";
    EXPECT_EQ(take(a.get()), kNothing);
}

TEST_F(FpoolTest, JoinNewestSeesOnlyRecordsAfterOpenOthersStartAtTheOldest)
{
    ASSERT_EQ(fpool_mkfifo("join", 256, 0), 0);
    Handle writer = open_handle("join", FPOOL_O_WRITE);
    put(writer.get(), "old");
    // Opened between the two writes: joining at the newest end hides "old", while the plain reader
    // opened next still gets it.
    Handle newest = open_handle("join", FPOOL_O_READ | FPOOL_O_JOIN_NEWEST);
    Handle oldest = open_handle("join", FPOOL_O_READ);
    put(writer.get(), "new");

    EXPECT_EQ(take(newest.get()), data("new"));
    EXPECT_EQ(take(oldest.get()), data("old"));
    EXPECT_EQ(take(oldest.get()), data("new"));
}

TEST_F(FpoolTest, PieceWiseReadsComeInOrderAndTheNextCallStartsTheFollowingRecord)
{
    ASSERT_EQ(fpool_mkfifo("pieces", 512, 0), 0);
    Handle writer = open_handle("pieces", FPOOL_O_WRITE);
    Handle reader = open_handle("pieces", FPOOL_O_READ | FPOOL_O_PARTIAL);
    std::string big(100, '\0');
    // The alphabet repeats every 26 bytes, so the pieces at 0, 40 and 80 start with A, O and C,
    // and a repeated or swapped piece would be noticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('A' + i % 26);
    put(writer.get(), big);
    put(writer.get(), "next");

    EXPECT_EQ(take(reader.get(), 40), data(big.substr(0, 40)));
    EXPECT_EQ(take(reader.get(), 40), data(big.substr(40, 40)));
    // Only 20 bytes of the record are left. The read stops there rather than filling the buffer
    // from "next".
    EXPECT_EQ(take(reader.get(), 40), data(big.substr(80, 20)));
    EXPECT_EQ(take(reader.get(), 40), data("next"));
    EXPECT_EQ(take(reader.get(), 40), kNothing);
}

TEST_F(FpoolTest, TagFilters)
{
    // filter is the reader's tag; the records carry tags 1, 2, 1 in that order. reads lists one
    // result per call: a record with another tag uses up a call and returns -1 instead of being
    // passed over silently.
    struct Case {
        const char* what;
        int32_t create_flags;
        int32_t open_flags;
        uint32_t filter;
        std::vector<Got> reads;
        uint32_t last_tag;
    };
    // last_tag follows skipped records as well: with filter 2 the last delivered record has tag 2,
    // yet the answer is 1, from the skipped "one-B". An untagged ring reports 0.
    const Case cases[] = {
        {"own tag only", FPOOL_TAGGED, FPOOL_O_READ, 1,
         {data("one-A"), kSkipped, data("one-B"), kNothing}, 1},
        {"other tag", FPOOL_TAGGED, FPOOL_O_READ, 2,
         {kSkipped, data("two-A"), kSkipped, kNothing}, 1},
        {"any tag", FPOOL_TAGGED, FPOOL_O_READ | FPOOL_O_ANY_TAG, 2,
         {data("one-A"), data("two-A"), data("one-B"), kNothing}, 1},
        {"untagged ring ignores tags", FPOOL_MUTEX, FPOOL_O_READ, 2,
         {data("one-A"), data("two-A"), data("one-B"), kNothing}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(fpool_mkfifo("tags", 256, c.create_flags), 0);
        Handle one = open_handle("tags", FPOOL_O_WRITE);
        Handle two = open_handle("tags", FPOOL_O_WRITE);
        Handle reader = open_handle("tags", c.open_flags);
        uint32_t tag = 1;
        ASSERT_EQ(fpool_ctl(one.get(), FPOOL_SET_WRITE_TAG, &tag), 0);
        tag = 2;
        ASSERT_EQ(fpool_ctl(two.get(), FPOOL_SET_WRITE_TAG, &tag), 0);
        ASSERT_EQ(fpool_ctl(reader.get(), FPOOL_SET_READ_TAG, const_cast<uint32_t*>(&c.filter)), 0);

        put(one.get(), "one-A");
        put(two.get(), "two-A");
        put(one.get(), "one-B");
        for (const Got& expected : c.reads)
            EXPECT_EQ(take(reader.get()), expected);
        uint32_t last = 99;
        EXPECT_EQ(fpool_ctl(reader.get(), FPOOL_GET_LAST_TAG, &last), 0);
        EXPECT_EQ(last, c.last_tag);
        // Without this the next case would get the existing ring with the previous create flags.
        fpool_close_fifo("tags");
    }
}

TEST_F(FpoolTest, ChangingTheTagFilterMidRecordSkipsItsRemainingPieces)
{
    ASSERT_EQ(fpool_mkfifo("retag", 512, FPOOL_TAGGED), 0);
    Handle writer = open_handle("retag", FPOOL_O_WRITE);
    Handle reader = open_handle("retag", FPOOL_O_READ | FPOOL_O_PARTIAL);
    uint32_t tag = 1;
    fpool_ctl(writer.get(), FPOOL_SET_WRITE_TAG, &tag);
    fpool_ctl(reader.get(), FPOOL_SET_READ_TAG, &tag);
    put(writer.get(), std::string(100, 'x'));
    put(writer.get(), "after");

    EXPECT_EQ(take(reader.get(), 40), data(std::string(40, 'x')));
    tag = 2;
    // The new filter applies at once to the record being read. Its two remaining pieces, 40 and 20
    // bytes, cost one skipped call each, and "after" a third.
    fpool_ctl(reader.get(), FPOOL_SET_READ_TAG, &tag);
    EXPECT_EQ(take(reader.get(), 40), kSkipped);
    EXPECT_EQ(take(reader.get(), 40), kSkipped);
    EXPECT_EQ(take(reader.get(), 40), kSkipped) << "the next record has tag 1";
    EXPECT_EQ(take(reader.get(), 40), kNothing);
}

TEST_F(FpoolTest, TimedWaitOfZeroReturnsAtOnce)
{
    ASSERT_EQ(fpool_mkfifo("wait0", 256, 0), 0);
    Handle reader = open_handle("wait0", FPOOL_O_READ | FPOOL_O_TIMED_WAIT);
    const auto start = Clock::now();
    EXPECT_EQ(take(reader.get(), 256, 0), kNothing);
    EXPECT_LT(ms_since(start), 50);
}

TEST_F(FpoolTest, TimedWaitRunsItsTimeWhenNothingIsWritten)
{
    // 999 ms: the deadline's fraction of a second almost always runs past a whole second.
    const int waits_ms[] = {100, 999};
    std::vector<Got> got(std::size(waits_ms));
    std::vector<long long> elapsed(std::size(waits_ms));
    std::vector<std::thread> readers;
    for (size_t i = 0; i < std::size(waits_ms); ++i) {
        const std::string name = "wait" + std::to_string(waits_ms[i]);
        ASSERT_EQ(fpool_mkfifo(name.c_str(), 256, 0), 0);
        readers.emplace_back([&, i, name] {
            Handle reader = open_handle(name.c_str(), FPOOL_O_READ | FPOOL_O_TIMED_WAIT);
            const auto start = Clock::now();
            got[i] = take(reader.get(), 256, waits_ms[i]);
            elapsed[i] = ms_since(start);
        });
    }
    for (std::thread& t : readers)
        t.join();
    for (size_t i = 0; i < std::size(waits_ms); ++i) {
        SCOPED_TRACE(waits_ms[i]);
        EXPECT_EQ(got[i], kNothing);
        // With the next line, a wait of 100 ms passes if it measures 95 to 1599 ms.
        EXPECT_GE(elapsed[i], waits_ms[i] - 5);
        EXPECT_LT(elapsed[i], waits_ms[i] + 1500);
    }
}

TEST_F(FpoolTest, WaitsEndSoonAfterAWriteAndTheNextCallTakesTheRecord)
{
    struct Case {
        const char* what;
        int32_t flags;
        int timeout_ms;
    };
    const Case cases[] = {
        {"timed wait", FPOOL_O_READ | FPOOL_O_TIMED_WAIT, 10000},
        {"timed wait wins over the endless one", FPOOL_O_READ | FPOOL_O_TIMED_WAIT | FPOOL_O_WAIT, 10000},
        {"endless wait", FPOOL_O_READ | FPOOL_O_WAIT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(fpool_mkfifo("wake", 256, 0), 0);
        Handle writer = open_handle("wake", FPOOL_O_WRITE);
        Handle reader = open_handle("wake", c.flags);
        std::thread late_writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            put(writer.get(), "wake up");
        });
        const auto start = Clock::now();
        // A caller that waits has to read again: the woken call returns 0 and leaves the record in
        // the ring.
        EXPECT_EQ(take(reader.get(), 256, c.timeout_ms), kNothing);
        const long long elapsed = ms_since(start);
        late_writer.join();
        // The clock starts after the thread, so slightly less than its 200 ms sleep may be
        // measured. Ending below 5000 ms shows that the write, not the 10000 ms timeout, ended the
        // wait; the endless case passes 0, which is not taken as a time limit.
        EXPECT_GE(elapsed, 150);
        EXPECT_LT(elapsed, 5000);
        EXPECT_EQ(take(reader.get()), data("wake up"));
        writer.reset();
        reader.reset();
        fpool_close_fifo("wake");
    }
}

TEST_F(FpoolTest, ReadWriteLockModeNeverWaits)
{
    ASSERT_EQ(fpool_mkfifo("rw", 256, FPOOL_RWLOCK), 0);
    Handle writer = open_handle("rw", FPOOL_O_WRITE);
    Handle reader = open_handle("rw", FPOOL_O_READ | FPOOL_O_TIMED_WAIT);
    const auto start = Clock::now();
    // FPOOL_O_TIMED_WAIT is accepted on a read-write-lock ring but has no effect: 1000 ms are
    // asked for, and the call must be back within 500.
    EXPECT_EQ(take(reader.get(), 256, 1000), kNothing);
    EXPECT_LT(ms_since(start), 500);
    put(writer.get(), "shared");
    EXPECT_EQ(take(reader.get()), data("shared"));
}

TEST_F(FpoolTest, OpenFlags)
{
    ASSERT_EQ(fpool_mkfifo("flags", 256, 0), 0);
    struct Case {
        int32_t flags;
        bool opens;
        int write_result;
        bool reads;
    };
    // write_result is what putting the 5 bytes of "hello" returns. Flags 0x00 and 0x08 open a
    // handle that can neither write nor read, while the refused ones give no handle, so their
    // other columns are not used.
    const Case cases[] = {
        {0x04, false, 0, false},  {0x100, false, 0, false}, {0x104, false, 0, false},
        {0x00, true, -1, false},  {0x08, true, -1, false},  {FPOOL_O_WRITE, true, 5, false},
        {FPOOL_O_READ, true, -1, true}, {FPOOL_O_READ | FPOOL_O_WRITE, true, 5, true},
        {0x101, true, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        Handle h = open_handle("flags", c.flags);
        ASSERT_EQ(bool(h), c.opens);
        if (!h)
            continue;
        EXPECT_EQ(put(h.get(), "hello"), c.write_result);
        char buf[16];
        // 0 counts as readable too; only -1 means the handle may not read. Plain readers start at
        // the oldest record, so they may find "hello" from an earlier case.
        EXPECT_EQ(fpool_read(h.get(), buf, sizeof buf, 0) != -1, c.reads);
    }
}

TEST_F(FpoolTest, RefusedCalls)
{
    ASSERT_EQ(fpool_mkfifo("refuse", 256, 0), 0);
    Handle writer = open_handle("refuse", FPOOL_O_WRITE);
    Handle reader = open_handle("refuse", FPOOL_O_READ);
    char buf[256] = {};
    uint32_t value = 0;

    EXPECT_EQ(fpool_mkfifo(nullptr, 256, 0), -1);
    EXPECT_EQ(fpool_mkfifo("", 256, 0), -1);
    EXPECT_EQ(fpool_mkfifo("small", 8, 0), -1);
    EXPECT_EQ(fpool_mkfifo("odd flags", 256, 8), -1);
    EXPECT_EQ(fpool_open(nullptr, FPOOL_O_READ), nullptr);

    EXPECT_EQ(fpool_write(nullptr, buf, 1), -1);
    EXPECT_EQ(fpool_write(writer.get(), nullptr, 1), -1);
    EXPECT_EQ(fpool_write(writer.get(), buf, 0), -1);
    EXPECT_EQ(fpool_write(writer.get(), buf, 249), -1) << "can never fit";
    // A record takes 8 bytes beyond its data, so 248 fill the 256-byte ring exactly and 249 never
    // fit. The refused reads below must not consume it, or the pending count at the end would not
    // be 256.
    EXPECT_EQ(fpool_write(writer.get(), buf, 248), 248);
    EXPECT_EQ(fpool_read(reader.get(), buf, 0, 0), -1);
    EXPECT_EQ(fpool_read(reader.get(), nullptr, 8, 0), -1);
    EXPECT_EQ(fpool_read(reader.get(), buf, 8, -1), -1);

    EXPECT_EQ(fpool_ctl(nullptr, FPOOL_EXISTS, nullptr), -1);
    EXPECT_EQ(fpool_ctl(writer.get(), 5, &value), -1);
    EXPECT_EQ(fpool_ctl(writer.get(), FPOOL_SET_WRITE_TAG, nullptr), -1);
    EXPECT_EQ(fpool_ctl(reader.get(), FPOOL_SET_WRITE_TAG, &value), -1);
    for (int op : {FPOOL_SET_READ_TAG, FPOOL_PENDING, FPOOL_GET_LAST_TAG})
        EXPECT_EQ(fpool_ctl(writer.get(), op, &value), -1) << "op " << op;
    // The count comes back as the result, so no value pointer is needed, and it includes the 8
    // extra bytes.
    EXPECT_EQ(fpool_ctl(reader.get(), FPOOL_PENDING, nullptr), 256) << "the whole ring is unread";
}

TEST_F(FpoolTest, ExistingNameKeepsItsFifo)
{
    ASSERT_EQ(fpool_mkfifo("twice", 64, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fpool_mkfifo("twice", 8192, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fifo already exists!\n");

    Handle writer = open_handle("twice", FPOOL_O_WRITE);
    // 100 bytes would fit in 8192 but not in 64; 56 is the most that 64 bytes take with the 8
    // extra.
    EXPECT_EQ(put(writer.get(), std::string(100, 'x')), -1) << "still 64 bytes";
    EXPECT_EQ(put(writer.get(), std::string(56, 'x')), 56);
}

TEST_F(FpoolTest, NamesAreComparedOnTheirFirst128Bytes)
{
    const std::string stem(128, 'n');
    // The names differ only in byte 129, so the second is taken as the first. The bare 128-byte
    // stem finds it as well.
    ASSERT_EQ(fpool_mkfifo((stem + "a").c_str(), 64, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fpool_mkfifo((stem + "b").c_str(), 64, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fifo already exists!\n");
    EXPECT_TRUE(open_handle(stem.c_str(), FPOOL_O_WRITE));
}

TEST_F(FpoolTest, ClosingOneFifoLeavesTheOthers)
{
    const char* names[] = {"first", "second", "third"}; // "third" is the head of the pool
    // Each round removes a FIFO from another place in the pool: the one made first, the middle one
    // and the newest.
    for (const char* removed : names) {
        SCOPED_TRACE(removed);
        for (const char* name : names)
            ASSERT_EQ(fpool_mkfifo(name, 64, 0), 0);
        fpool_close_fifo(removed);
        fpool_close_fifo("not in the pool");
        fpool_close_fifo(nullptr);
        for (const char* name : names) {
            testing::internal::CaptureStdout();
            Handle h = open_handle(name, FPOOL_O_WRITE);
            const std::string out = testing::internal::GetCapturedStdout();
            const bool gone = std::string(name) == removed;
            EXPECT_EQ(bool(h), !gone) << name;
            EXPECT_EQ(out, gone ? "fifo not exists!\n" : "") << name;
        }
        // The survivors must go before the next round, or fpool_mkfifo would keep the old ones.
        fpool_destroy();
    }
}

TEST_F(FpoolTest, HandlesOfARemovedFifoFailEvenWhenTheNameComesBack)
{
    ASSERT_EQ(fpool_mkfifo("gone", 64, 0), 0);
    Handle writer = open_handle("gone", FPOOL_O_WRITE);
    Handle reader = open_handle("gone", FPOOL_O_READ | FPOOL_O_JOIN_NEWEST);
    EXPECT_EQ(fpool_ctl(writer.get(), FPOOL_EXISTS, nullptr), 1);

    // A FIFO of the same name, made again and again until the memory of an old one is reused,
    // is not theirs.
    for (int i = 0; i < 20; ++i) {
        fpool_close_fifo("gone");
        ASSERT_EQ(fpool_mkfifo("gone", 64, 0), 0);
        // A match by name, or by the address of the FIFO, would let this write through.
        ASSERT_EQ(put(writer.get(), "x"), -1) << "round " << i;
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(fpool_ctl(writer.get(), FPOOL_EXISTS, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fifo not exists!\n");
    Handle new_writer = open_handle("gone", FPOOL_O_WRITE);
    // Opened before the stale writes below, so any "x" that got into the new ring would reach
    // new_reader ahead of "fresh".
    Handle new_reader = open_handle("gone", FPOOL_O_READ | FPOOL_O_JOIN_NEWEST);
    EXPECT_EQ(put(writer.get(), "x"), -1);
    EXPECT_EQ(take(reader.get()), kSkipped);
    EXPECT_EQ(fpool_ctl(reader.get(), FPOOL_PENDING, nullptr), -1);
    EXPECT_EQ(put(new_writer.get(), "fresh"), 5);
    EXPECT_EQ(put(writer.get(), "x"), -1);
    EXPECT_EQ(take(reader.get()), kSkipped);
    EXPECT_EQ(take(new_reader.get()), data("fresh"));
}

TEST_F(FpoolTest, DestroyEmptiesThePool)
{
    ASSERT_EQ(fpool_mkfifo("p1", 64, 0), 0);
    ASSERT_EQ(fpool_mkfifo("p2", 64, 0), 0);
    Handle writer = open_handle("p1", FPOOL_O_WRITE);
    fpool_destroy();
    EXPECT_EQ(put(writer.get(), "x"), -1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(open_handle("p1", FPOOL_O_WRITE));
    EXPECT_FALSE(open_handle("p2", FPOOL_O_WRITE));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fifo not exists!\nfifo not exists!\n");
}

} // namespace
