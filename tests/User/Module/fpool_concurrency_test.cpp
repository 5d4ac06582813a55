// Several writers and readers on one named FIFO at once. Every record carries its writer, a
// sequence number, a length and a checksum, so a reader can tell a torn or mixed record.
#include "fpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kWriters = 3;
constexpr uint32_t kReaders = 3;
constexpr uint32_t kRecords = 2000; // per writer, at least
// Three uint32_t fields, so the length sits at byte 8, where read_until_done picks it out of a
// half-assembled record.
constexpr size_t kHeader = 12;      // writer, seq, payload length
constexpr size_t kTrailer = 4;      // checksum

// Yields 1 to 180, so a record is 17 to 196 bytes with header and checksum. Writer 1, seq 5 gives
// (185 + 11) % 180 + 1 = 17. Readers recompute it, so it must depend on nothing but its arguments.
uint32_t payload_len(uint32_t writer, uint32_t seq)
{
    return (seq * 37 + writer * 11) % 180 + 1;
}

// Kept modulo 256: writer 1, seq 2, i 3 gives 101 + 14 + 39 = 154. Two writers at the same seq and
// position always differ, so bytes swapped between their records show.
uint8_t payload_byte(uint32_t writer, uint32_t seq, uint32_t i)
{
    return uint8_t(writer * 101 + seq * 7 + i * 13);
}

uint32_t checksum(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Depends only on writer and seq, so check() can rebuild the record and compare byte for byte. The
// fields are copied in host byte order, which suits threads of one process.
std::vector<uint8_t> make_record(uint32_t writer, uint32_t seq)
{
    const uint32_t len = payload_len(writer, seq);
    std::vector<uint8_t> rec(kHeader + len + kTrailer);
    const uint32_t header[3] = {writer, seq, len};
    std::memcpy(rec.data(), header, kHeader);
    for (uint32_t i = 0; i < len; ++i)
        rec[kHeader + i] = payload_byte(writer, seq, i);
    const uint32_t sum = checksum(rec.data(), kHeader + len);
    std::memcpy(rec.data() + kHeader + len, &sum, kTrailer);
    return rec;
}

// One way of running the test. buf_len is either above the longest record, 196 bytes, or so small
// that readers with FPOOL_O_PARTIAL get a record in pieces.
struct Config {
    const char* name;
    int32_t create_flags;
    int32_t capacity;
    int32_t reader_flags;
    int buf_len;
    bool keeps_all; // the ring holds every record written, so no reader can lose one
};

void PrintTo(const Config& cfg, std::ostream* os)
{
    *os << cfg.name;
}

// What one reader saw.
struct ReaderLog {
    std::vector<std::string> faults;
    std::vector<int64_t> last_seq = std::vector<int64_t>(kWriters, -1);
    uint64_t records = 0;
    bool served = false; // holds the writers up no longer

    void fault(const std::string& what)
    {
        if (faults.size() < 10)
            faults.push_back(what);
    }

    // Checks one whole record and its place in its writer's sequence.
    void check(const std::vector<uint8_t>& rec, bool keeps_all)
    {
        uint32_t header[3];
        if (rec.size() < kHeader + kTrailer)
            return fault("short record of " + std::to_string(rec.size()) + " bytes");
        std::memcpy(header, rec.data(), kHeader);
        const uint32_t writer = header[0], seq = header[1];
        // The writer is tested first because it indexes last_seq below. Comparing with a rebuilt
        // record also covers the checksum. In a ring that drops, seq has no upper limit here,
        // since writers may run past kRecords.
        if (writer >= kWriters || (keeps_all && seq >= kRecords) || header[2] != payload_len(writer, seq)
            || rec.size() != kHeader + header[2] + kTrailer || rec != make_record(writer, seq))
            return fault("torn record: writer " + std::to_string(writer) + " seq " + std::to_string(seq));
        // After seq 4 the next is 5. Seq 4 again is a fault in either kind of ring; seq 7 is a
        // fault only where nothing may be lost.
        const int64_t expected = last_seq[writer] + 1;
        if (int64_t(seq) < expected || (keeps_all && int64_t(seq) != expected))
            fault("writer " + std::to_string(writer) + ": seq " + std::to_string(seq) + " after "
                  + std::to_string(last_seq[writer]));
        last_seq[writer] = seq;
        ++records;
    }
};

// The writers of a ring that drops go on until every reader has checked a record or stopped.
void serve(ReaderLog& log, std::atomic<uint32_t>& readers_served)
{
    // The exchange makes each reader count once, however often this is called. served needs no
    // atomic, as only the reader's own thread touches it.
    if (!std::exchange(log.served, true))
        ++readers_served;
}

// Ends when a ring that keeps all has delivered all 6000 records, when a read comes back empty
// after the writers finished, or on a failed read or the deadline.
void read_until_done(fpool_handle_t* h, const Config& cfg, const std::atomic<bool>& writers_done,
                     std::atomic<uint32_t>& readers_served, ReaderLog& log)
{
    const bool waits = cfg.reader_flags & (FPOOL_O_WAIT | FPOOL_O_TIMED_WAIT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<uint8_t> buf(static_cast<size_t>(cfg.buf_len));
    std::vector<uint8_t> rec; // pieces of the record being assembled

    while (!(cfg.keeps_all && log.records == uint64_t(kWriters) * kRecords)) {
        if (std::chrono::steady_clock::now() > deadline)
            return log.fault("gave up after " + std::to_string(log.records) + " records");
        // Loaded before the read: the other way round, a writer could add its last record and
        // finish between an empty read and the load, and the reader would leave that record
        // behind.
        const bool done = writers_done.load();
        const int r = fpool_read(h, buf.data(), cfg.buf_len, 5);
        if (r < 0)
            return log.fault("read failed");
        if (r == 0) {
            // Mid-record only after a loss, which drops the pieces read so far.
            if (!rec.empty() && cfg.keeps_all)
                log.fault("record cut short");
            rec.clear();
            if (done)
                return;
            if (!waits)
                std::this_thread::yield();
            continue;
        }
        rec.insert(rec.end(), buf.begin(), buf.begin() + r);
        uint32_t len = 0;
        // A 100-byte payload makes 116 bytes, arriving as 40, 40 and 36 with a 40-byte buffer. A
        // length of 1000 or more cannot be genuine, so the record goes to check() at once as torn
        // instead of collecting further pieces.
        if (rec.size() >= kHeader)
            std::memcpy(&len, rec.data() + 8, sizeof len);
        if (rec.size() < kHeader || (len < 1000 && rec.size() < kHeader + len + kTrailer))
            continue; // more pieces to come
        log.check(rec, cfg.keeps_all);
        rec.clear();
        serve(log, readers_served);
    }
}

class FpoolConcurrency : public ::testing::TestWithParam<Config> {
protected:
    void TearDown() override { fpool_destroy(); }
};

TEST_P(FpoolConcurrency, NoTornRecordsAndEachWritersRecordsInOrder)
{
    const Config& cfg = GetParam();
    ASSERT_EQ(fpool_mkfifo("busy", cfg.capacity, cfg.create_flags), 0);

    std::vector<fpool_handle_t*> readers, writers;
    // All handles are open before the first write, so readers that join at the newest end miss
    // nothing at the start either.
    for (uint32_t i = 0; i < kReaders; ++i)
        readers.push_back(fpool_open("busy", cfg.reader_flags));
    for (uint32_t i = 0; i < kWriters; ++i)
        writers.push_back(fpool_open("busy", FPOOL_O_WRITE));

    std::atomic<bool> writers_done{false};
    std::atomic<uint32_t> readers_served{0};
    // Sized before the threads start, so references stay valid; each thread fills its own log and
    // the test reads them after the joins.
    std::vector<ReaderLog> logs(kReaders);
    std::vector<std::thread> reader_threads, writer_threads;
    for (uint32_t i = 0; i < kReaders; ++i)
        reader_threads.emplace_back([&, i] {
            read_until_done(readers[i], cfg, writers_done, readers_served, logs[i]);
            // A reader that gave up early must count too, or the writers of a ring that drops
            // would never stop.
            serve(logs[i], readers_served);
        });
    std::atomic<int> write_failures{0};
    for (uint32_t w = 0; w < kWriters; ++w) {
        writer_threads.emplace_back([&, w] {
            // A ring that drops may lose all of a reader's records while the system keeps it from
            // running: no time is long enough to be sure it ran.
            for (uint32_t seq = 0; seq < kRecords || (!cfg.keeps_all && readers_served < kReaders); ++seq) {
                const std::vector<uint8_t> rec = make_record(w, seq);
                if (fpool_write(writers[w], rec.data(), int32_t(rec.size())) != int(rec.size()))
                    ++write_failures;
                std::this_thread::yield(); // lets the readers in between writes
            }
        });
    }
    for (std::thread& t : writer_threads)
        t.join();
    // Set after the joins, so a reader that sees true knows every write is over.
    writers_done = true;
    for (std::thread& t : reader_threads)
        t.join();

    EXPECT_EQ(write_failures.load(), 0);
    for (uint32_t i = 0; i < kReaders; ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        for (const std::string& f : logs[i].faults)
            ADD_FAILURE() << f;
        if (cfg.keeps_all) {
            for (uint32_t w = 0; w < kWriters; ++w)
                EXPECT_EQ(logs[i].last_seq[w], int64_t(kRecords) - 1) << "writer " << w;
        } else {
            EXPECT_GT(logs[i].records, 0u) << "a reader that got nothing checked nothing";
        }
    }
    for (fpool_handle_t* h : readers)
        fpool_close(h);
    for (fpool_handle_t* h : writers)
        fpool_close(h);
}

// 6000 records average about 107 bytes, some 640,000 in all, which stays below 1,048,576.
constexpr int32_t kKeepsAll = 1 << 20;
// Room for five of the longest records at most, so writers can overtake slow readers.
constexpr int32_t kSmall = 1024;
constexpr int32_t kWaitingReader = FPOOL_O_READ | FPOOL_O_TIMED_WAIT;

INSTANTIATE_TEST_SUITE_P(
    Modes, FpoolConcurrency,
    ::testing::Values(
        Config{"MutexWaitingReadersKeepUp", FPOOL_MUTEX, kKeepsAll, kWaitingReader, 256, true},
        Config{"MutexPieceWiseReadersKeepUp", FPOOL_MUTEX, kKeepsAll, kWaitingReader | FPOOL_O_PARTIAL, 40, true},
        Config{"RwLockPollingReadersKeepUp", FPOOL_RWLOCK, kKeepsAll, FPOOL_O_READ, 256, true},
        Config{"MutexDropsJoinNewest", FPOOL_MUTEX, kSmall, kWaitingReader | FPOOL_O_JOIN_NEWEST, 256, false},
        Config{"MutexDropsRestartAtOldest", FPOOL_MUTEX, kSmall, kWaitingReader, 256, false},
        Config{"MutexDropsPieceWise", FPOOL_MUTEX, kSmall,
               kWaitingReader | FPOOL_O_JOIN_NEWEST | FPOOL_O_PARTIAL, 40, false},
        Config{"RwLockDropsJoinNewest", FPOOL_RWLOCK, kSmall, FPOOL_O_READ | FPOOL_O_JOIN_NEWEST, 256, false}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

} // namespace
