#pragma once

#include <QString>

// The program's start-up: main passes its arguments; returns the event loop's exit code.
int app_main(int& argc, char** argv);

// Logs the start banner and the time the program was built, as one message.
void log_start_banner();

// The translation of the language that "Config/Language" selects: 1 English, any other value
// (also a missing key or settings file) Chinese.
QString language_file();
