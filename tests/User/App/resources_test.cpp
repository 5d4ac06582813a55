// The resource trees linked into the program: the pictures under ":/pic/" and the translations
// under ":/tr/", read back as the program's forms and translator read them.
#include "qm_reader.h"

#include <QDir>
#include <QImage>
#include <QResource>
#include <QSet>
#include <QTranslator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <iterator>

namespace {

struct PictureRow {
    const char* name;
    int width;
    int height;
};

const PictureRow kPictures[] = {
    {"bg.png", 600, 320},
    {"logo-rozu-主界面.png", 421, 237},
    {"logo-varnello-主界面.png", 460, 132},
    {"关闭-白色.png", 14, 14},
    {"关闭-蓝色.png", 14, 14},
    {"mini2.png", 18, 18},
    {"mini.png", 18, 18},
    {"logo-图标-主界面.png", 46, 46},
    {"logo-图标-ROZU.png", 50, 40},
    {"成功.png", 90, 90},
    {"耳机未选中.png", 100, 100},
    {"主耳机选中.png", 100, 100},
    {"从耳机选中.png", 100, 100},
    {"logo-白色.png", 117, 23},
    {"logo-黑色.png", 117, 23},
    {"close.png", 18, 18},
    {"close2.png", 18, 18},
};

// Context and source together are the lookup key. The Chinese file has no column of its own,
// because its translation of a row is the source text itself.
struct TranslationRow {
    const char* context;
    const char* source;
    const char* english;
};

const TranslationRow kTranslations[] = {
    {"MainWindow", "请连接设备", "Please connect the device"},
    {"MainWindow", "点击屏幕扫描", "Please click to start scanning"},
    {"MainWindow", "正在退出", "Exiting"},
    {"SettingsFileDialog", "保存", "Save"},
    {"SettingsFileDialog", "取消", "Quit"},
    {"SettingsFileDialog", "保存失败：", "Save failed: "},
    {"DevCardDialog", "主耳机", "Master Headset"},
    {"DevCardDialog", "从耳机", "Slave Headset"},
    {"DevCardDialog", "升级固件版本为", "Upgrade the firmware version to "},
    {"DevCardDialog", "升级失败！是否重新升级？", "Upgrade failed! whether to upgrade again?"},
    {"DevCardDialog", "否", "NO"},
    {"DevCardDialog", "固件版本：", "Firmware version:"},
    {"DevCardDialog", "将耳机设置为主耳机？", "Set the device as the master headset?"},
    {"DevCardDialog", "将耳机设置为从耳机？", "Set the device as the slave headset?"},
    {"DevCardDialog", "当前为最新版本", "Currently the latest version"},
    {"DevCardDialog", "当前固件版本为", "The current firmware version is "},
    {"DevCardDialog", "是", "YES"},
    {"DevCardDialog", "是否需要升级？", "Does it need to be upgraded?"},
    {"DevCardDialog", "最新固件版本为", "The latest firmware version is "},
    {"DevCardDialog", "有更新：", "Latest version:"},
    {"DevCardDialog", "设备类型未知，请选择！", "Unknown device type, please select:"},
};

// Copies the bytes as they are stored, without unpacking them. The copy lets the result outlive
// the resource object, which qm_file needs because it passes a temporary.
QByteArray resource_bytes(const QResource& resource)
{
    return QByteArray(reinterpret_cast<const char*>(resource.data()), int(resource.size()));
}

// File names directly in the folder, as a set so that listing order does not matter. A folder that
// does not exist gives an empty set, which then fails the comparison with the expected names.
QSet<QString> entries(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

TEST(Pictures, TheTreeHoldsExactlyTheSeventeenPictures)
{
    QSet<QString> expected;
    for (const PictureRow& row : kPictures)
        expected.insert(QString::fromUtf8(row.name));
    // Comparing whole sets catches a picture missing from the tree as well as one that the table
    // does not list.
    EXPECT_EQ(entries(":/pic"), expected);
}

TEST(Pictures, EachIsAnUncompressedEightBitRgbaPngOfItsSize)
{
    for (const PictureRow& row : kPictures) {
        SCOPED_TRACE(row.name);
        const QString path = ":/pic/" + QString::fromUtf8(row.name);
        const QResource resource(path);
        ASSERT_TRUE(resource.isValid());
        // Stored as it is: the resource's bytes are the PNG file itself.
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
        const QByteArray png = resource_bytes(resource);
        // 33 bytes are the 8-byte PNG signature plus the whole IHDR chunk: 4 for its length, 4 for
        // its type, 13 of data and 4 of checksum. The assertion ends the test here on shorter
        // data, so the fixed offsets below stay inside the array.
        ASSERT_GE(png.size(), 33);
        ASSERT_EQ(png.left(8), QByteArray::fromHex("89504E470D0A1A0A"));
        ASSERT_EQ(png.mid(12, 4), "IHDR");
        // The header's data starts at 16, after the signature (8), the chunk length (4) and the
        // chunk type (4). Width and height follow as big-endian 32-bit numbers: for bg.png, 600 is
        // 00 00 02 58 and 320 is 00 00 01 40.
        const auto* ihdr = reinterpret_cast<const uchar*>(png.constData()) + 16;
        EXPECT_EQ(qFromBigEndian<quint32>(ihdr), quint32(row.width));
        EXPECT_EQ(qFromBigEndian<quint32>(ihdr + 4), quint32(row.height));
        EXPECT_EQ(ihdr[8], 8);  // bits per sample
        EXPECT_EQ(ihdr[9], 6);  // colour type: RGB with alpha

        // The header checks do not show that the pixels can be decoded, so the picture is also
        // loaded through Qt by its resource path. A failed load gives a null image, whose size
        // matches no row.
        const QImage image(path);
        EXPECT_EQ(image.size(), QSize(row.width, row.height));
        EXPECT_TRUE(image.hasAlphaChannel());
    }
}

// The messages one language file should hold, in table order. With english false the translation
// repeats the source, as the Chinese file does.
QVector<QmMessage> expected_messages(bool english)
{
    QVector<QmMessage> out;
    for (const TranslationRow& row : kTranslations)
        out.append({row.context, QString::fromUtf8(row.source),
                    QString::fromUtf8(english ? row.english : row.source)});
    return out;
}

// If the file were stored compressed, these bytes would not begin with the .qm magic and
// read_qm_messages would return an empty list.
QByteArray qm_file(const QString& path)
{
    return resource_bytes(QResource(path));
}

template <typename T>
QSet<T> as_set(const QVector<T>& v)
{
    return QSet<T>(v.begin(), v.end());
}

TEST(Translations, TheTreeHoldsBothLanguages)
{
    // The parentheses keep the comma between the two names from being taken as a macro argument
    // separator, since braces do not protect it.
    EXPECT_EQ(entries(":/tr"), (QSet<QString>{"tvink_zh_CN.qm", "tvink_EN.qm"}));
}

TEST(Translations, EachFileHoldsExactlyTheTableMessages)
{
    for (const bool english : {false, true}) {
        const QString path = english ? ":/tr/tvink_EN.qm" : ":/tr/tvink_zh_CN.qm";
        SCOPED_TRACE(path.toStdString());
        const QVector<QmMessage> messages = read_qm_messages(qm_file(path));
        // The set comparison below ignores file order but also merges duplicates, so the count is
        // checked first: a message stored twice would leave the sets equal and show up just here.
        EXPECT_EQ(messages.size(), int(std::size(kTranslations)));
        EXPECT_EQ(as_set(messages), as_set(expected_messages(english)));
    }
}

TEST(Translations, TheTranslatorGivesEachRowItsText)
{
    for (const bool english : {false, true}) {
        // The translator is asked directly and is not installed in the application, so one
        // language cannot affect the other pass. It gives an empty string for a text it lacks, so
        // a missing row fails the comparison.
        QTranslator translator;
        ASSERT_TRUE(translator.load(english ? ":/tr/tvink_EN.qm" : ":/tr/tvink_zh_CN.qm"));
        for (const TranslationRow& row : kTranslations) {
            SCOPED_TRACE(row.source);
            // Trailing blanks included: the card appends a version number to these texts, the
            // editor a reason.
            EXPECT_EQ(translator.translate(row.context, row.source),
                      QString::fromUtf8(english ? row.english : row.source));
        }
        // A text the files do not hold (the forms' own titles) stays as it is.
        EXPECT_TRUE(translator.translate("MainWindow", "MainWindow").isEmpty());
    }
}

} // namespace
