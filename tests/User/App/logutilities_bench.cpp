// The message handler on the longest hex line a session dumps: a 1030-byte frame, "%x " per byte.
// Its share of the frame's line time at 230400 baud (10 bits a byte) is reported in percent.
#include "logutilities.h"

#include "temp_dir.h"

#include <QDir>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kFrameBytes = 1030;
constexpr double kLineTimeSeconds = kFrameBytes * 10 / 230400.0;

QString hex_line()
{
    QString line;
    for (int i = 0; i < kFrameBytes; ++i)
        line += QString::number((i * 37 + 11) & 0xFF, 16) + ' ';
    return line;
}

// Argument: where standard output goes (0 /dev/null, 1 a file).
void BM_HexLineOfA1030ByteFrame(benchmark::State& state)
{
    // The handler keeps the log file of its first message open: one folder for the whole run.
    static TempDir dir;
    QDir::setCurrent(QString::fromStdString(dir.path()));
    const QString line = hex_line();
    const QMessageLogContext context;

    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int console = state.range(0) == 0 ? open("/dev/null", O_WRONLY)
                                            : open(dir.file("console.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    dup2(console, STDOUT_FILENO);
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state)
        myMessageHandler(QtDebugMsg, context, line);
    const double seconds_per_line = clock.nsecsElapsed() / 1e9 / double(state.iterations());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(console);

    state.counters["percent_of_line_time"] = 100 * seconds_per_line / kLineTimeSeconds;
}
BENCHMARK(BM_HexLineOfA1030ByteFrame)->Arg(0)->Arg(1)->UseRealTime();

} // namespace
