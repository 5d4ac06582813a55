#pragma once

#include <QString>

// The configuration of one device card, built by the card manager from the probe record, the
// settings and the package catalogue; the card keeps its own copy.
struct _st_DevCardDialog_Cfg {
    int ms_func = 0;      // 1 lets the card change the headset's role
    int index = 0;        // cards open before this one: its offset in steps of 20 pixels
    int logo = 0;         // 1 the maker logo, other values the brand logo
    int language = 0;     // 1 English
    int dev_type = 2;     // 0 master, 1 slave, 2 no role
    QString com;
    QString mcu_ver;
    QString zyv_ver;
    QString hd_ver;
    QString new_mcu_ver;
    QString new_zyv_ver;
    QString slave_mcu_ver;
    QString slave_zyv_ver;
    QString master_mcu_ver;
    QString master_zyv_ver;
    QString app_ver;
};
