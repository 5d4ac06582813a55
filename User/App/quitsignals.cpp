/*
 * Carries a signal from its handler to the event loop through a non-blocking socket pair: the
 * handler writes one byte, the notifier sees the other end become readable, and take_signals
 * empties it and emits signal_quit. The handler is given no object, so its end of the pair lives
 * in a file-wide variable that the object sets and clears.
 */
#include "quitsignals.h"

#ifdef Q_OS_UNIX

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

const int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCount = int(sizeof kQuitSignals / sizeof kQuitSignals[0]);

// The end of the socket pair that the handler writes to.
volatile sig_atomic_t wake_write = -1;

extern "C" void on_quit_signal(int)
{
    // Async-signal-safe only: one byte wakes the event loop. A full socket holds a wake-up already.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t sent = ::write(wake_write, &byte, 1);
    errno = saved;
}

bool set_flags(int fd)
{
    return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    static_assert(kCount == int(sizeof earlier / sizeof earlier[0]), "one earlier handling per signal");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        qDebug("quit signals: no socket pair, errno %d", errno);
        return;
    }
    if (!set_flags(pair[0]) || !set_flags(pair[1])) {
        qDebug("quit signals: socket flags not set, errno %d", errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return;
    }
    wake_read = pair[0];
    wake_write = pair[1];
    auto* notifier = new QSocketNotifier(wake_read, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::take_signals);

    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The earlier handling is read even for a signal left ignored, so the destructor can restore
    // all three alike.
    for (int i = 0; i < kCount; ++i) {
        sigaction(kQuitSignals[i], nullptr, &earlier[i]);
        if (earlier[i].sa_handler != SIG_IGN)
            sigaction(kQuitSignals[i], &action, nullptr);
    }
}

QuitSignals::~QuitSignals()
{
    // Still -1 when the constructor gave up: no handler was installed, and earlier holds zeros
    // instead of the real handling.
    if (wake_read < 0)
        return;
    // The handlers go before the descriptor closes, so none writes to a closed one.
    for (int i = 0; i < kCount; ++i)
        sigaction(kQuitSignals[i], &earlier[i], nullptr);
    ::close(wake_write);
    wake_write = -1;
    ::close(wake_read);
}

void QuitSignals::take_signals()
{
    char bytes[16];
    // Several signals may leave several bytes but give one signal_quit; without O_NONBLOCK the
    // last read would wait here.
    while (::read(wake_read, bytes, sizeof bytes) > 0) {
    }
    emit signal_quit();
}

#else

// Elsewhere the program ends as the system ends it.
QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
}

QuitSignals::~QuitSignals() = default;

#endif
