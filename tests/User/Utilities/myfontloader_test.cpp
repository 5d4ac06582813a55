/*
 * Checks how MyFontLoader loads, keeps and gives up application fonts, judged by its return
 * values, its log lines and Qt's own font table. A copy of one system font is placed under the
 * file name the loader expects, so the three types differ in name and not in content. A loaded
 * font keeps its id until it is removed or the loader is destroyed; a failed load is not kept.
 */
#include "myfontloader.h"

#include "log_capture.h"
#include "program_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>

#include <gtest/gtest.h>

namespace {

// A font the machine has (fonts-dejavu-core, installed by scripts/install-deps): the tests do not
// depend on the program's own fonts.
QByteArray system_font()
{
    QFile file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct FontType {
    EM_MYFONT_TYPE_t type;
    const char* file;     // below "Font/"
    const char* printed;  // the path line's name
    char letter;
};

// Indexed by EM_MYFONT_TYPE_t in the tests below, so the entries must stay in the order of the
// enum's values.
const FontType kTypes[] = {
    {EM_MYFONT_MEDIUM, "SourceHanSansCN-Medium.otf", "Font/PINGFANG MEDIUM.TTF", 'M'},
    {EM_MYFONT_BOLD, "SourceHanSansCN-Bold.otf", "Font/PINGFANG BOLD.TTF", 'B'},
    {EM_MYFONT_REGULAR, "SourceHanSansCN-Regular.otf", "Font/PingFang Regular.otf", 'R'},
};

QString path_line(const FontType& t)
{
    return "\"" + QCoreApplication::applicationDirPath() + t.printed + "\"";
}

QString id_line(const FontType& t, int id)
{
    return QString("FontId_%1:%2").arg(t.letter).arg(id);
}

class MyFontLoaderTest : public ::testing::Test {
protected:
    // A loader left over from elsewhere could already hold ids, and a first request would then not
    // print its path line; so it is dropped before the test as well as after.
    MyFontLoaderTest() { MyFontLoader::destroy_instance(); }
    ~MyFontLoaderTest() override { MyFontLoader::destroy_instance(); }

    void install(const FontType& t)
    {
        const QByteArray font = system_font();
        ASSERT_FALSE(font.isEmpty()) << "no DejaVuSans.ttf: run scripts/install-deps";
        dir_.write(QString("Font/") + t.file, font);
    }
    MyFontLoader* loader() { return MyFontLoader::get_instance(); }

    ProgramDir dir_{{"Font"}};
};

TEST_F(MyFontLoaderTest, FontFileIsReadOnceThenOnlyItsIdIsReported)
{
    for (const FontType& t : kTypes) {
        SCOPED_TRACE(t.letter);
        install(t);
        LogCapture log;
        const int id = loader()->load_font(t.type);
        ASSERT_GE(id, 0);
        // A non-empty family list shows that Qt really holds a font under this id.
        EXPECT_FALSE(QFontDatabase::applicationFontFamilies(id).isEmpty());
        EXPECT_EQ(log.lines(), QStringList({path_line(t), id_line(t, id)}));

        dir_.remove(QString("Font/") + t.file);  // a second request must not need the file
        log.clear();
        EXPECT_EQ(loader()->load_font(t.type), id);
        EXPECT_EQ(log.lines(), QStringList({id_line(t, id)}));
    }
}

TEST_F(MyFontLoaderTest, MissingFontIsTriedAgainAtEveryRequest)
{
    for (const FontType& t : kTypes) {
        SCOPED_TRACE(t.letter);
        LogCapture log;
        // Two requests give two path lines: the -1 is not remembered, so the file installed
        // further down is found by the same loader.
        EXPECT_EQ(loader()->load_font(t.type), -1);
        EXPECT_EQ(loader()->load_font(t.type), -1);
        EXPECT_EQ(log.count(path_line(t)), 2);
        EXPECT_EQ(log.count(id_line(t, -1)), 2);
        EXPECT_TRUE(loader()->remove_font(t.type));  // not loaded

        install(t);
        EXPECT_GE(loader()->load_font(t.type), 0);
    }
}

TEST_F(MyFontLoaderTest, UnknownTypeIsRefusedWithoutALogLine)
{
    LogCapture log;
    // 3 is the first value past the indexes 0 to 2 of kTypes. remove_font returns false for these
    // values, but true for a known type that is not loaded.
    for (int value : {3, -1, 100}) {
        EXPECT_EQ(loader()->load_font(EM_MYFONT_TYPE_t(value)), -1);
        EXPECT_FALSE(loader()->remove_font(EM_MYFONT_TYPE_t(value)));
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MyFontLoaderTest, RemovedFontIsLoadedAgainAtTheNextRequest)
{
    const FontType& t = kTypes[EM_MYFONT_REGULAR];
    install(t);
    LogCapture log;
    EXPECT_TRUE(loader()->remove_font(t.type));
    EXPECT_TRUE(log.lines().isEmpty());

    const int id = loader()->load_font(t.type);
    ASSERT_GE(id, 0);
    log.clear();
    EXPECT_TRUE(loader()->remove_font(t.type));
    EXPECT_EQ(log.lines(), QStringList({QString("Remove FontId_R:%1").arg(id)}));
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).isEmpty());

    log.clear();
    EXPECT_GE(loader()->load_font(t.type), 0);
    // The path line is printed again, so the loader went back to the file and did not hand out the
    // removed id.
    EXPECT_EQ(log.count(path_line(t)), 1);
}

TEST_F(MyFontLoaderTest, DestroyRemovesTheLoadedFontsInOrder)
{
    for (const FontType& t : kTypes)
        install(t);
    // Bold is loaded before medium but its removal is expected after it, so removal follows the
    // order of the types and not of loading. Regular is installed but not loaded, hence no third
    // Remove line.
    const int bold = loader()->load_font(EM_MYFONT_BOLD);
    const int medium = loader()->load_font(EM_MYFONT_MEDIUM);
    ASSERT_GE(bold, 0);
    ASSERT_GE(medium, 0);

    LogCapture log;
    MyFontLoader::destroy_instance();
    MyFontLoader::destroy_instance();
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(log.lines()[0].contains("User/Utilities/myfontloader.cpp"));
    EXPECT_TRUE(log.lines()[0].contains("destroy_instance"));
    EXPECT_TRUE(log.lines()[0].endsWith("delete"));
    EXPECT_EQ(log.lines()[1], QString("Remove FontId_M:%1").arg(medium));
    EXPECT_EQ(log.lines()[2], QString("Remove FontId_B:%1").arg(bold));
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(bold).isEmpty());

    log.clear();
    EXPECT_GE(loader()->load_font(EM_MYFONT_BOLD), 0);  // a fresh loader loads again
    EXPECT_EQ(log.count(path_line(kTypes[EM_MYFONT_BOLD])), 1);
}

} // namespace
