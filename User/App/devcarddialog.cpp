#include "devcarddialog.h"

#include "myfontloader.h"
#include "ui_devcarddialog.h"
#include "upgradedev.h"
#include "windowstyle.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <initializer_list>

namespace {

const char* const kWhiteBar =
    "QLabel{background-color: rgb(255, 255, 255);border-bottom-right-radius:0px;border-bottom-left-radius:0px;}";
const char* const kDarkBar =
    "QLabel{background-color: rgb(9, 7, 35);border-bottom-right-radius:0px;border-bottom-left-radius:0px;}";

// Where the main page's role button sits: the English product name is wider.
const QRect kBadgeEnglish(366, 64, 180, 30);
const QRect kBadgeChinese(323, 56, 100, 30);

const int kShowSuccessMs = 3000;
const int kBeforeFailureMs = 500;

// The worker installs both parts of a role it is told the headset does not run yet.
const char* const kNoVersion = "V0.0.0.0";

// A headset version counts as the package's when the package version contains it.
bool contains(const QString& package, const QString& headset)
{
    return package.indexOf(headset, 0, Qt::CaseSensitive) >= 0;
}

// The first family of an application font, or the default font's when the font did not load.
QFont card_font(int font_id, const char* log_name)
{
    QFont font = app_font(font_id, log_name);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void set_font(QFont font, int pixels, std::initializer_list<QWidget*> widgets)
{
    font.setPixelSize(pixels);
    for (QWidget* widget : widgets)
        widget->setFont(font);
}

// At the form's heights the fonts cut the descenders of the English texts. Each label that shows
// text grows to its font's line about the centre the form gives it, by an even number of pixels
// so that its centred text stays where it was to the pixel. Two lines may then overlap, and each
// label paints the page's white: the upper one lies on top, its descenders over the empty space
// above the lower one's letters.
void fit_text_labels(const QList<QLabel*>& labels)
{
    QList<QLabel*> lines;
    for (QLabel* label : labels) {
        if (label->text().isEmpty())
            continue;   // a picture or a rule
        const int lack = label->fontMetrics().height() - label->height();
        if (lack > 0) {
            const int half = (lack + 1) / 2;
            label->setGeometry(label->geometry().adjusted(0, -half, 0, half));
        }
        lines.append(label);
    }
    for (QLabel* upper : lines) {
        for (QLabel* lower : lines) {
            if (lower->parent() == upper->parent() && lower->y() > upper->y() &&
                lower->geometry().intersects(upper->geometry()))
                lower->stackUnder(upper);
        }
    }
}

} // namespace

DevCardDialog::DevCardDialog(_st_DevCardDialog_Cfg& config, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_DevCardDialog)
{
    ui->setupUi(this);
    ui_init(config);
    upgrade_dev = new UpgradeDev(cfg.com, nullptr);
    connect(upgrade_dev, &UpgradeDev::signal_upg_progress, this,
            &DevCardDialog::slot_set_upgrade_progressBar_value);
    connect(upgrade_dev, &UpgradeDev::signal_upg_finished, this, &DevCardDialog::slot_upg_finished);
}

DevCardDialog::~DevCardDialog()
{
    delete ui;
    delete upgrade_dev;   // stops an upgrade in progress
}

void DevCardDialog::ui_init(_st_DevCardDialog_Cfg& config)
{
    setFixedSize(610, 330);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint);

    // Not a shadow effect: it would render the whole card and blur it anew at every repaint of
    // anything on it, every progress step included.
    shadow = new WindowShadow(*this);

    ui_font_init();
    cfg = config;

    if (cfg.dev_type == 2)
        unknown_dev_page_switch();
    else if (up_to_date() || !package_known())
        main_page_switch();
    else
        upg_notice_page_switch();
}

int DevCardDialog::load_font()
{
    MyFontLoader* fonts = MyFontLoader::get_instance();
    font_id_medium = fonts->load_font(EM_MYFONT_MEDIUM);
    font_id_bold = fonts->load_font(EM_MYFONT_BOLD);
    font_id_regular = fonts->load_font(EM_MYFONT_REGULAR);
    return 0;
}

void DevCardDialog::ui_font_init()
{
    load_font();
    const QFont medium = card_font(font_id_medium, "msyh_m");
    const QFont bold = card_font(font_id_bold, "msyh_b");
    const QFont regular = card_font(font_id_regular, "msyh_r");

    set_font(medium, 36, {ui->lb_DevLogoName_CH});
    set_font(medium, 35, {ui->lb_DevLogoName_EN});
    set_font(bold, 21, {ui->pb_MasterDev, ui->pb_SlaveDev});
    set_font(regular, 22, {ui->lb_DevMcuVer, ui->lb_Upg_Notice_2, ui->lb_Unknown_dev, ui->lb_UnknownDev_Chose});
    set_font(regular, 14, {ui->lb_LatestMcuVer});
    set_font(regular, 10, {ui->lb_AppVer});
    set_font(regular, 15, {ui->lb_Upg_McuVer, ui->lb_Upg_NewMcuVer});
    set_font(regular, 24, {ui->lb_Upg_Notice, ui->lb_Upging_NewMcuVer});
    set_font(regular, 20, {ui->pb_Upg_Yes, ui->pb_Upg_No, ui->pb_Upg_No_2, ui->pb_Upg_Yes_2,
                           ui->pb_UnknownDev_Chose_No, ui->pb_UnknownDev_Chose_Yes, ui->lb_MS_Master,
                           ui->lb_MS_Slave, ui->lb_UnknownDev_M, ui->lb_UnknownDev_S});
    set_font(regular, 18, {ui->lb_Upging_PgValue});
    fit_text_labels(findChildren<QLabel*>());
}

void DevCardDialog::top_hide(bool hide)
{
    ui->lb_Top->setStyleSheet(hide ? kWhiteBar : kDarkBar);
    const bool maker_logo = cfg.logo == 1;
    ui->lb_Logo_Varnello->setVisible(!hide && maker_logo);
    ui->lb_Logo_ROZU->setVisible(!hide && !maker_logo);
    ui->pb_Close->setVisible(!hide);
    ui->pb_Minimize->setVisible(!hide);
}

bool DevCardDialog::up_to_date() const
{
    return contains(cfg.new_mcu_ver, cfg.mcu_ver) && contains(cfg.new_zyv_ver, cfg.zyv_ver);
}

bool DevCardDialog::package_known() const
{
    return !cfg.new_mcu_ver.isEmpty() && !cfg.new_zyv_ver.isEmpty();
}

void DevCardDialog::show_page(EM_WIDGET_PAGE_t page)
{
    ui->stackedWidget->setCurrentIndex(page);
    // The outline may change: the main page's version label rounds the page's lower corners its
    // own way.
    shadow->renew();
}

int DevCardDialog::page_switch(EM_WIDGET_PAGE_t page)
{
    switch (page) {
    case EM_PAGE_MAIN:
        main_page_switch();
        return 0;
    case EM_PAGE_UPG_NOTICE:
        upg_notice_page_switch();
        return 0;
    case EM_PAGE_UPGRADING:
        upg_ing_page_switch();
        return 0;
    case EM_PAGE_UPG_FAIL:
        upg_fail_page_switch();
        return 0;
    case EM_PAGE_UPG_OK:
        upg_ok_page_switch();
        return 0;
    case EM_PAGE_MS_SWITCH:
        ms_switch_page_switch();
        return 0;
    case EM_PAGE_UNKNOWN_DEV:
        unknown_dev_page_switch();
        return 0;
    case EM_PAGE_UNKNOWN_DEV_CHOSE:
        unknown_dev_chose_page_switch();
        return 0;
    }
    return -1;
}

int DevCardDialog::main_page_switch()
{
    top_hide(false);
    const bool english = cfg.language != 0;
    ui->lb_DevLogoName_CH->setVisible(!english);
    ui->lb_DevLogoName_EN->setVisible(english);

    const bool master = cfg.dev_type == 0;
    ui->pb_MasterDev->setVisible(master);
    ui->pb_SlaveDev->setVisible(!master);
    (master ? ui->pb_MasterDev : ui->pb_SlaveDev)->setGeometry(english ? kBadgeEnglish : kBadgeChinese);

    ui->lb_DevMcuVer->setText(tr("固件版本：") + cfg.mcu_ver);
    QString latest;   // the card can tell neither without the package's versions
    if (package_known())
        latest = up_to_date() ? tr("当前为最新版本") : tr("有更新：") + cfg.new_mcu_ver;
    ui->lb_LatestMcuVer->setText(latest);
    ui->lb_AppVer->setText(cfg.app_ver);
    show_page(EM_PAGE_MAIN);
    return 0;
}

void DevCardDialog::upg_notice_page_switch()
{
    top_hide(false);
    ui->lb_Upg_McuVer->setText(tr("当前固件版本为") + cfg.mcu_ver);
    ui->lb_Upg_NewMcuVer->setText(tr("最新固件版本为") + cfg.new_mcu_ver);
    show_page(EM_PAGE_UPG_NOTICE);
}

void DevCardDialog::upg_ing_page_switch()
{
    top_hide(true);
    ui->prgBar_Upg->setValue(0);
    ui->lb_Upging_PgValue->setText("0%");
    const QString& installing =
        switch_to_master ? cfg.master_mcu_ver : switch_to_slave ? cfg.slave_mcu_ver : cfg.new_mcu_ver;
    ui->lb_Upging_NewMcuVer->setText(tr("升级固件版本为") + installing);
    show_page(EM_PAGE_UPGRADING);
}

void DevCardDialog::upg_fail_page_switch()
{
    top_hide(false);
    show_page(EM_PAGE_UPG_FAIL);
}

void DevCardDialog::upg_ok_page_switch()
{
    top_hide(true);
    show_page(EM_PAGE_UPG_OK);
}

void DevCardDialog::ms_switch_page_switch()
{
    top_hide(false);
    // The present role shows selected (back to the main page), the other one starts the change.
    const bool master = cfg.dev_type == 0;
    const bool slave = cfg.dev_type == 1;
    ui->pb_MS_M->setVisible(master);
    ui->pb_MS_S->setVisible(slave);
    ui->pb_MS_Master->setVisible(!master);
    ui->pb_MS_Slave->setVisible(!slave);
    show_page(EM_PAGE_MS_SWITCH);
}

void DevCardDialog::unknown_dev_page_switch()
{
    top_hide(false);
    show_page(EM_PAGE_UNKNOWN_DEV);
}

void DevCardDialog::unknown_dev_chose_page_switch()
{
    top_hide(false);
    show_page(EM_PAGE_UNKNOWN_DEV_CHOSE);
}

_st_dev_ver_info DevCardDialog::record_present_role() const
{
    return {cfg.dev_type, cfg.mcu_ver, cfg.zyv_ver, cfg.hd_ver, cfg.new_mcu_ver, cfg.new_zyv_ver};
}

_st_dev_ver_info DevCardDialog::record_change_to(int role) const
{
    if (role == 0)
        return {0, kNoVersion, kNoVersion, cfg.hd_ver, cfg.master_mcu_ver, cfg.master_zyv_ver};
    return {1, kNoVersion, kNoVersion, cfg.hd_ver, cfg.slave_mcu_ver, cfg.slave_zyv_ver};
}

void DevCardDialog::start_upgrade(_st_dev_ver_info record, bool* change_flag)
{
    if (!upgrade_dev || upgrade_dev->Start(record) == -1)
        return;
    if (change_flag)
        *change_flag = true;
    upg_ing_page_switch();
}

void DevCardDialog::change_role(int role)
{
    start_upgrade(record_change_to(role), role == 0 ? &switch_to_master : &switch_to_slave);
}

void DevCardDialog::choose_role(int role)
{
    chosen_dev_type = role;
    ui->lb_UnknownDev_Chose->setText(role == 0 ? tr("将耳机设置为主耳机？") : tr("将耳机设置为从耳机？"));
    unknown_dev_chose_page_switch();
}

void DevCardDialog::slot_set_upgrade_progressBar_value(int value)
{
    // A progress bar repaints itself at once on a new value, for loops that keep the event loop
    // from painting. Every value comes here through the event loop, which paints the bar with its
    // percent text before it waits again: an update shows each value as soon.
    ui->prgBar_Upg->setUpdatesEnabled(false);
    ui->prgBar_Upg->setValue(value);
    ui->prgBar_Upg->setUpdatesEnabled(true);   // and updates it
    ui->lb_Upging_PgValue->setText(QString::number(value) + "%");
}

void DevCardDialog::slot_upg_finished(bool flag)
{
    // The waits are timers of the card: a close meanwhile ends them with the card. Precise, as a
    // coarse timer may end up to 5% early.
    if (!flag) {
        QTimer::singleShot(kBeforeFailureMs, Qt::PreciseTimer, this, [this] { upg_fail_page_switch(); });
        return;
    }
    if (switch_to_master) {
        cfg.dev_type = 0;
        cfg.new_mcu_ver = cfg.master_mcu_ver;
        cfg.new_zyv_ver = cfg.master_zyv_ver;
    } else if (switch_to_slave) {
        cfg.dev_type = 1;
        cfg.new_mcu_ver = cfg.slave_mcu_ver;
        cfg.new_zyv_ver = cfg.slave_zyv_ver;
    }
    // The headset runs the package versions from now on; it is not asked again.
    cfg.mcu_ver = cfg.new_mcu_ver;
    cfg.zyv_ver = cfg.new_zyv_ver;
    upg_ok_page_switch();
    QTimer::singleShot(kShowSuccessMs, Qt::PreciseTimer, this, [this] {
        main_page_switch();
        switch_to_master = false;
        switch_to_slave = false;
    });
}

void DevCardDialog::close_by_card()
{
    closing_by_card = true;
    close();
    closing_by_card = false;
}

void DevCardDialog::slot_close()
{
    // At the program's end the hub goes right after the cards are told to close: the worker
    // must not outlive this call.
    delete upgrade_dev;
    upgrade_dev = nullptr;
    close_by_card();
}

void DevCardDialog::closeEvent(QCloseEvent* event)
{
    // Pages 2 and 4 offer no way out: a close from elsewhere would cut the upgrade.
    const int page = ui->stackedWidget->currentIndex();
    if (!closing_by_card && (page == EM_PAGE_UPGRADING || page == EM_PAGE_UPG_OK)) {
        event->ignore();
        return;
    }
    emit signal_Dialog_finished(this);
}

void DevCardDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject and delete the card without a close event, leaving the manager a dead
    // card and cutting an upgrade.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DevCardDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    mouse_pressed = true;
    mouse_offset = event->globalPos() - pos();
    event->accept();
}

void DevCardDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!mouse_pressed)
        return;
    move(event->globalPos() - mouse_offset);
    event->accept();
}

void DevCardDialog::mouseReleaseEvent(QMouseEvent*)
{
    mouse_pressed = false;
}

void DevCardDialog::on_pb_Minimize_clicked()
{
    showMinimized();
}

void DevCardDialog::on_pb_Close_clicked()
{
    close_by_card();
}

void DevCardDialog::on_pb_Upg_Yes_clicked()
{
    start_upgrade(record_present_role(), nullptr);
}

void DevCardDialog::on_pb_Upg_No_clicked()
{
    main_page_switch();
}

void DevCardDialog::on_pb_Upg_Yes_2_clicked()
{
    // A retry repeats the kind of upgrade that failed.
    if (switch_to_master)
        start_upgrade(record_change_to(0), nullptr);
    else if (switch_to_slave)
        start_upgrade(record_change_to(1), nullptr);
    else
        start_upgrade(record_present_role(), nullptr);
}

void DevCardDialog::on_pb_Upg_No_2_clicked()
{
    if (unsigned(cfg.dev_type) > 1)
        unknown_dev_page_switch();
    else
        main_page_switch();
    switch_to_master = false;
    switch_to_slave = false;
}

void DevCardDialog::on_pb_MS_Master_clicked()
{
    change_role(0);
}

void DevCardDialog::on_pb_MS_Slave_clicked()
{
    change_role(1);
}

void DevCardDialog::on_pb_UnknownDev_M_clicked()
{
    choose_role(0);
}

void DevCardDialog::on_pb_UnknownDev_S_clicked()
{
    choose_role(1);
}

void DevCardDialog::on_pb_UnknownDev_Chose_No_clicked()
{
    unknown_dev_page_switch();
}

void DevCardDialog::on_pb_UnknownDev_Chose_Yes_clicked()
{
    change_role(chosen_dev_type == 0 ? 0 : 1);
}

void DevCardDialog::on_pb_MasterDev_clicked()
{
    if (cfg.ms_func == 1)
        ms_switch_page_switch();
}

void DevCardDialog::on_pb_SlaveDev_clicked()
{
    if (cfg.ms_func == 1)
        ms_switch_page_switch();
}

void DevCardDialog::on_pb_MS_M_clicked()
{
    main_page_switch();
}

void DevCardDialog::on_pb_MS_S_clicked()
{
    main_page_switch();
}
