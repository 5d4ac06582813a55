// The upgrade program itself, started headless in a working directory of its own.
#include "banner.h"

#include "pump.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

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

class Program : public ::testing::Test {
protected:
    SimProcess headsets{{"--headset", "role=master,mcu=V1.0.0.1,hw=HW-A,zyv=V2.0.0.3",
                         "--headset", "role=slave,mcu=V1.0.0.2,hw=HW-A,zyv=V2.0.0.4"}};

    QString path(const QString& name) const { return QString::fromStdString(dir_.path()) + "/" + name; }
    QByteArray log() const { return read_file(path("debuglog.txt")); }
    bool log_has_banner() const { return log().contains(kBuildTimeText); }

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
// access code in clear). A copy of the program runs in the temporary folder, laid out as the
// build lays out the program's, so that the copy it makes there is this test's own.
TEST_P(QuitSignal, EndsTheProgramAsAWindowCloseAndTheSettingsCopyGoes)
{
    const QuitCase& c = GetParam();
    const QString built = QFileInfo(K3916_PROGRAM).absolutePath();
    const QString program = path(QFileInfo(K3916_PROGRAM).fileName());
    ASSERT_TRUE(copy_tree(K3916_PROGRAM, program));
    for (const char* folder : {"settings", "internal_upg"})
        ASSERT_TRUE(copy_tree(built + "/" + folder, path(folder))) << folder;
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

} // namespace
