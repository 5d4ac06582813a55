// Start-up: the banner and the language that "Config/Language" selects.
#include "banner.h"
#include "settingmanage.h"
#include "startup.h"

#include "program_dir.h"

#include <QTranslator>

#include <gtest/gtest.h>

namespace {

TEST(StartBanner, IsPrintableAsciiIn26CrLfLinesWithTheLastButOneEmpty)
{
    const QByteArray art(FileArray);
    ASSERT_EQ(art.size(), 1546);
    QList<QByteArray> lines = art.split('\n');
    ASSERT_EQ(lines.takeLast(), "");
    ASSERT_EQ(lines.size(), 26);
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_TRUE(lines[i].endsWith('\r'));
        const QByteArray text = lines[i].chopped(1);
        EXPECT_EQ(text.isEmpty(), i == 24);
        for (const char c : text)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    }
}

class Language : public ::testing::Test {
protected:
    ~Language() override { SettingManage::destroy_instance(); }
    ProgramDir dir_{{"settings"}};
};

TEST_F(Language, OneSelectsEnglishAnythingElseChinese)
{
    const struct {
        const char* name;
        const char* settings;  // null: no settings file
        bool english;
    } cases[] = {
        {"1", "[Config]\nLanguage=1\n", true},
        {"0", "[Config]\nLanguage=0\n", false},
        {"2", "[Config]\nLanguage=2\n", false},
        {"no key", "[Config]\nLogo=1\n", false},
        {"no settings file", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingManage::destroy_instance();
        dir_.remove("settings");
        if (c.settings)
            dir_.write("settings/azM5MTYuaW5p", QByteArray(c.settings).toBase64());

        QTranslator translator;
        ASSERT_TRUE(translator.load(language_file()));
        EXPECT_EQ(translator.translate("MainWindow", "请连接设备"),
                  c.english ? QString("Please connect the device") : QString("请连接设备"));
    }
}

} // namespace
