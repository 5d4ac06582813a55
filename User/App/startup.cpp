#include "startup.h"

#include "banner.h"
#include "logutilities.h"
#include "mainwindow.h"
#include "settingmanage.h"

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

    // Its constructor starts the scan; its close ends the program's services.
    MainWindow window;
    window.show();
    const int code = app.exec();
    delete translator;
    return code;
}
