#include "startup.h"

#include "banner.h"
#include "logutilities.h"
#include "mainwindow.h"
#include "quitsignals.h"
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

namespace {

// As the user would end the program: every modal window, the topmost first, so a box goes before
// the settings editor it belongs to and the editor, which gives the plain copy back to the stored
// file, before the main window, whose close ends the services and, as the last window's, the
// event loop. A window that refuses its close keeps the program, as a user's close would.
void close_windows(MainWindow& window)
{
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (!modal->close())
            return;
    }
    window.close();
}

} // namespace

int run_program(QApplication& app, QTranslator& translator)
{
    // Before the settings store writes its plain copy, which only a close removes.
    QuitSignals quit_signals;
    log_start_banner();
    // Without its file the translator stays empty and every text shows in Chinese.
    static_cast<void>(translator.load(language_file()));
    app.installTranslator(&translator);

    // Its constructor starts the scan; its close ends the program's services.
    MainWindow window;
    QObject::connect(&quit_signals, &QuitSignals::signal_quit, &window, [&window] { close_windows(window); });
    window.show();
    return app.exec();
}

int app_main(int& argc, char** argv)
{
    // Made before the application and deleted after its loop, while the application still lives.
    auto* translator = new QTranslator;
    QApplication app(argc, argv);
    qInstallMessageHandler(myMessageHandler);
    const int code = run_program(app, *translator);
    delete translator;
    return code;
}
