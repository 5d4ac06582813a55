// Build tool: encodes the shipped settings INI into the stored settings file, exactly as the
// program decodes it. Usage: k3916_encode_settings <settings.ini> <stored settings file>
#include "filecodebase64.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <settings.ini> <stored settings file>\n", argv[0]);
        return 2;
    }
    const QString src = QString::fromLocal8Bit(argv[1]);
    const QString dst = QString::fromLocal8Bit(argv[2]);
    QFile::remove(dst);  // a stale result must not hide a failure
    FileCodeBase64::file_encode(src, dst);
    if (!QFile::exists(dst) || FileCodeBase64::file_is_damaged(dst)) {
        std::fprintf(stderr, "%s: %s is no UTF-8 settings text\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
