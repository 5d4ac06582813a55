// Round trip of a 0xB1 request and its answer through the hub over a pty: write, then poll the
// session's FIFO with time-out 0 and process events until the answer's record arrives.
#include "communication.h"

#include "buffmanage.h"
#include "sim/headset/headset_peer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

void ensure_app()
{
    static int argc = 1;
    static char name[] = "communication_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

// Argument: the session's hex dump switch (0 off, 1 on; lines are formatted, then dropped).
void BM_HubRoundTrip(benchmark::State& state)
{
    ensure_app();
    const QtMessageHandler previous = qInstallMessageHandler(&discard);
    sim::HeadsetPeer peer;
    peer.start();
    Communication* hub = Communication::get_instance();
    void* s = hub->add_session(QString::fromStdString(peer.path()), "BenchFiFo", true);
    if (!s) {
        state.SkipWithError("no session");
        qInstallMessageHandler(previous);
        return;
    }
    hub->set_debug_msg(state.range(0) != 0, s);

    char buf[256];
    for (auto _ : state) {
        if (hub->write(char(0xB1), nullptr, 0, s, 500) != 6) {
            state.SkipWithError("write failed");
            break;
        }
        int got;
        while ((got = hub->read(buf, int(sizeof buf), 0, s)) == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (got != 73 + 64 || buf[64] != EM_FIFO_EVENT_MSG) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);

    hub->del_session(s);
    Communication::destroy_instance();
    BuffManage::destroy_instance();
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_HubRoundTrip)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
