// The upgrade program itself, started headless in a working directory of its own.
#include "banner.h"

#include "pump.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "vnc_user.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One run of the program; it has no way to be asked to end but its window, so the run ends it
// with SIGTERM.
class ProgramRun {
public:
    // extra_ports: the K3916_EXTRA_PORTS the program probes besides the system's ports.
    explicit ProgramRun(const std::string& working_dir, const std::string& extra_ports = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("K3916_EXTRA_PORTS", QString::fromStdString(extra_ports));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString(working_dir));
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(K3916_PROGRAM, QStringList());
    }
    ~ProgramRun()
    {
        process_.terminate();
        process_.waitForFinished(10000);
    }

    bool started() { return process_.waitForStarted(10000); }
    // Everything the program wrote to standard output so far.
    QByteArray console()
    {
        out_ += process_.readAllStandardOutput();
        return out_;
    }

private:
    QProcess process_;
    QByteArray out_;
};

// The first message of a run: a line break, the banner, the build time and a line break, each
// item followed by one blank but the last.
void expect_begins_with_banner(const QByteArray& log)
{
    const QByteArray head = "\n " + QByteArray(FileArray) + " app build  time is  ";
    ASSERT_TRUE(log.startsWith(head)) << log.left(200).toStdString();
    const QString rest = QString::fromUtf8(log.mid(head.size()));
    EXPECT_TRUE(QRegularExpression(R"(^[A-Z][a-z]{2} [ 1-3]\d \d{4} \d{2}:\d{2}:\d{2} \n)").match(rest).hasMatch())
        << rest.left(40).toStdString();
}

// The start banner's line with the build time.
const QByteArray kBuildTimeText = "app build  time is ";

// What the prober logs for the two headsets that Program::headsets serves.
const QByteArray kMasterLine = "Dev:k3916-BS,MCU:V1.0.0.1,HD:HW-A,ZYV:V2.0.0.3";
const QByteArray kSlaveLine = "Dev:k3916-PU,MCU:V1.0.0.2,HD:HW-A,ZYV:V2.0.0.4";

bool has_both_headsets(const QByteArray& log)
{
    return log.contains(kMasterLine) && log.contains(kSlaveLine);
}

// Copies the file or the folder with everything in it.
bool copy_tree(const QString& from, const QString& to)
{
    if (QFileInfo(from).isFile())
        return QFile::copy(from, to) && QFile::setPermissions(to, QFile::permissions(from));
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString copy = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(file, copy))
            return false;
    }
    return true;
}

class Program : public ::testing::Test {
protected:
    SimProcess headsets{{"--headset", "role=master,mcu=V1.0.0.1,hw=HW-A,zyv=V2.0.0.3",
                         "--headset", "role=slave,mcu=V1.0.0.2,hw=HW-A,zyv=V2.0.0.4"}};

    QString path(const QString& name) const { return QString::fromStdString(dir_.path()) + "/" + name; }
    QByteArray log() const { return read_file(path("debuglog.txt")); }
    bool log_has_banner() const { return log().contains(kBuildTimeText); }

    // A copy of the program in the temporary folder, laid out as the build lays out the
    // program's, so that the settings copy it makes there is this test's own; its path.
    QString lay_out_program() const
    {
        const QString built = QFileInfo(K3916_PROGRAM).absolutePath();
        const QString program = path(QFileInfo(K3916_PROGRAM).fileName());
        EXPECT_TRUE(copy_tree(K3916_PROGRAM, program));
        for (const char* folder : {"settings", "internal_upg"})
            EXPECT_TRUE(copy_tree(built + "/" + folder, path(folder))) << folder;
        return program;
    }

    TempDir dir_;
};

TEST_F(Program, TheLogBeginsWithTheBannerAndTheBuildTimeThenTheProbedHeadsets)
{
    ASSERT_FALSE(headsets.extra_ports().empty());
    ProgramRun run(dir_.path(), headsets.extra_ports());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(pump_until([&] { return has_both_headsets(log()); }, 20000)) << log().right(2000).toStdString();
    expect_begins_with_banner(log());
    // The console's lines come before the file's, but reach this process through a pipe.
    EXPECT_TRUE(pump_until([&] { return has_both_headsets(run.console()); }, 5000));
    expect_begins_with_banner(run.console());
}

TEST_F(Program, OpensACardForEachHeadset)
{
    ProgramRun run(dir_.path(), headsets.extra_ports());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(pump_until([&] { return log().count("Add a DevCardDialog:") >= 2; }, 20000))
        << log().right(2000).toStdString();
    pump_for(1500);   // a scan more: the cards keep their ports from being probed again
    EXPECT_EQ(log().count("Add a DevCardDialog:"), 2);
}

TEST_F(Program, ASecondStartEmptiesTheLog)
{
    {
        ProgramRun first(dir_.path());
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(pump_until([&] { return log_has_banner(); }, 20000));
    }
    const QByteArray leftover = "left from the first run\n";
    QFile file(path("debuglog.txt"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(leftover);
    file.close();

    ProgramRun second(dir_.path());
    ASSERT_TRUE(second.started());
    // One read for both: the first run's file has a banner too, and the second run empties it
    // before it writes its own.
    ASSERT_TRUE(pump_until(
        [&] {
            const QByteArray now = log();
            return now.contains(kBuildTimeText) && !now.contains(leftover);
        },
        20000))
        << "the log still holds the first run's lines";
    expect_begins_with_banner(log());
    EXPECT_EQ(log().count(QByteArray(FileArray)), 1);
}

TEST_F(Program, WithTheLogNameTakenByAFolderItStillProbesAndLogsToTheConsole)
{
    ASSERT_TRUE(QDir().mkpath(path("debuglog.txt")));
    ProgramRun run(dir_.path(), headsets.extra_ports());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(pump_until([&] { return has_both_headsets(run.console()); }, 20000));
    expect_begins_with_banner(run.console());
    EXPECT_TRUE(QFileInfo(path("debuglog.txt")).isDir());
}

struct QuitCase {
    const char* name;
    int signal;
    bool cards;   // the headsets' cards are open, the main window hidden
};

void PrintTo(const QuitCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuitSignal : public Program, public ::testing::WithParamInterface<QuitCase> {};

// The program ends as its window's close ends it, which removes the plain settings copy (the
// access code in clear).
TEST_P(QuitSignal, EndsTheProgramAsAWindowCloseAndTheSettingsCopyGoes)
{
    const QuitCase& c = GetParam();
    const QString program = lay_out_program();
    ASSERT_FALSE(HasFailure());
    const QByteArray stored = read_file(path("settings/azM5MTYuaW5p"));
    ASSERT_FALSE(stored.isEmpty());

    ChildProcess::Options options;
    options.cwd = dir_.path();
    options.env = {"QT_QPA_PLATFORM=offscreen", "K3916_EXTRA_PORTS=" + (c.cards ? headsets.extra_ports() : "")};
    ChildProcess run(program.toStdString(), {}, options);
    const char* ready = c.cards ? "Add a DevCardDialog:" : "msyh_r = ";
    ASSERT_NE(run.wait_for_output(ready, 20000), std::string::npos) << run.output();
    ASSERT_TRUE(QFileInfo::exists(path("settings/tmp")));

    run.kill(c.signal);
    ASSERT_TRUE(run.wait(10000)) << "still running";
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_FALSE(QFileInfo::exists(path("settings/tmp")));
    EXPECT_EQ(read_file(path("settings/azM5MTYuaW5p")), stored);
    EXPECT_TRUE(log().contains("~SettingManage")) << "the settings store was not closed";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         ::testing::Values(QuitCase{"SIGTERM", SIGTERM, false}, QuitCase{"SIGINT", SIGINT, false},
                                           QuitCase{"SIGHUP", SIGHUP, false},
                                           QuitCase{"SIGTERM_cards_open", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// A file held open, so that its inode stays its own: a file put in its place has another.
class HeldFile {
public:
    explicit HeldFile(const QString& path)
        : file_(path)
    {
        struct stat st = {};
        if (file_.open(QIODevice::ReadOnly) && ::fstat(file_.handle(), &st) == 0)
            inode_ = st.st_ino;
    }
    bool held() const { return inode_ != 0; }
    // Whether another file has taken its name.
    bool replaced() const
    {
        struct stat st = {};
        return ::stat(QFile::encodeName(file_.fileName()).constData(), &st) == 0 && st.st_ino != inode_;
    }

private:
    QFile file_;
    ino_t inode_ = 0;
};

// How often the service's instance was destroyed: its "destroy_instance" log lines.
int destroyed(const QByteArray& log, const QString& source)
{
    return QString::fromUtf8(log).count(QRegularExpression(source + R"(\.cpp : \d+ : destroy_instance )"));
}

// The settings editor, opened with the access code, tells in a box that the stored file refused
// the save. A quit signal closes the box, the editor (so the plain copy goes), then the main
// window, whose close ends the services once. A user types at the program on the VNC platform.
TEST_F(Program, AQuitSignalWithTheSaveFailedBoxUpClosesEveryWindowAndEndsTheServicesOnce)
{
    const QString program = lay_out_program();
    ASSERT_FALSE(HasFailure());
    const QString stored = path("settings/azM5MTYuaW5p");
    ASSERT_TRUE(QFile::remove(stored));
    QFile settings(stored);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QByteArray("[Config]\nAccessCode=QUIT7\n").toBase64());
    settings.close();

    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    ChildProcess::Options options;
    options.cwd = dir_.path();
    options.env = vnc_platform_env(port);
    options.env.push_back("K3916_EXTRA_PORTS=");
    ChildProcess run(program.toStdString(), {}, options);
    VncUser user(port, 20000);
    ASSERT_TRUE(user.connected());
    EXPECT_TRUE(listens_on_loopback_alone(port)) << "the screen is served beyond the loopback";
    ASSERT_TRUE(user.wait_drawn(20000)) << "the main window was not drawn";
    // The settings store's plain copy, which the editor replaces by its own as it opens.
    const HeldFile store_copy(path("settings/tmp"));
    ASSERT_TRUE(store_copy.held());
    ASSERT_TRUE(user.type("QUIT7") && user.press(VncUser::kReturn));
    ASSERT_TRUE(pump_until([&] { return store_copy.replaced(); }, 20000)) << "no editor opened";

    ASSERT_TRUE(QFile::remove(stored));
    ASSERT_TRUE(QDir().mkpath(stored));
    const HeldFile editor_copy(path("settings/tmp"));
    ASSERT_TRUE(editor_copy.held());
    // 保存, the editor's first button, has the focus.
    ASSERT_TRUE(user.press(VncUser::kSpace));
    // The save replaces the plain copy, finds the stored file refusing it and shows the box, all
    // before the program takes a signal.
    ASSERT_TRUE(pump_until([&] { return editor_copy.replaced(); }, 20000)) << "no save was tried";

    run.kill(SIGTERM);
    ASSERT_TRUE(run.wait(10000)) << "still running";
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_FALSE(QFileInfo::exists(path("settings/tmp")));
    const QByteArray lines = log();
    for (const char* service : {"uartprobe", "uimanage", "communication", "buffmanage"})
        EXPECT_EQ(destroyed(lines, service), 1) << service;
    EXPECT_FALSE(lines.contains("Not Start")) << "the close handler made the services anew";
}

} // namespace
