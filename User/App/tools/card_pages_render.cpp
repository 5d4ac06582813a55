// card_pages_render <folder>: draws every page of a device card to a PNG, for a look by eye.
// Chinese with a master headset and the brand logo, English with a slave and the maker logo:
// card-<n>-<page>-<zh|en>.png. Runs from the program's folder, so it uses the program's fonts.
#include "devcarddialog.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTranslator>

#include <cstdio>

namespace {

const char* const kPageNames[] = {"main",    "upg_notice", "upgrading",   "upg_fail",
                                  "upg_ok",  "ms_switch",  "unknown_dev", "unknown_dev_chose"};

struct Language {
    const char* suffix;
    const char* translation;
    int language;
    int dev_type;
    int logo;
};

const Language kLanguages[] = {
    {"zh", ":/tr/tvink_zh_CN.qm", 0, 0, 0},
    {"en", ":/tr/tvink_EN.qm", 1, 1, 1},
};

_st_DevCardDialog_Cfg render_cfg(const Language& lang)
{
    _st_DevCardDialog_Cfg cfg;
    cfg.ms_func = 1;
    cfg.logo = lang.logo;
    cfg.language = lang.language;
    cfg.dev_type = lang.dev_type;
    cfg.com = "render";
    cfg.mcu_ver = "V1.0.2.0";
    cfg.zyv_ver = "V2.1.0.0";
    cfg.hd_ver = "H1.0";
    cfg.new_mcu_ver = "V1.0.3.0";
    cfg.new_zyv_ver = "V2.1.0.0";
    cfg.master_mcu_ver = "V1.0.3.0";
    cfg.master_zyv_ver = "V2.1.0.0";
    cfg.slave_mcu_ver = "V1.0.3.1";
    cfg.slave_zyv_ver = "V2.1.0.1";
    cfg.app_ver = "V1.0";
    return cfg;
}

// Writes the eight pages of one language; the number of pictures that could not be written.
int render(const QDir& folder, const Language& lang)
{
    QTranslator translator;
    if (!translator.load(lang.translation))
        std::fprintf(stderr, "no translation %s: texts stay in Chinese\n", lang.translation);
    QCoreApplication::installTranslator(&translator);

    _st_DevCardDialog_Cfg cfg = render_cfg(lang);
    DevCardDialog card(cfg);
    card.show();
    int failed = 0;
    for (int page = 0; page < 8; ++page) {
        card.page_switch(DevCardDialog::EM_WIDGET_PAGE_t(page));
        QCoreApplication::processEvents();
        const QString name = QString("card-%1-%2-%3.png").arg(page).arg(kPageNames[page]).arg(lang.suffix);
        if (!card.grab().save(folder.filePath(name), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(folder.filePath(name)));
            ++failed;
        }
    }
    QCoreApplication::removeTranslator(&translator);
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    int failed = 0;
    for (const Language& lang : kLanguages)
        failed += render(folder, lang);
    return failed == 0 ? 0 : 1;
}
