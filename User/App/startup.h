#pragma once

#include <QString>

class QApplication;
class QTranslator;

// The program's start-up: main passes its arguments; returns the event loop's exit code.
int app_main(int& argc, char** argv);

// Start-up once the application exists: the banner, the translation of the language the settings
// select (installed in app before the main window is built, so that the window's texts are
// translated), the main window and the event loop, whose exit code it returns. SIGTERM, SIGINT and
// SIGHUP meanwhile end the program as closing its windows does.
int run_program(QApplication& app, QTranslator& translator);

// Logs the start banner and the time the program was built, as one message.
void log_start_banner();

// The translation of the language that "Config/Language" selects: 1 English, any other value
// (also a missing key or settings file) Chinese.
QString language_file();
