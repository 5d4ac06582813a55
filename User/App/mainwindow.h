#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QString>

class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QTimer;
class Ui_MainWindow;

// The program's permanent window: a status note while it scans for headsets, hidden while cards
// are open. A click restarts the scan, a drag moves the window, the access code followed by
// Return opens the settings editor, and closing it ends the program's services.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void slot_hide_this();
    void slot_probe_timeout();
    void on_pb_Close_clicked();
    void on_pb_Minimize_clicked();
    void closeEvent(QCloseEvent* event) override;
    void slot_find_dev();
    void slot_not_find_dev();

private:
    // What came while the prober's Stop waited, done once it has returned.
    enum class Held { Nothing, Click, Close };

    void note_tick();
    void open_settings_editor();
    // A click's work: scan again and ask for a device anew.
    void rescan();
    // The prober's Stop for the scan window's end and for found headsets. It processes events
    // while it waits for the scan thread; a close or a click among them waits for it to return.
    void stop_probe();

    Ui_MainWindow* ui;
    bool mouse_pressed = false;
    QPoint mouse_offset;
    bool mouse_moved = false;
    QString note_text;
    QTimer* note_timer;
    QTimer* probe_timer;   // the Windows build's scan window
    // Per window, so that every window starts its note and its typed text afresh.
    QString buf;
    QString dots;
    int dot_count = 0;
    bool probe_stopping = false;   // stop_probe waits for the scan thread
    bool closing = false;          // the close handler has begun: no scan, nor a second run of it, from here on
    Held held = Held::Nothing;
};
