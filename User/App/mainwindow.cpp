#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "accesscode.h"
#include "buffmanage.h"
#include "buildflavour.h"
#include "communication.h"
#include "myfontloader.h"
#include "settingmanage.h"
#include "settingsfiledialog.h"
#include "uartprobe.h"
#include "uimanage.h"
#include "upgvermanage.h"
#include "windowstyle.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <utility>

namespace {

const int kNoteTickMs = 500;
// The Windows build scans for this long after its start and after every click.
const int kScanWindowMs = 30000;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Not a shadow effect: it would blur anew at every tick of the note.
    new WindowShadow(*this);

    const bool brand_logo = SettingManage::get_instance()->settings_get(SettingKey::Logo).toInt() == 0;
    ui->lb_Menu_PX->setVisible(brand_logo);
    ui->lb_Manu_QD->setVisible(!brand_logo);

    QFont note_font = app_font(MyFontLoader::get_instance()->load_font(EM_MYFONT_REGULAR), "msyh_r");
    note_font.setPixelSize(12);
    ui->lb_LinkNote->setFont(note_font);

    note_timer = new QTimer(this);
    probe_timer = new QTimer(this);
    probe_timer->setTimerType(Qt::PreciseTimer);   // the scan window never ends early
    connect(probe_timer, &QTimer::timeout, this, &MainWindow::slot_probe_timeout);
    note_text = tr("请连接设备");
    connect(note_timer, &QTimer::timeout, this, &MainWindow::note_tick);
    note_timer->start(kNoteTickMs);
#if K3916_WINDOWS_BUILD
    probe_timer->start(kScanWindowMs);
#endif

    // The window hides before the manager opens the cards: it connects first. Both are connected
    // before the first scan starts, so its headsets get their cards.
    connect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this, &MainWindow::slot_find_dev);
    connect(UiManage::get_instance(), &UiManage::signal_UiList_all_finished, this,
            &MainWindow::slot_not_find_dev);
    UiManage::get_instance()->Start();
    UartProbe::get_instance()->Start();
}

MainWindow::~MainWindow()
{
    delete ui;
    delete note_timer;
    delete probe_timer;
}

void MainWindow::note_tick()
{
    dots = QString(dot_count % 4, '.');
    ++dot_count;
    ui->lb_LinkNote->clear();
    ui->lb_LinkNote->setText(note_text + dots);
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    mouse_pressed = true;
    mouse_moved = false;
    mouse_offset = event->globalPos() - pos();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!mouse_pressed)
        return;
    mouse_moved = true;
    move(event->globalPos() - mouse_offset);
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent*)
{
    mouse_pressed = false;
    if (mouse_moved || closing)
        return;
    if (probe_stopping) {
        // The prober would take no Start now: the click is taken once its Stop has returned.
        if (held == Held::Nothing)
            held = Held::Click;
        return;
    }
    rescan();
}

void MainWindow::rescan()
{
    // Nothing happens while the prober runs.
    UartProbe::get_instance()->Start();
    note_text = tr("请连接设备");
#if K3916_WINDOWS_BUILD
    probe_timer->start(kScanWindowMs);
#endif
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        buf += event->text();
        return;
    }
    if (buf.contains(access_code()))
        open_settings_editor();
    buf.clear();
}

void MainWindow::open_settings_editor()
{
    auto* editor = new SettingsFileDialog(nullptr);
    editor->setWindowTitle("ini文件编辑");
    editor->setModal(true);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->show();
}

void MainWindow::slot_hide_this()
{
    hide();
}

void MainWindow::slot_find_dev()
{
#if K3916_WINDOWS_BUILD
    probe_timer->stop();
#endif
    hide();
#if K3916_WINDOWS_BUILD
    note_text = tr("点击屏幕扫描");
    stop_probe();
#endif
}

void MainWindow::slot_not_find_dev()
{
#if K3916_WINDOWS_BUILD
    note_text = tr("点击屏幕扫描");
#endif
    show();
}

void MainWindow::slot_probe_timeout()
{
    probe_timer->stop();
    note_text = tr("点击屏幕扫描");
    stop_probe();
}

void MainWindow::stop_probe()
{
    // Reached from the events that a waiting Stop processes: that Stop ends the scan.
    if (probe_stopping || closing)
        return;
    probe_stopping = true;
    UartProbe::get_instance()->Stop();
    probe_stopping = false;
    const Held after = std::exchange(held, Held::Nothing);
    if (after == Held::Close)
        close();
    else if (after == Held::Click)
        rescan();
}

void MainWindow::on_pb_Close_clicked()
{
    close();
}

void MainWindow::on_pb_Minimize_clicked()
{
    showMinimized();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closing) {
        // The services are ended already: a later close, or a second quit signal, would only
        // make them anew to end them again.
        event->accept();
        return;
    }
    if (probe_stopping) {
        // The scan thread still runs and uses everything the close destroys: the close comes
        // once the waiting Stop has returned.
        held = Held::Close;
        event->ignore();
        return;
    }
    closing = true;
    disconnect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this, &MainWindow::slot_find_dev);
    disconnect(UiManage::get_instance(), &UiManage::signal_UiList_all_finished, this,
               &MainWindow::slot_not_find_dev);
    note_text = tr("正在退出");
    // Waits for the scan, processing events: a click meanwhile changes nothing, the scan window's
    // end finds the prober stopping.
    UartProbe::get_instance()->Stop();
    probe_timer->stop();
    // Every card is destroyed when this returns, its upgrade worker with it: they use the
    // services destroyed next.
    UiManage::get_instance()->Stop();

    UartProbe::destroy_instance();
    UiManage::destroy_instance();
    Communication::destroy_instance();
    BuffManage::destroy_instance();
    UpgVerManage::destroy_instance();
    SettingManage::destroy_instance();
    event->accept();
}

// Compiled here, not with the library's other meta-object code: a test links the Windows build's
// window in place of this one.
#include "moc_mainwindow.cpp"
