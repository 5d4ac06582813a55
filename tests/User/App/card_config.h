#pragma once

#include "devcardcfg.h"

// Card configurations whose versions tell each other apart.

// A master headset one MCU and one radio version behind its package; the port does not exist,
// so a worker started on it fails at once.
inline _st_DevCardDialog_Cfg card_cfg(int dev_type = 0)
{
    _st_DevCardDialog_Cfg cfg;
    cfg.ms_func = 1;
    cfg.logo = 0;
    cfg.language = 0;
    cfg.dev_type = dev_type;
    cfg.com = "/dev/k3916-no-such-port";
    cfg.mcu_ver = "V1.0.2";
    cfg.zyv_ver = "Z1.0.2";
    cfg.hd_ver = "H1";
    cfg.new_mcu_ver = "V1.0.3";
    cfg.new_zyv_ver = "Z1.0.3";
    cfg.master_mcu_ver = "VM.7";
    cfg.master_zyv_ver = "ZM.7";
    cfg.slave_mcu_ver = "VS.8";
    cfg.slave_zyv_ver = "ZS.8";
    cfg.app_ver = "V2.5";
    return cfg;
}

// The same headset already running its package.
inline _st_DevCardDialog_Cfg up_to_date_cfg(int dev_type = 0)
{
    _st_DevCardDialog_Cfg cfg = card_cfg(dev_type);
    cfg.mcu_ver = cfg.new_mcu_ver;
    cfg.zyv_ver = cfg.new_zyv_ver;
    return cfg;
}
