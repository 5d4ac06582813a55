#include "startup.h"

#include "banner.h"
#include "logutilities.h"
#include "settingmanage.h"
#include "uartprobe.h"

#include <QApplication>
#include <QDebug>
#include <QTranslator>

void log_start_banner()
{
    qDebug() << "\n" << FileArray << "app build  time is " << __DATE__ << __TIME__ << "\n";
}

QString language_file()
{
    const int language = SettingManage::get_instance()->settings_get(SettingKey::Language).toInt();
    return language == 1 ? QStringLiteral(":/tr/tvink_EN.qm") : QStringLiteral(":/tr/tvink_zh_CN.qm");
}

int app_main(int& argc, char** argv)
{
    // Made before the application and deleted after its loop, while the application still lives.
    auto* translator = new QTranslator;
    QApplication app(argc, argv);
    qInstallMessageHandler(myMessageHandler);
    log_start_banner();
    // Without its file the translator stays empty and every text shows in Chinese.
    static_cast<void>(translator->load(language_file()));
    app.installTranslator(translator);
    UartProbe::get_instance()->Start();

    const int code = app.exec();
    UartProbe::get_instance()->Stop();
    UartProbe::destroy_instance();
    delete translator;
    return code;
}
