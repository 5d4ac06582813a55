// The program's message handler: what reaches the console, what reaches "debuglog.txt".
#include "logutilities.h"

#include "program_dir.h"
#include "temp_dir.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Checks byte for byte what the message handler leaves on standard output and in the log file.
// Tests that can share a process also share a folder and the open log file, so logged() redirects
// standard output for the duration of a callback and returns only the bytes that the file gained.
// Tests that need a fresh handler run it in a child process, and the parent compares the files
// left behind. An unreadable file reads as empty, so an expected empty result does not prove that
// the file exists.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Output {
    QByteArray console;  // bytes written to standard output
    QByteArray file;     // bytes added to "debuglog.txt"
};

// Runs log with standard output caught in a file.
Output logged(const std::function<void()>& log)
{
    // The size of a missing file is 0, so for the very first message everything in the file counts
    // as added.
    const qint64 before = QFileInfo("debuglog.txt").size();
    // Text still buffered from earlier output has to leave before the descriptor is swapped, or it
    // would end up in the caught output.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    std::unique_ptr<FILE, int (*)(FILE*)> caught(std::tmpfile(), &std::fclose);
    dup2(fileno(caught.get()), STDOUT_FILENO);
    log();
    // Flushed before the real output returns; otherwise buffered lines would miss the capture and
    // appear on the console.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    Output out;
    QFile console;
    // The duplicated descriptor shares its file position with the temporary file, so after the
    // writes it stands at the end. Without the rewind nothing would be read.
    std::rewind(caught.get());
    if (console.open(caught.get(), QIODevice::ReadOnly))
        out.console = console.readAll();
    // The handler still has the file open, so this sees only what it has flushed by now.
    out.file = read_file("debuglog.txt").mid(int(before));
    return out;
}

// One process, one log file: the handler opens it at the first message and keeps it. Every test
// looks at what its own messages add.
class MessageHandler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // Has to come before the first message, because logged() finds the log file by a name
        // relative to this folder.
        QDir::setCurrent(QString::fromStdString(dir_->path()));
        previous_ = qInstallMessageHandler(myMessageHandler);
    }
    static void TearDownTestSuite()
    {
        qInstallMessageHandler(previous_);
        delete dir_;
    }

    static TempDir* dir_;
    static QtMessageHandler previous_;
};

TempDir* MessageHandler::dir_ = nullptr;
QtMessageHandler MessageHandler::previous_ = nullptr;

TEST_F(MessageHandler, EachTypeGoesToTheFileWithItsPrefixAndToTheConsoleAsItIs)
{
    // An empty file column means that the message must add nothing to the log. The word is matched
    // in any position but with its case: "to the console only" stays off the file, "Console:
    // probing" is written.
    const struct {
        const char* name;
        std::function<void()> log;
        QByteArray console;
        QByteArray file;
    } cases[] = {
        {"debug", [] { qDebug("Uart Construct! port:%s", "ttyUSB0"); },
         "Uart Construct! port:ttyUSB0\n", "Uart Construct! port:ttyUSB0\n"},
        {"warning", [] { qWarning("no answer"); }, "no answer\n", "Warning: no answer\n"},
        {"critical", [] { qCritical("lost"); }, "lost\n", "Critical: lost\n"},
        {"info", [] { qInfo("note"); }, "note\n", "Info: note\n"},
        // Qt's own warning, raised by Qt's code.
        {"Qt warning", [] { QFile unopened; unopened.write("x"); },
         "QIODevice::write (QFile, \"\"): device not open\n",
         "Warning: QIODevice::write (QFile, \"\"): device not open\n"},
        {"\"console\" stays off the file", [] { qDebug("console: probing"); }, "console: probing\n", ""},
        {"\"console\" anywhere", [] { qWarning("to the console only"); }, "to the console only\n", ""},
        {"\"Console\" is another word", [] { qDebug("Console: probing"); },
         "Console: probing\n", "Console: probing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Output out = logged(c.log);
        EXPECT_EQ(out.console, c.console);
        EXPECT_EQ(out.file, c.file);
    }
}

TEST_F(MessageHandler, TheConsoleStopsAtANulWhileTheFileKeepsTheWholeMessage)
{
    const QString msg = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    // Without noquote() QDebug would put the string in quotes and escape the NUL, so no NUL would
    // reach the handler.
    const Output out = logged([&] { qDebug().noquote() << msg; });
    EXPECT_EQ(out.console, QByteArray("before\n"));
    // The length is given because the array would otherwise end at the NUL: 6 bytes, the NUL, 5
    // bytes and the newline make 13.
    EXPECT_EQ(out.file, QByteArray("before\0after\n", 13));
}

TEST_F(MessageHandler, ChineseReachesConsoleAndFileAsUtf8AndTheLocaleCodecBecomesUtf8)
{
    // Starts from a codec that is not UTF-8, so the last check can pass only if handling the
    // message changed it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    const Output out = logged([] { qDebug() << "升级失败"; });
    // Four characters of three bytes each, spelled as hex so that the expected bytes do not depend
    // on how the compiler reads this source.
    const QByteArray utf8 = QByteArray::fromHex("e58d87e7baa7e5a4b1e8b4a5");  // 升级失败
    EXPECT_EQ(out.console, utf8 + "\n");
    EXPECT_EQ(out.file, utf8 + "\n");
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), "UTF-8");
}

TEST_F(MessageHandler, MessagesFromManyThreadsStayWholeLines)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::vector<QByteArray>> per_thread(kThreads);
    QSet<QByteArray> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLines; ++i) {
            // Thread and line number make each of the 800 lines unique, and the long run of one
            // letter per thread makes a mix of two threads' text show up.
            per_thread[t].push_back("thread " + QByteArray::number(t) + " line " + QByteArray::number(i) + " " +
                                    QByteArray(300, char('a' + t)));
            expected.insert(per_thread[t].back());
        }
    }

    const Output out = logged([&per_thread] {
        std::vector<std::thread> threads;
        // The threads only read these lists, which outlive them: all are joined before logged()
        // restores standard output.
        for (const std::vector<QByteArray>& lines : per_thread)
            threads.emplace_back([&lines] {
                for (const QByteArray& line : lines)
                    qDebug("%s", line.constData());
            });
        for (std::thread& thread : threads)
            thread.join();
    });
    for (const QByteArray& stream : {out.console, out.file}) {
        QList<QByteArray> lines = stream.split('\n');
        // A stream ending in a newline splits into a last empty piece. Anything else there is an
        // unfinished line.
        ASSERT_EQ(lines.takeLast(), "");
        // The set comparison ignores order, which the threads do not fix, but it would also hide
        // duplicates; the count catches those.
        EXPECT_EQ(lines.size(), kThreads * kLines);
        EXPECT_EQ(QSet<QByteArray>(lines.begin(), lines.end()), expected);
    }
}

// The handler's first message, its failures and the process's end each need a process of their
// own: these run the test body in a child (gtest's death-test machinery) inside a folder beside the
// test program, which the parent then reads.
class MessageHandlerChild : public ::testing::Test {
protected:
    // In this style the child starts the test program anew and runs the test up to the death
    // statement, so the handler has no file open from earlier tests. A plain fork would inherit
    // that state. Lines before the statement therefore run in both processes.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // In the child: work in the folder, with standard output going to "console.txt" in it.
    void enter() const
    {
        QDir::setCurrent(dir_.path("child"));
        // Code 3 matches none of the expected endings, so a failed redirection fails the test.
        if (!std::freopen("console.txt", "w", stdout))
            std::_Exit(3);
    }
    QByteArray read(const QString& name) const { return read_file(dir_.path("child/" + name)); }

    // The child builds its own fixture, so the path has to come out the same in both processes for
    // the parent to find the child's files.
    ProgramDir dir_{{"child"}};

private:
    // Exists for its initialiser, which creates the folder that enter() changes into. It has to
    // stay below dir_, since members are initialised in order of declaration.
    bool made_ = QDir().mkpath(dir_.path("child"));
};

TEST_F(MessageHandlerChild, AFatalMessageIsWrittenAndFlushedBeforeTheProcessAborts)
{
    EXPECT_EXIT(
        {
            enter();
            qInstallMessageHandler(myMessageHandler);
            qDebug("before");
            qFatal("cannot go on");
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // An abort does not flush stdio buffers, so text found here was flushed before the process
    // died.
    EXPECT_EQ(read("console.txt"), "before\ncannot go on\n");
    EXPECT_EQ(read("debuglog.txt"), "before\nFatal: cannot go on\n");
}

TEST_F(MessageHandlerChild, TheFirstMessageEmptiesTheFile)
{
    dir_.write("child/debuglog.txt", "left from the last run\n");
    EXPECT_EXIT(
        {
            enter();
            qInstallMessageHandler(myMessageHandler);
            qDebug("first");
            qDebug("second");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The old text is gone but "first" survives "second": the file is emptied once, not at each
    // message.
    EXPECT_EQ(read("debuglog.txt"), "first\nsecond\n");
}

TEST_F(MessageHandlerChild, AnUnopenableFileIsSkippedAndTriedAgainAtTheNextMessage)
{
    // A folder of that name makes opening the file fail until the child removes it between its two
    // messages. The first message still reaches the console but is not added to the file later.
    dir_.make_dir("child/debuglog.txt");
    EXPECT_EXIT(
        {
            enter();
            qInstallMessageHandler(myMessageHandler);
            qDebug("while the name is a folder");
            QDir().rmdir("debuglog.txt");
            qDebug("once it can be made");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read("console.txt"), "while the name is a folder\nonce it can be made\n");
    EXPECT_EQ(read("debuglog.txt"), "once it can be made\n");
}

// A plain function, because std::atexit() takes no arguments to pass on.
void log_at_exit()
{
    qDebug("at exit");
}

TEST_F(MessageHandlerChild, AMessageLoggedWhileTheProcessEndsStillReachesTheFile)
{
    EXPECT_EXIT(
        {
            enter();
            // Registered before the handler's first message: it runs after whatever the handler
            // made at that message would have been destroyed.
            std::atexit(log_at_exit);
            qInstallMessageHandler(myMessageHandler);
            qDebug("running");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // std::exit() runs the registered functions before it closes the stdio streams, so standard
    // output still works for the late message.
    EXPECT_EQ(read("console.txt"), "running\nat exit\n");
    EXPECT_EQ(read("debuglog.txt"), "running\nat exit\n");
}

} // namespace
