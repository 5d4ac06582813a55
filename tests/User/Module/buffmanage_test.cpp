/*
 * Checks the manager of named FIFOs through the handles it issues: unknown and outdated handles,
 * several readers on one name, the limits on record size, and the ways to destroy FIFOs and the
 * manager itself. The helpers put and take wrap a write and a read with time-out 0, so most tests
 * read as a sequence of records. Manager and pool are shared by the whole process; the fixture
 * destroys both after each test, so that no name or handle carries over. Text that the pool prints
 * to stdout is captured, either to compare it or to keep it out of the test output.
 */
#include "buffmanage.h"

#include "fpool.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// After destroy_instance the next call here makes a new manager, so a test can go on using put and
// take across a destruction.
BuffManage* manager()
{
    return BuffManage::get_instance();
}

// The data is taken by value because write wants a pointer to characters it could change.
int put(long handle, std::string data)
{
    return manager()->write(handle, data.data(), int(data.size()));
}

// The next record (empty with the result in *rc when none came).
std::string take(long handle, int buf_len = 256, int* rc = nullptr)
{
    std::vector<char> buf(static_cast<size_t>(buf_len));
    const int r = manager()->read(handle, buf.data(), buf_len, 0);
    if (rc)
        *rc = r;
    // An empty FIFO (0) and a failed read (-1) both give an empty string; only *rc tells them
    // apart.
    return r > 0 ? std::string(buf.data(), size_t(r)) : std::string();
}

int result_of_take(long handle, int buf_len = 256)
{
    // Starts at -2, which is neither "nothing there" (0) nor "failed" (-1), so a result that was
    // not filled in would be noticed.
    int rc = -2;
    take(handle, buf_len, &rc);
    return rc;
}

// Log lines of BuffManage that end with text.
int logged(const LogCapture& log, const QString& text)
{
    int n = 0;
    // The source path is checked as well, since another source could log a line with the same
    // ending.
    for (const QString& line : log.lines())
        n += line.contains("User/Module/buffmanage.cpp") && line.endsWith(text) ? 1 : 0;
    return n;
}

class BuffManageTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The manager goes first, while the pool that its handles were opened in still exists.
        BuffManage::destroy_instance();
        fpool_destroy();
    }
};

TEST_F(BuffManageTest, EveryOperationRefusesAHandleItDidNotIssue)
{
    const long live = manager()->open("refuse", BuffManage::EM_OPEN_DEFAULT);
    ASSERT_NE(live, 0);
    // A second handle on the same name: closing it leaves the FIFO in use by the live one, so a
    // refusal can only be due to the handle.
    const long closed = manager()->open("refuse", BuffManage::EM_OPEN_DEFAULT);
    ASSERT_EQ(manager()->close(closed), 0);
    int not_a_handle = 0;

    // The address of a local is readable memory, so code that took a handle for a pointer would
    // not crash on it but act on it. The number 8 above a live handle shows that a near match is
    // not enough.
    const struct {
        const char* what;
        long handle;
    } cases[] = {
        {"zero", 0},
        {"closed", closed},
        {"made up", 12345},
        {"another object's address", reinterpret_cast<long>(&not_a_handle)},
        {"next to a live one", live + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char buf[16] = "data";
        EXPECT_EQ(manager()->write(c.handle, buf, 4), -1);
        EXPECT_EQ(manager()->read(c.handle, buf, sizeof buf, 0), -1);
        EXPECT_EQ(manager()->close(c.handle), -1);
    }
    // The refused calls, close among them, have left the live handle and its FIFO as they were.
    EXPECT_EQ(put(live, "still fine"), 10);
    EXPECT_EQ(take(live), "still fine");
}

TEST_F(BuffManageTest, AHandleOnceGoneNeverActsOnALaterOwnersFifo)
{
    // The read may wait 50 ms and the poll not at all, so the refusal is checked both with and
    // without a wait.
    const struct {
        const char* what;
        std::function<int(long)> call;
    } uses[] = {
        {"write", [](long h) { return put(h, "stale"); }},
        {"read", [](long h) {
             char buf[64];
             return manager()->read(h, buf, int(sizeof buf), 50);
         }},
        {"poll", [](long h) { return result_of_take(h); }},
        {"close", [](long h) { return manager()->close(h); }},
    };
    const struct {
        const char* what;
        std::function<void(long)> end;
    } ends[] = {
        {"closed", [](long h) { manager()->close(h); }},
        {"its manager destroyed", [](long) { BuffManage::destroy_instance(); }},
    };
    // Two ways to lose a handle and four ways to use it afterwards make eight rounds, each
    // starting from a new manager.
    for (const auto& end : ends) {
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(end.what) + ", then " + use.what);
            BuffManage::destroy_instance();   // the old handle is a new manager's first
            const long old_handle = manager()->open("owner", BuffManage::EM_OPEN_DEFAULT);
            ASSERT_NE(old_handle, 0);
            end.end(old_handle);
            // Opening a name that still exists prints a line; it is captured here without being
            // compared.
            testing::internal::CaptureStdout();
            const long fresh = manager()->open("owner", BuffManage::EM_OPEN_DEFAULT);
            testing::internal::GetCapturedStdout();
            ASSERT_NE(fresh, 0);
            // The new handle is opened right after the old one ended, when freed memory is most
            // likely to be handed out again. A handle that was a plain address could then repeat.
            EXPECT_NE(fresh, old_handle);
            ASSERT_EQ(put(fresh, "mine"), 4);

            EXPECT_EQ(use.call(old_handle), -1);
            // The new owner's record is neither taken nor joined by another, and its handle is open.
            EXPECT_EQ(take(fresh), "mine");
            // 0 means empty: the old handle's "stale" did not get in behind "mine".
            EXPECT_EQ(result_of_take(fresh), 0);
            EXPECT_EQ(manager()->close(fresh), 0);
        }
    }
}

TEST_F(BuffManageTest, TwoHandlesOnOneNameBothSeeARecordWrittenAfterBothOpened)
{
    const long first = manager()->open("shared", BuffManage::EM_OPEN_DEFAULT);
    testing::internal::CaptureStdout();
    const long second = manager()->open("shared", BuffManage::EM_OPEN_DEFAULT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fifo already exists!\n");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);

    EXPECT_EQ(put(first, "from first"), 10);
    EXPECT_EQ(put(second, "from second"), 11);
    // The first reader takes both records before the second one starts, and the second still finds
    // both: reading moves a handle's own position and removes nothing for the others.
    for (long reader : {first, second}) {
        EXPECT_EQ(take(reader), "from first");
        EXPECT_EQ(take(reader), "from second");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(result_of_take(reader), 0);
        // An empty read with time-out 0 has to come back at once; the 50 ms are slack for a busy
        // machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    }
}

TEST_F(BuffManageTest, ALateHandleDoesNotSeeOlderRecords)
{
    const long early = manager()->open("late", BuffManage::EM_OPEN_DEFAULT);
    put(early, "before");
    ASSERT_EQ(manager()->close(early), 0);

    const long late = manager()->open("late", BuffManage::EM_OPEN_DEFAULT);
    // "before" is still unread by the late handle, which nevertheless starts behind it and sees an
    // empty FIFO.
    EXPECT_EQ(result_of_take(late), 0);
    put(late, "after");
    EXPECT_EQ(take(late), "after");
}

TEST_F(BuffManageTest, RecordLongerThanTheBufferIsSkipped)
{
    const long h = manager()->open("long", BuffManage::EM_OPEN_DEFAULT);
    put(h, std::string(150, 'L'));
    put(h, "short");
    // 150 bytes do not fit into 100. The read fails but moves past the record; otherwise the long
    // record would block "short" for good.
    EXPECT_EQ(result_of_take(h, 100), -1);
    EXPECT_EQ(take(h, 100), "short");
}

TEST_F(BuffManageTest, RecordThatCanNeverFitIsRefused)
{
    const long h = manager()->open("size", BuffManage::EM_OPEN_DEFAULT);
    // The limit is 8184 bytes. One byte more is refused when it is written, so no reader has to
    // skip it.
    EXPECT_EQ(put(h, std::string(8185, 'x')), -1);
    EXPECT_EQ(put(h, std::string(8184, 'y')), 8184);
    EXPECT_EQ(take(h, 8192), std::string(8184, 'y'));
    EXPECT_EQ(manager()->write(h, nullptr, 4), -1);
}

TEST_F(BuffManageTest, ClosedFifoFailsItsHandlesAndANewOneOfTheNameIsNotTheirs)
{
    const long old_handle = manager()->open("removed", BuffManage::EM_OPEN_DEFAULT);
    // Removes the FIFO by its name while a handle on it is still open.
    manager()->close_fifo("removed");
    EXPECT_EQ(put(old_handle, "x"), -1);
    EXPECT_EQ(result_of_take(old_handle), -1);

    const long new_handle = manager()->open("removed", BuffManage::EM_OPEN_DEFAULT);
    ASSERT_NE(new_handle, 0);
    EXPECT_EQ(put(new_handle, "fresh"), 5);
    // The name exists again, but the old handle is tied to the removed FIFO and not to the name.
    EXPECT_EQ(put(old_handle, "x"), -1);
    EXPECT_EQ(result_of_take(old_handle), -1);
    EXPECT_EQ(take(new_handle), "fresh");
    EXPECT_EQ(manager()->close(old_handle), 0) << "it stays listed until closed";
}

TEST_F(BuffManageTest, OpenFailureLogsAndIssuesNoHandle)
{
    LogCapture log;
    // 0 stands for "no handle", which is why the other tests compare the result of open with it.
    EXPECT_EQ(manager()->open("", BuffManage::EM_OPEN_DEFAULT), 0);
    EXPECT_EQ(logged(log, "open err!"), 1);
    EXPECT_EQ(log.count_containing(": open "), 1) << log.lines().join("\n").toStdString();
}

TEST_F(BuffManageTest, DestroyListClosesEveryHandleAndEmptiesThePool)
{
    // Made directly in the pool, unknown to the manager, to show what destroy_list does to a FIFO
    // that is not its own.
    ASSERT_EQ(fpool_mkfifo("outside", 64, 0), 0);
    manager()->destroy_list(); // an empty list leaves the pool alone
    fpool_handle_t* outside = fpool_open("outside", FPOOL_O_WRITE);
    ASSERT_NE(outside, nullptr);
    fpool_close(outside);

    const long a = manager()->open("a", BuffManage::EM_OPEN_DEFAULT);
    const long b = manager()->open("b", BuffManage::EM_OPEN_DEFAULT);
    manager()->destroy_list();
    EXPECT_EQ(put(a, "x"), -1);
    EXPECT_EQ(manager()->close(b), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fpool_open("a", FPOOL_O_WRITE), nullptr);
    // With handles listed, destroy_list empties the whole pool, so even the FIFO made outside the
    // manager is gone.
    EXPECT_EQ(fpool_open("outside", FPOOL_O_WRITE), nullptr);
    testing::internal::GetCapturedStdout();
}

TEST_F(BuffManageTest, DestroyInstanceTwiceLogsDeleteOnce)
{
    const long h = manager()->open("gone", BuffManage::EM_OPEN_DEFAULT);
    ASSERT_NE(h, 0);
    // The capture starts after the open, so it holds just what the two destroy calls log.
    LogCapture log;
    BuffManage::destroy_instance();
    BuffManage::destroy_instance();
    EXPECT_EQ(logged(log, "delete"), 1) << log.lines().join("\n").toStdString();
    // The second call finds no instance and logs nothing.
    EXPECT_EQ(log.lines().size(), 1);

    // A fresh instance knows no handle of the old one, and the old FIFOs are gone.
    EXPECT_EQ(put(h, "x"), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fpool_open("gone", FPOOL_O_WRITE), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fifo not exists!\n");
}

} // namespace
