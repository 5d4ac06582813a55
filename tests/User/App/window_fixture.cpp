/*
 * Drives a main window from a test. Simulated headsets are published as ports through an
 * environment variable, which is written again after each plug, and the window is then opened,
 * clicked and read by way of its labels and timers. Teardown closes a window that is still open,
 * deletes it and then empties the FIFO pool; the headsets are members and outlive all three steps.
 */
#include "window_fixture.h"

#include "devcarddialog.h"
#include "fpool.h"
#include "pump.h"

#include <QMetaObject>
#include <QWindow>

#include <cstdlib>

QList<DevCardDialog*> open_cards()
{
    // The application lists windows in the order they were made, that is shown.
    QList<DevCardDialog*> cards;
    // The outer loop sets the order and the inner one finds the card: with windows A, B and
    // widgets listed B, A the result is still A, B.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* card = qobject_cast<DevCardDialog*>(w);
            // A card that was shown and hidden again can still have its native window, so
            // visibility is checked besides the handle.
            if (card && card->isVisible() && card->windowHandle() == window)
                cards.append(card);
        }
    }
    return cards;
}

QString path_of(const sim::HeadsetPeer& peer)
{
    return QString::fromStdString(peer.path());
}

int probes(sim::HeadsetPeer& peer)
{
    int n = 0;
    for (const auto& frame : peer.received())
        n += frame.cmd == sim::HeadsetPeer::CMD_DEVICE_INFO ? 1 : 0;
    return n;
}

WindowTest::WindowTest()
{
    list_ports();
}

WindowTest::~WindowTest()
{
    // A window that the test closed itself does not get a second close.
    if (window_ && !closed_)
        close();
    // Deleted here and not left to the member's own destruction, which would come after the pool
    // is gone.
    window_.reset();
    // The named FIFOs outlive the hub; the next test starts without them.
    fpool_destroy();
    qunsetenv("K3916_EXTRA_PORTS");
}

void WindowTest::settings(const QByteArray& plain) const
{
    dir_.write("settings/azM5MTYuaW5p", plain.toBase64());
}

sim::HeadsetPeer& WindowTest::plug(const std::string& type, const std::string& mcu, const std::string& hw,
                                   const std::string& zyv, sim::HeadsetPeer::Answer answer)
{
    auto peer = std::make_unique<sim::HeadsetPeer>();
    peer->set_device_info(type, mcu, hw, zyv);
    peer->set_answer(answer);
    peer->use_stable_path();
    peer->start();
    listed_.append(path_of(*peer));
    list_ports();
    peers_.push_back(std::move(peer));
    // The reference stays good while more headsets are plugged: a growing vector moves the
    // pointers, not the headsets.
    return *peers_.back();
}

void WindowTest::list_ports() const
{
    qputenv("K3916_EXTRA_PORTS", listed_.join(':').toUtf8());
}

MainWindow& WindowTest::open()
{
    window_ = std::make_unique<MainWindow>();
    window_->show();
    return *window_;
}

void WindowTest::close()
{
    // The window object stays until teardown, so its labels can still be read after a close.
    closed_ = true;
    window_->close();
}

bool WindowTest::wait_cards(int n, int timeout_ms) const
{
    return pump_until([n] { return open_cards().size() >= n; }, timeout_ms);
}

QLabel& WindowTest::label(const char* name) const
{
    auto* found = window_->findChild<QLabel*>(name);
    if (!found)
        std::abort();   // the form lost a widget the tests know by name
    return *found;
}

QString WindowTest::next_note() const
{
    // QTimer::timeout is a private signal that a test cannot emit, so it is invoked by name. The
    // slots in this thread have run when the call returns, and note() reads the new text without
    // waiting for the interval.
    QMetaObject::invokeMethod(&note_timer(), "timeout");
    return note();
}

QString WindowTest::next_note_text() const
{
    QString text = next_note();
    while (text.endsWith('.'))
        text.chop(1);
    return text;
}

QTimer& WindowTest::timer(int made) const
{
    // Timers deeper inside the window's widgets are left out, as they would shift the positions
    // that timer() counts on.
    const QList<QTimer*> timers = window_->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (timers.size() != 2)
        std::abort();   // the window's own two timers, nothing else
    return *timers.at(made);
}

namespace {

QMouseEvent mouse_event(const QWidget& window, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    // A move names no changed button but keeps the button held; a release names the button but
    // holds none. A left release is thus changed = left, held = none.
    const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    return QMouseEvent(type, at, window.mapToGlobal(at), changed, held, Qt::NoModifier);
}

} // namespace

void WindowTest::mouse(QEvent::Type type, QPoint at, Qt::MouseButton button) const
{
    QMouseEvent event = mouse_event(*window_, type, at, button);
    QApplication::sendEvent(window_.get(), &event);
}

void WindowTest::click(QPoint at) const
{
    mouse(QEvent::MouseButtonPress, at);
    mouse(QEvent::MouseButtonRelease, at);
}

void WindowTest::post_click(QPoint at) const
{
    // The event queue takes over a posted event and deletes it, hence the allocation here, while
    // mouse() can send one from the stack. Nothing is handled until the event loop runs.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(window_.get(), new QMouseEvent(mouse_event(*window_, type, at, Qt::LeftButton)));
}
