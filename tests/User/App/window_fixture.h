#pragma once

#include "mainwindow.h"

#include "program_dir.h"
#include "sim/headset/headset_peer.h"

#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class DevCardDialog;

// The cards on screen, in the order they were opened.
QList<DevCardDialog*> open_cards();
QString path_of(const sim::HeadsetPeer& peer);
// How many device information requests the headset has received.
int probes(sim::HeadsetPeer& peer);

// The main window over runtime folders laid out beside the test program, on the ports a test
// names. Closing it ends the services it started; the fixture closes a window the test left open.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // The stored settings, from their plain text.
    void settings(const QByteArray& plain) const;
    // A simulated headset on a pty of its own, at a path that survives a re-plug
    // (HeadsetPeer::unplug_for), started and listed among the ports. It lives until the window
    // has closed.
    sim::HeadsetPeer& plug(const std::string& type, const std::string& mcu = "V1.0.0.1",
                           const std::string& hw = "HW-A", const std::string& zyv = "V2.0.0.3",
                           sim::HeadsetPeer::Answer answer = sim::HeadsetPeer::Answer::Normal);
    MainWindow& open();
    void close();
    // Pumps events until n cards are on screen.
    bool wait_cards(int n, int timeout_ms = 10000) const;

    QLabel& label(const char* name) const;
    QString note() const { return label("lb_LinkNote").text(); }
    // The note animation's timer, and the scan window's (the Windows build's), made in this order.
    QTimer& note_timer() const { return timer(0); }
    QTimer& probe_timer() const { return timer(1); }
    // The next note as the animation shows it, and without its dots.
    QString next_note() const;
    QString next_note_text() const;

    // A mouse event at a point of the window, the cursor's screen position following the window.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) const;
    void click(QPoint at = {300, 150}) const;
    // A press and a release queued, as the window system delivers them.
    void post_click(QPoint at = {300, 150}) const;

    ProgramDir dir_{{"settings", "internal_upg"}};
    std::vector<std::unique_ptr<sim::HeadsetPeer>> peers_;
    std::unique_ptr<MainWindow> window_;
    bool closed_ = false;

private:
    QTimer& timer(int made) const;
    // The ports the prober lists beside the system's (K3916_EXTRA_PORTS).
    void list_ports() const;

    QStringList listed_;
};
