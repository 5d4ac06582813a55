/*
 * Loads each application font on demand and remembers its Qt id in one member per type, where -1
 * means not loaded. font_id maps a type to its member and doubles as the range check that must
 * pass before kFonts is indexed. Loading, removal and the destructor all work through these
 * members.
 */
#include "myfontloader.h"

#include "singleton.h"

#include <QCoreApplication>
#include <QFontDatabase>

K3916_DEFINE_SINGLETON(MyFontLoader, new MyFontLoader(nullptr))

namespace {

struct FontFile {
    const char* file;     // appended to the program's directory
    const char* printed;  // only printed, never opened
    char letter;          // of the id's log lines
};

// Indexed by EM_MYFONT_TYPE_t.
constexpr FontFile kFonts[] = {
    {"/Font/SourceHanSansCN-Medium.otf", "Font/PINGFANG MEDIUM.TTF", 'M'},
    {"/Font/SourceHanSansCN-Bold.otf", "Font/PINGFANG BOLD.TTF", 'B'},
    {"/Font/SourceHanSansCN-Regular.otf", "Font/PingFang Regular.otf", 'R'},
};

} // namespace

MyFontLoader::MyFontLoader(QObject* parent)
    : QObject(parent)
{
}

MyFontLoader::~MyFontLoader()
{
    remove_loaded(EM_MYFONT_MEDIUM);
    remove_loaded(EM_MYFONT_BOLD);
    remove_loaded(EM_MYFONT_REGULAR);
}

int* MyFontLoader::font_id(EM_MYFONT_TYPE_t type)
{
    switch (type) {
    case EM_MYFONT_MEDIUM:
        return &_FontId_M;
    case EM_MYFONT_BOLD:
        return &_FontId_B;
    case EM_MYFONT_REGULAR:
        return &_FontId_R;
    }
    // Reached when an int outside the enum was cast to the type.
    return nullptr;
}

int MyFontLoader::load_font(EM_MYFONT_TYPE_t type)
{
    int* id = font_id(type);
    if (!id)
        return -1;
    const FontFile& font = kFonts[type];
    // Qt also returns -1 for a failed load, so the failure needs no extra flag and the next
    // request tries again.
    if (*id == -1) {
        const QString dir = QCoreApplication::applicationDirPath();
        *id = QFontDatabase::addApplicationFont(dir + font.file);
        qDebug() << dir + font.printed;
    }
    qDebug("FontId_%c:%d", font.letter, *id);
    return *id;
}

bool MyFontLoader::remove_font(EM_MYFONT_TYPE_t type)
{
    // The null test comes first because remove_loaded dereferences the pointer unchecked.
    return font_id(type) && remove_loaded(type);
}

bool MyFontLoader::remove_loaded(EM_MYFONT_TYPE_t type)
{
    int* id = font_id(type);
    if (*id == -1)
        return true;
    qDebug("Remove FontId_%c:%d", kFonts[type].letter, *id);
    // The id is kept when Qt refuses, so removal can be retried and load_font does not load the
    // file twice.
    if (!QFontDatabase::removeApplicationFont(*id))
        return false;
    *id = -1;
    return true;
}
