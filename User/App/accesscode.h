#pragma once

#include <QString>

// The code that, typed on the main window and followed by Return or Enter, opens the settings
// editor: "Config/AccessCode" when the settings give one, else the build's default. Never empty,
// since an empty code would be found in every typed text.
QString access_code();
