/*
 * Exercises a ring buffer of variable-length records in which a record takes its length plus 8
 * header bytes, and the oldest ones make way when a write needs room. Tests build a ring, join an
 * iterator to it, write with put and read with take. The position of a reader lives in its
 * iterator, so reading goes through a const ring and removes nothing from it. The ring holds the
 * records numbered from first_seq up to, but not including, next_seq; the tests read these two
 * fields and write_off directly to check what was dropped and where the next header goes.
 */
#include "fifo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Ring = std::unique_ptr<fifo_t, decltype(&fifo_destroy)>;
using Iter = std::unique_ptr<fifo_iter_t, decltype(&fifo_iter_destroy)>;

// A refused size or flag value gives an empty pointer, for which unique_ptr does not run the
// deleter.
Ring make_ring(int32_t size, int32_t flags = 0)
{
    return Ring(fifo_create(size, flags), &fifo_destroy);
}

Iter make_iter(const fifo_t* ring, uint32_t flags)
{
    // The iterator has its own owner, so tests declare it after the ring and it is destroyed
    // first.
    Iter iter(fifo_iter_create(), &fifo_iter_destroy);
    // Must precede the join, which picks the starting position by these flags; set later, a
    // newest-end reader would first get records already in the ring.
    iter->flags = flags;
    fifo_iter_join(ring, iter.get());
    return iter;
}

// A record whose bytes tell it apart from any other of the test.
std::string record(int id, int len)
{
    std::string s(size_t(len), '\0');
    // Both factors are odd, so modulo 256 two ids less than 256 apart differ at each position, and
    // a shifted copy shows up too. Record 1 begins 32, 39, 46; record 2 begins 63, 70, 77.
    for (int i = 0; i < len; ++i)
        s[size_t(i)] = char(id * 31 + i * 7 + 1);
    return s;
}

int put(fifo_t* ring, const std::string& data)
{
    // Gives the payload length on success and -1 when the ring refuses the record.
    return fifo_write(ring, data.data(), int32_t(data.size()), nullptr);
}

// The next read as a string; empty with the result in *rc when no bytes came.
std::string take(const fifo_t* ring, fifo_iter_t* iter, int buf_len = 4096, int* rc = nullptr)
{
    std::vector<char> buf(static_cast<size_t>(buf_len));
    const int r = fifo_read(ring, buf.data(), buf_len, iter);
    if (rc)
        *rc = r;
    // The length is passed explicitly because payloads may contain zero bytes.
    return r > 0 ? std::string(buf.data(), size_t(r)) : std::string();
}

// Writes fillers until the next record header goes to offset target.
void move_write_offset(fifo_t* ring, uint32_t target)
{
    const uint32_t cap = ring->capacity;
    // Expects a new ring, whose write offset is 0. The shortest record is 1 byte and takes 9, so
    // one filler reaches offsets from 9 up. Lower targets need a full lap: with capacity 64 and
    // target 3, the fillers take 20 and 47 bytes, and 67 wraps to 3.
    if (target >= 9) {
        ASSERT_EQ(put(ring, record(90, int(target) - 8)), int(target) - 8);
    } else {
        ASSERT_EQ(put(ring, record(91, 12)), 12);
        ASSERT_EQ(put(ring, record(92, int(cap - 20 + target) - 8)), int(cap - 20 + target) - 8);
    }
    // A failed ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_EQ(ring->write_off, target);
}

TEST(FifoRing, RecordsAcrossTheEndReadBackIntactAtEverySplit)
{
    constexpr uint32_t kCapacity = 64;
    const std::string first = record(1, 20);
    const std::string second = record(2, 13);
    // The two records take 28 and 21 bytes, so both stay in the ring. Starts 37 to 55 split the
    // first payload, 57 to 63 split its header, and 29 to 35 split the header of the second.
    for (uint32_t start = 0; start < kCapacity; ++start) {
        SCOPED_TRACE("record starts at offset " + std::to_string(start));
        Ring ring = make_ring(kCapacity);
        move_write_offset(ring.get(), start);
        // Joined after the fillers so that the first read returns the record under test.
        Iter reader = make_iter(ring.get(), FIFO_ITER_JOIN_NEWEST);

        ASSERT_EQ(put(ring.get(), first), 20);
        ASSERT_EQ(put(ring.get(), second), 13);
        EXPECT_EQ(take(ring.get(), reader.get()), first);
        EXPECT_EQ(take(ring.get(), reader.get()), second);
        // -2 is neither of the results 0 and -1 used here, so a result that was never stored would
        // show.
        int rc = -2;
        take(ring.get(), reader.get(), 4096, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(reader->off, ring->write_off);
    }
}

TEST(FifoRing, FullRingDropsWholeOldestRecords)
{
    struct Case {
        const char* what;
        std::vector<int> lengths; // written in order
        uint32_t first_seq;
        uint32_t next_seq;
    };
    // Capacity 100: a 10-byte record takes 18 bytes.
    const Case cases[] = {
        {"fits exactly, nothing dropped", {10, 10, 10, 10, 10, 2}, 0, 6},
        {"one record makes room for one", {10, 10, 10, 10, 10, 20}, 1, 6},
        {"a large record drops several", {10, 10, 10, 10, 10, 50}, 3, 6},
        {"the largest record drops all", {10, 10, 10, 92}, 3, 4},
        {"drops continue around the ring", {40, 40, 40, 40, 40}, 3, 5},
    };
    // Dropping stops as soon as the new record fits. In the third case 90 bytes are used and 58
    // are needed: two drops leave 46 free, three leave 64, so first_seq is 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ring ring = make_ring(100);
        Iter oldest = make_iter(ring.get(), 0);
        // A new ring numbers from 0, so the index doubles as record id and sequence number, which
        // the read loop below relies on.
        for (size_t i = 0; i < c.lengths.size(); ++i)
            ASSERT_EQ(put(ring.get(), record(int(i), c.lengths[i])), c.lengths[i]);
        EXPECT_EQ(ring->first_seq, c.first_seq);
        EXPECT_EQ(ring->next_seq, c.next_seq);

        // A reader that fell behind continues with the oldest record still held, intact.
        for (uint32_t seq = c.first_seq; seq < c.next_seq; ++seq)
            EXPECT_EQ(take(ring.get(), oldest.get()), record(int(seq), c.lengths[seq]));
        int rc = -2;
        take(ring.get(), oldest.get(), 4096, &rc);
        EXPECT_EQ(rc, 0);
    }
}

TEST(FifoRing, SmallestRingHoldsOneOneByteRecord)
{
    // Eight bytes would hold a header and no payload.
    EXPECT_EQ(fifo_create(8, 0), nullptr);
    Ring ring = make_ring(9);
    ASSERT_TRUE(ring);
    Iter reader = make_iter(ring.get(), 0);

    EXPECT_EQ(put(ring.get(), "a"), 1);
    // Needs 10 bytes of 9. A record that can never fit is refused before anything is dropped, so
    // "a" stays.
    EXPECT_EQ(put(ring.get(), "bc"), -1);
    EXPECT_EQ(ring->first_seq, 0u);
    EXPECT_EQ(ring->next_seq, 1u);
    EXPECT_EQ(put(ring.get(), "b"), 1); // drops "a"
    EXPECT_EQ(ring->first_seq, 1u);
    EXPECT_EQ(take(ring.get(), reader.get()), "b");
}

// Sequence numbers are 32-bit; a reader must behave the same when they wrap.
class FifoResync : public ::testing::TestWithParam<uint32_t> {
protected:
    // Runs after the ring member is built and before the test body joins a reader. Equal counters
    // mean an empty ring, so both must move together.
    void SetUp() override
    {
        // A ring whose counters have reached start after as many records.
        ring->first_seq = ring->next_seq = GetParam();
    }
    void write_n(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            ASSERT_EQ(put(ring.get(), record(i, 10)), 10);
    }
    Ring ring = make_ring(100); // holds five 10-byte records
};

TEST_P(FifoResync, ReaderThatKeepsUpSeesEveryRecord)
{
    Iter reader = make_iter(ring.get(), FIFO_ITER_JOIN_NEWEST);
    // 40 records take 720 bytes, over seven laps of the ring.
    for (int i = 0; i < 40; ++i) {
        write_n(i, 1);
        ASSERT_EQ(take(ring.get(), reader.get()), record(i, 10)) << "record " << i;
    }
}

TEST_P(FifoResync, JoinNewestReaderThatFellBehindRestartsAtTheNewestEnd)
{
    Iter reader = make_iter(ring.get(), FIFO_ITER_JOIN_NEWEST);
    write_n(0, 1);
    ASSERT_EQ(take(ring.get(), reader.get()), record(0, 10));
    write_n(1, 20); // records 1 to 15 are dropped

    int rc = -2;
    // This read notices the gap and moves the reader to the newest end, so it returns nothing
    // although records 16 to 20 are held.
    take(ring.get(), reader.get(), 4096, &rc);
    EXPECT_EQ(rc, 0);
    take(ring.get(), reader.get(), 4096, &rc);
    EXPECT_EQ(rc, 0) << "records held before the re-synchronisation are lost to the reader";
    write_n(100, 2);
    EXPECT_EQ(take(ring.get(), reader.get()), record(100, 10));
    EXPECT_EQ(take(ring.get(), reader.get()), record(101, 10));
    take(ring.get(), reader.get(), 4096, &rc);
    EXPECT_EQ(rc, 0);
}

TEST_P(FifoResync, OtherReaderThatFellBehindRestartsAtTheOldestRecordHeld)
{
    Iter reader = make_iter(ring.get(), 0);
    write_n(0, 1);
    ASSERT_EQ(take(ring.get(), reader.get()), record(0, 10));
    write_n(1, 20); // records 16 to 20 are held

    // The reader expected record 1, which is gone; the same read that finds this out already
    // returns record 16.
    for (int i = 16; i <= 20; ++i)
        EXPECT_EQ(take(ring.get(), reader.get()), record(i, 10));
    int rc = -2;
    take(ring.get(), reader.get(), 4096, &rc);
    EXPECT_EQ(rc, 0);
}

// From 0xFFFFFFFE the third record gets number 0. From 0xFFFFFFF0 the oldest record held after 21
// writes is number 0, and 0x7FFFFFF8 passes into the upper half of the range at the ninth record.
INSTANTIATE_TEST_SUITE_P(StartCounters, FifoResync, ::testing::Values(0u, 0xFFFFFFF0u, 0xFFFFFFFEu, 0x7FFFFFF8u));

TEST(FifoRing, TooSmallBufferSkipsOneRecordAndStaysInStep)
{
    Ring ring = make_ring(256);
    Iter reader = make_iter(ring.get(), 0);
    put(ring.get(), record(1, 50));
    put(ring.get(), record(2, 20));

    int rc = 0;
    // The 50-byte record does not fit in 20 bytes: the read fails, yet the reader moves past it,
    // so the next read gets record 2, which fits exactly.
    take(ring.get(), reader.get(), 20, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(take(ring.get(), reader.get(), 20), record(2, 20));
    EXPECT_EQ(iter_ctl(reader.get(), ITER_PENDING, ring.get()), 0);
    take(ring.get(), reader.get(), 20, &rc);
    EXPECT_EQ(rc, 0);
}

TEST(FifoRing, PendingCountsUnreadBytes)
{
    Ring ring = make_ring(36);
    Iter reader = make_iter(ring.get(), 0);
    EXPECT_EQ(iter_ctl(reader.get(), ITER_PENDING, ring.get()), 0);
    put(ring.get(), record(1, 10));
    // Headers count as unread bytes: 10 + 8.
    EXPECT_EQ(iter_ctl(reader.get(), ITER_PENDING, ring.get()), 18);
    put(ring.get(), record(2, 10));
    EXPECT_EQ(iter_ctl(reader.get(), ITER_PENDING, ring.get()), 36); // full: offsets equal
    take(ring.get(), reader.get());
    put(ring.get(), record(3, 2)); // wraps: write offset below the reader's
    // Record 1 was already read and makes way. The reader is at 18 and the write offset at 10, so
    // 36 - 18 + 10 = 28, which is record 2 with 18 bytes and record 3 with 10.
    EXPECT_EQ(iter_ctl(reader.get(), ITER_PENDING, ring.get()), 28);
}

TEST(FifoRing, RefusedArgumentsAndFlags)
{
    Ring ring = make_ring(64);
    Iter iter = make_iter(ring.get(), 0);
    char buf[8] = {};
    uint32_t value = 0;

    EXPECT_EQ(fifo_create(64, 2), nullptr) << "flags without bit 0";
    Ring tagged = make_ring(64, FIFO_TAGGED);
    EXPECT_TRUE(tagged);

    EXPECT_EQ(fifo_write(nullptr, buf, 1, nullptr), -1);
    EXPECT_EQ(fifo_write(ring.get(), nullptr, 1, nullptr), -1);
    EXPECT_EQ(fifo_write(ring.get(), buf, 0, nullptr), -1);
    EXPECT_EQ(fifo_read(ring.get(), buf, 0, iter.get()), -1);
    EXPECT_EQ(fifo_read(ring.get(), nullptr, 8, iter.get()), -1);
    EXPECT_EQ(fifo_read(ring.get(), buf, 8, nullptr), -1);
    EXPECT_EQ(fifo_iter_join(nullptr, iter.get()), -1);

    struct Case {
        uint32_t flags;
        int iter_result;
        int ring_result;
    };
    const Case cases[] = {
        {0, 0, 0}, {1, -1, 0}, {2, 0, -1}, {3, 0, 0}, {4, 0, -1}, {8, 0, -1}, {16, -1, -1}, {0x11, -1, 0},
    };
    // Ring and iterator judge the same bits differently. In this table the ring refuses the
    // nonzero values with bit 0 clear, while the iterator refuses 1 alone but takes 3.
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        value = c.flags;
        EXPECT_EQ(iter_ctl(iter.get(), ITER_SET_FLAGS, &value), c.iter_result);
        EXPECT_EQ(fifo_ctl(ring.get(), 1, &value), c.ring_result);
        if (c.iter_result == 0) {
            iter_ctl(iter.get(), ITER_GET_FLAGS, &value);
            EXPECT_EQ(value, c.flags);
        }
    }
    // Command numbers 5 and 2 are refused by the iterator and the ring respectively, as is a null
    // value pointer.
    EXPECT_EQ(iter_ctl(iter.get(), 5, &value), -1);
    EXPECT_EQ(iter_ctl(iter.get(), ITER_GET_FLAGS, nullptr), -1);
    EXPECT_EQ(fifo_ctl(ring.get(), 2, &value), -1);
}

} // namespace
