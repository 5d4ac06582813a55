#pragma once

#include "devcardcfg.h"

#include <QDialog>
#include <QFont>
#include <QPoint>

class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class UpgradeDev;
class WindowShadow;
struct _st_dev_ver_info;
class Ui_DevCardDialog;

// The card window of one headset: its versions against the package, the upgrade question, the
// upgrade with its progress, the result, the role choice and the role change.
class DevCardDialog : public QDialog {
    Q_OBJECT

public:
    // Each value is the page's index in the form's stack.
    enum EM_WIDGET_PAGE_t : int {
        EM_PAGE_MAIN = 0,
        EM_PAGE_UPG_NOTICE,
        EM_PAGE_UPGRADING,
        EM_PAGE_UPG_FAIL,
        EM_PAGE_UPG_OK,
        EM_PAGE_MS_SWITCH,
        EM_PAGE_UNKNOWN_DEV,
        EM_PAGE_UNKNOWN_DEV_CHOSE,
    };

    DevCardDialog(_st_DevCardDialog_Cfg& cfg, QWidget* parent = nullptr);
    ~DevCardDialog() override;

    // Shows the page as the card's own walk would; 0, or -1 for a value that names no page.
    int page_switch(EM_WIDGET_PAGE_t page);

signals:
    void signal_Dialog_finished(void* pUi);

public slots:
    void slot_set_upgrade_progressBar_value(int value);
    // Ends the card and its upgrade: the worker's thread has ended when this returns.
    void slot_close();
    void slot_upg_finished(bool flag);

private slots:
    void on_pb_Minimize_clicked();
    void on_pb_Close_clicked();
    void closeEvent(QCloseEvent* event) override;
    void on_pb_Upg_Yes_clicked();
    void on_pb_Upg_No_clicked();
    void on_pb_Upg_Yes_2_clicked();
    void on_pb_Upg_No_2_clicked();
    void on_pb_MS_Master_clicked();
    void on_pb_MS_Slave_clicked();
    void on_pb_UnknownDev_M_clicked();
    void on_pb_UnknownDev_S_clicked();
    void on_pb_UnknownDev_Chose_No_clicked();
    void on_pb_UnknownDev_Chose_Yes_clicked();
    void on_pb_MasterDev_clicked();
    void on_pb_SlaveDev_clicked();
    void on_pb_MS_M_clicked();
    void on_pb_MS_S_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ui_init(_st_DevCardDialog_Cfg& cfg);
    void ui_font_init();
    int load_font();
    void top_hide(bool hide);

    int main_page_switch();
    void upg_notice_page_switch();
    void upg_ing_page_switch();
    void upg_fail_page_switch();
    void upg_ok_page_switch();
    void ms_switch_page_switch();
    void unknown_dev_page_switch();
    void unknown_dev_chose_page_switch();
    void show_page(EM_WIDGET_PAGE_t page);

    bool up_to_date() const;
    // The package names both versions for the headset's role; else no upgrade is offered.
    bool package_known() const;
    _st_dev_ver_info record_present_role() const;
    _st_dev_ver_info record_change_to(int role) const;
    // Hands the record to the worker and, when it runs, sets the flag (if any) and shows progress.
    void start_upgrade(_st_dev_ver_info record, bool* change_flag);
    void change_role(int role);
    void choose_role(int role);
    void close_by_card();

    Ui_DevCardDialog* ui;
    WindowShadow* shadow = nullptr;
    _st_DevCardDialog_Cfg cfg;
    bool mouse_pressed = false;
    QPoint mouse_offset;
    int font_id_bold = -1;
    int font_id_regular = -1;
    int font_id_medium = -1;
    UpgradeDev* upgrade_dev = nullptr;
    bool switch_to_master = false;
    bool switch_to_slave = false;
    int chosen_dev_type = 0;
    // The close comes from pb_Close or slot_close, which may end an upgrade; others may not.
    bool closing_by_card = false;
};
