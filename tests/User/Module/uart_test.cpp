/*
 * Runs the serial port class against a simulated headset on the other end of a pseudo-terminal. A
 * port has to be given its configuration once and then opened; after that, bytes and errors arrive
 * as signals, which need the event loop pumped. The tests compare return values, log lines and
 * what the far end saw. The last two tests need no open port: they check which ports are offered
 * in the list.
 */
#include "uart.h"

#include "sim/headset/headset_peer.h"
#include "flush_fault.h"
#include "log_capture.h"
#include "pump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

UartCfgStruct program_cfg()
{
    return {115200, 8, 0, 1, 0, 3};
}

// Converts signed char to uint8_t, so that bytes above 0x7F compare equal to the expected ones.
Bytes bytes_of(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

// A Uart on a pty with a headset on the far end; collects what the port reports.
class UartOnPty : public ::testing::Test {
protected:
    // The signals are connected while the port is still closed, so nothing reported during opening
    // is missed.
    void SetUp() override
    {
        peer.start();
        name = QString::fromStdString(peer.path());
        uart = std::make_unique<Uart>(name);
        QObject::connect(uart.get(), &Uart::uart_signal_ready_read,
                         [this](QByteArray& chunk) { received += chunk; });
        QObject::connect(uart.get(), &Uart::uart_signal_on_err, [this] { ++errors; });
    }

    // Configuration must come first, as opening without it is refused. A failed assertion here
    // leaves only this helper; the calling test runs on.
    void open()
    {
        UartCfgStruct cfg = program_cfg();
        ASSERT_EQ(uart->uart_init(&cfg), 0);
        ASSERT_EQ(uart->uart_open(3), 0);
    }

    QString line(const char* text) const { return QString(text) + name; }

    // Members are destroyed in reverse order, so the port goes before the peer it is connected to
    // and before the log that captures its last lines.
    LogCapture log;
    sim::HeadsetPeer peer;
    QString name;
    std::unique_ptr<Uart> uart;
    QByteArray received;
    int errors = 0;
};

} // namespace

// Goes through the states in order: not configured, configured, open, closed and open again. A
// refused call must leave the state as it was, so each step builds on the one before.
TEST_F(UartOnPty, MisuseIsLoggedAndChangesNothing)
{
    UartCfgStruct cfg = program_cfg();
    char byte = 0x55;

    EXPECT_EQ(uart->uart_open(3), -1);
    EXPECT_TRUE(log.has(line("Uart Not init! port:")));
    EXPECT_EQ(uart->uart_init(nullptr), -1);
    EXPECT_TRUE(log.has("uart init failed!  bad parm!!"));
    uart->uart_set_cfg_info(nullptr);
    EXPECT_TRUE(log.has("uart_set_cfg_info failed!  bad parm!!"));

    log.clear();
    EXPECT_EQ(uart->uart_write(&byte, 1), -1);
    EXPECT_EQ(uart->uart_close(), -1);
    // One line from the write and one from the close, counted from the clear above.
    EXPECT_EQ(log.count(line("Uart not open! port:")), 2);

    ASSERT_EQ(uart->uart_init(&cfg), 0);
    EXPECT_EQ(uart->uart_init(&cfg), -1);
    EXPECT_TRUE(log.has("uart init failed!  already inited!!"));

    ASSERT_EQ(uart->uart_open(3), 0);
    EXPECT_EQ(uart->uart_open(3), -1);
    EXPECT_TRUE(log.has(line("Uart already open! port:")));
    // The refused second opening has not closed the port.
    EXPECT_TRUE(uart->uart_isopen());

    log.clear();
    EXPECT_EQ(uart->uart_write(nullptr, 1), -1);
    EXPECT_EQ(uart->uart_write(&byte, 0), -1);
    EXPECT_EQ(uart->uart_write(&byte, -1), -1);
    // One line each for the null pointer, the zero size and the negative size.
    EXPECT_EQ(log.count(line("uart_write Bad parm! port:")), 3);
    EXPECT_EQ(uart->uart_read(&byte, 1), 0);
    // Gives a wrongly sent byte time to reach the peer before its absence is checked.
    pump_for(50);
    EXPECT_TRUE(peer.received().empty());
    EXPECT_EQ(peer.bad_frames(), 0);

    // Closed again, the same object opens again with its configuration.
    EXPECT_EQ(uart->uart_close(), 0);
    EXPECT_FALSE(uart->uart_isopen());
    EXPECT_EQ(uart->uart_open(3), 0);
}

TEST_F(UartOnPty, DestroyingAClosedPortLogsBothLines)
{
    // Drops the lines logged so far. The destructor tries to close the port, which logs that it is
    // not open, and then logs its own line.
    log.clear();
    uart.reset();
    EXPECT_EQ(log.lines(), QStringList({line("Uart not open! port:"), line("Uart Disconstruct! port:")}));
}

TEST_F(UartOnPty, OpeningAMissingDeviceFails)
{
    Uart missing("/dev/k3916-no-such-port");
    UartCfgStruct cfg = program_cfg();
    ASSERT_EQ(missing.uart_init(&cfg), 0);
    EXPECT_EQ(missing.uart_open(3), -1);
    EXPECT_TRUE(log.has("Uart Open failed! port:/dev/k3916-no-such-port"));
}

TEST_F(UartOnPty, PortThatFailsWhileOpeningIsNotOpen)
{
    UartCfgStruct cfg = program_cfg();
    ASSERT_EQ(uart->uart_init(&cfg), 0);
    // Makes a single flush fail, the one done during opening, so the second opening below can
    // succeed on the same object.
    fail_next_input_flush();
    EXPECT_EQ(uart->uart_open(3), -1);
    EXPECT_FALSE(uart->uart_isopen());
    // The failure is reported twice over: by the return value and by one error signal.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(log.lines().last().toStdString(), line("Uart Open failed! port:").toStdString());

    // Closed for good: it opens again.
    EXPECT_EQ(uart->uart_open(3), 0);
}

TEST_F(UartOnPty, BytesPendingBeforeOpenAreDiscarded)
{
    // Sent while the port is closed, so the bytes wait in the terminal until it opens.
    peer.send_bytes({0x01, 0x02, 0x03});
    open();
    // Without this pumping the check would pass even if the old bytes were still on their way.
    pump_for(50);
    EXPECT_TRUE(received.isEmpty());

    peer.send_bytes({0x04, 0x05});
    ASSERT_TRUE(pump_until([&] { return received.size() >= 2; }, 2000));
    EXPECT_EQ(bytes_of(received), (Bytes{0x04, 0x05}));
}

TEST_F(UartOnPty, TrafficIsDumpedAsHexWhileDebugIsOn)
{
    open();
    EXPECT_TRUE(uart->uart_is_debug_set());
    // A complete frame with command B1 and no payload, which the headset answers. It is 6 bytes
    // long; the 64 payload bytes of the answer make 70.
    char probe[] = {char(0xBB), char(0xDD), char(0xB1), 0x00, 0x00, char(0xD7)};
    log.clear();
    EXPECT_EQ(uart->uart_write(probe, 6), 6);
    // The dump prints hex without leading zeros, so 0x00 becomes "0" and, further down, 0x0F
    // becomes "f"... each followed by a space.
    EXPECT_EQ(log.lines().mid(0, 3),
              QStringList({"Uart Write Success: size = 6", "bb dd b1 0 0 d7 ", "End Printf"}));
    ASSERT_TRUE(pump_until([&] { return !peer.received().empty(); }, 2000));
    EXPECT_EQ(peer.received().front(), (sim::HeadsetPeer::Frame{0xB1, {}}));
    // Waits for the whole answer, as a late rest of it would mix with the bytes and log lines of
    // the next step.
    ASSERT_TRUE(pump_until([&] { return received.size() >= 70; }, 2000));   // the answer

    received.clear();
    log.clear();
    peer.send_bytes({0x00, 0x0F, 0x10, 0xFF});
    ASSERT_TRUE(pump_until([&] { return received.size() >= 4; }, 2000));
    EXPECT_EQ(log.lines(), QStringList({"Uart Ready Read: size = 4", "0 f 10 ff ", "End Printf"}));

    uart->uart_set_debug_msg(false);
    EXPECT_FALSE(uart->uart_is_debug_set());
    log.clear();
    received.clear();
    EXPECT_EQ(uart->uart_write(probe, 6), 6);
    ASSERT_TRUE(pump_until([&] { return received.size() >= 70; }, 2000));
    // Covers both directions: neither the write nor the 70 bytes of answer may leave a line.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(UartOnPty, BaudRateReachesTheLine)
{
    open();
    // Asked of the far end, so this is the rate set on the line and not a value remembered by the
    // port object.
    EXPECT_EQ(peer.line_baud(), 115200u);
    EXPECT_TRUE(uart->uart_set_baudrate(19200));
    EXPECT_EQ(peer.line_baud(), 19200u);
}

TEST_F(UartOnPty, PulledCableClosesThePortWithOneError)
{
    open();
    peer.pull_cable();
    ASSERT_TRUE(pump_until([&] { return errors > 0; }, 2000));
    // Keeps the loop running after the first error, to catch a second report of the same loss.
    pump_for(100);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(uart->uart_isopen());
    EXPECT_EQ(log.count_containing("串口断开连接或其它错误:" + name + " : "), 1);

    log.clear();
    char byte = 0x55;
    // The port closed itself on the error, so a write is refused just as on one never opened.
    EXPECT_EQ(uart->uart_write(&byte, 1), -1);
    EXPECT_EQ(log.lines(), QStringList({line("Uart not open! port:")}));
}

TEST(UartPortList, KeepsWhatEachBuildOffers)
{
    // The three flags are the expected results under each rule. All rules can be tested on one
    // platform because the rule is an argument.
    struct Case {
        const char* name;
        bool busy;
        const char* description;
        // The underscore is needed because GNU compilers may define linux as a macro.
        bool macos, windows, linux_;
    };
    // In these rows a busy port or one without a description is refused under every rule. The
    // macOS rule also wants the name to start with "cu." in lower case, so "CU.usbserial" passes
    // only the other two.
    const Case cases[] = {
        {"cu.usbserial-1410", false, "USB Serial", true, true, true},
        {"tty.usbserial-1410", false, "USB Serial", false, true, true},
        {"cu.Bluetooth-Incoming-Port", false, "", false, false, false},
        {"cu.usbserial-1410", true, "USB Serial", false, false, false},
        {"CU.usbserial", false, "USB Serial", false, true, true},
        {"COM3", false, "USB-SERIAL CH340", false, true, true},
        {"COM1", false, "", false, false, false},
        {"ttyUSB0", false, "FT232R USB UART", false, true, true},
        {"ttyUSB1", true, "FT232R USB UART", false, false, false},
        {"ttyS0", false, "", false, false, false},
    };
    for (const Case& c : cases) {
        const QString name(c.name), description(c.description);
        EXPECT_EQ(Uart::uart_port_wanted(EM_PORT_RULE_MACOS, name, c.busy, description), c.macos) << c.name;
        EXPECT_EQ(Uart::uart_port_wanted(EM_PORT_RULE_WINDOWS, name, c.busy, description), c.windows) << c.name;
        EXPECT_EQ(Uart::uart_port_wanted(EM_PORT_RULE_LINUX, name, c.busy, description), c.linux_) << c.name;
    }
}

TEST(UartPortList, TestPortsFromTheEnvironmentComeLastWhileTheyExist)
{
    sim::HeadsetPeer a, b;
    const QString pa = QString::fromStdString(a.path()), pb = QString::fromStdString(b.path());
    // The entries are split at colons. The empty ones, from the double and the trailing colon, and
    // the missing device must be dropped, leaving pa and pb in this order.
    qputenv("K3916_EXTRA_PORTS", (pa + "::/dev/k3916-no-such-port:" + pb + ":").toUtf8());
    // The old entry shows that the call replaces the list and does not append to it.
    QStringList list{"stale"};
    Uart::uart_get_all_com(list);

    ASSERT_GE(list.size(), 2);
    // Only the tail is compared, since the machine's own ports may stand before it.
    EXPECT_EQ(list.mid(list.size() - 2), QStringList({pa, pb}));
    EXPECT_FALSE(list.contains("stale"));
    EXPECT_FALSE(list.contains("/dev/k3916-no-such-port"));

    // Unplugged, the port leaves the list; plugged in again, it is back at the same path.
    b.use_stable_path();
    b.start();
    // Read again after the switch to a stable path, as the peer need not be at its earlier path
    // any more.
    const QString stable = QString::fromStdString(b.path());
    qputenv("K3916_EXTRA_PORTS", stable.toUtf8());
    // Builds the list anew on each call, so every check sees the ports as they are at that moment.
    const auto listed = [&] {
        Uart::uart_get_all_com(list);
        return list.contains(stable);
    };
    EXPECT_TRUE(listed());
    // Away until plugged back in: the list is made while it is away, however long that takes.
    b.unplug();
    EXPECT_FALSE(listed());
    b.plug_back();
    EXPECT_TRUE(listed());
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests. The final check also shows that an existing port is listed only while it is named
    // there.
    qunsetenv("K3916_EXTRA_PORTS");

    Uart::uart_get_all_com(list);
    EXPECT_FALSE(list.contains(stable));
}
