// The card's form with the program's pictures and translations: what it shows, in which language,
// at which size, and which picture takes a click where two lie on one place.
#include "devcarddialog.h"

#include "card_fixture.h"
#include "log_capture.h"
#include "ui_devcarddialog.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

class CardForm : public ::testing::Test {
protected:
    LogCapture log;   // keeps the cards' log lines off the console
};

// The program's translator for one language, installed while it lives.
class Language {
public:
    explicit Language(bool english)
    {
        // The result is kept, not checked here, because a constructor cannot use a fatal
        // assertion; each test asserts loaded before it trusts a translated text.
        loaded = translator.load(english ? ":/tr/tvink_EN.qm" : ":/tr/tvink_zh_CN.qm");
        QCoreApplication::installTranslator(&translator);
    }
    ~Language() { QCoreApplication::removeTranslator(&translator); }
    bool loaded = false;

private:
    QTranslator translator;
};

// Collects the pictures named by the style sheets of the card and all its widgets and compares
// them as a set, so a picture added to or dropped from the form fails as surely as one that cannot
// be loaded.
TEST_F(CardForm, EveryPictureOfTheStyleSheetsIsInTheResources)
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    DevCardDialog card(cfg);
    QSet<QString> urls;
    // Captures what stands between "url(" and the next closing parenthesis, which is the bare
    // resource path.
    const QRegularExpression url(R"(url\(([^)]*)\))");
    QList<QWidget*> widgets = card.findChildren<QWidget*>();
    // findChildren returns descendants alone, so the card's own style sheet has to be added by
    // hand.
    widgets << &card;
    for (QWidget* widget : widgets) {
        auto match = url.globalMatch(widget->styleSheet());
        while (match.hasNext())
            urls << match.next().captured(1);
    }
    const QSet<QString> expected = {
        ":/pic/logo-图标-主界面.png", ":/pic/logo-图标-ROZU.png", ":/pic/mini2.png", ":/pic/mini.png",
        ":/pic/关闭-白色.png",       ":/pic/关闭-蓝色.png",      ":/pic/成功.png",   ":/pic/耳机未选中.png",
        ":/pic/主耳机选中.png",      ":/pic/从耳机选中.png",
    };
    EXPECT_EQ(urls, expected);
    for (const QString& picture : urls) {
        SCOPED_TRACE(picture.toStdString());
        // A QImage is null both when the resource is absent and when its data cannot be decoded,
        // so one check covers both.
        EXPECT_FALSE(QImage(picture).isNull());
    }
}

// A page number is an index into the stack, and the tests compare currentIndex with plain numbers,
// so moving a page in the form would change what each number means. The widget counts catch one
// lost or added by an edit of the form.
TEST_F(CardForm, PagesStandInTheStackInTheOrderTheirNumbersSay)
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    DevCardDialog card(cfg);
    auto* stack = child<QStackedWidget>(card, "stackedWidget");
    const char* pages[] = {"pg_Main",        "pg_UpgradeNotice", "pg_Upgrading",   "pg_Upgrade_Fail",
                           "pg_Upgrade_Ok",  "pg_MS_Switch",     "pg_Unknown_Dev", "pg_UnknownDev_Chose"};
    ASSERT_EQ(stack->count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(stack->widget(i)->objectName(), pages[i]);
    EXPECT_EQ(card.findChildren<QLabel*>().size(), 22);
    EXPECT_EQ(card.findChildren<QPushButton*>().size(), 16);
    int centred = 0;
    for (QLabel* label : card.findChildren<QLabel*>())
        centred += label->alignment() == Qt::AlignCenter ? 1 : 0;
    EXPECT_EQ(centred, 14);
    auto* bar = child<QProgressBar>(card, "prgBar_Upg");
    // This is the value the form gives before any upgrade has begun; starting an upgrade sets the
    // bar to 0.
    EXPECT_EQ(bar->value(), 50);
    EXPECT_FALSE(bar->isTextVisible());
}

// Each row gets a fresh card, which is switched straight to the row's page instead of being walked
// there, so no row depends on what an earlier one clicked.
TEST_F(CardForm, TextsInBothLanguagesAtTheirPixelSizes)
{
    struct Row {
        const char* widget;
        int page;
        // Used where the text depends on a choice: pb_UnknownDev_S on page 6 turns
        // lb_UnknownDev_Chose into the slave question, while the row without a click expects the
        // master one.
        const char* click;  // on that page, before the text is read
        // Takes the configuration whose headset versions equal the package's, which changes what
        // lb_LatestMcuVer says.
        bool up_to_date;
        const char* chinese;
        const char* english;
        int pixels;
    };
    const Row rows[] = {
        {"lb_DevLogoName_CH", 0, nullptr, false, "岚讯 C1", "岚讯 C1", 36},
        {"lb_DevLogoName_EN", 0, nullptr, false, "CORVANEX C1", "CORVANEX C1", 35},
        {"lb_DevMcuVer", 0, nullptr, false, "固件版本：V1.0.2", "Firmware version:V1.0.2", 22},
        {"lb_LatestMcuVer", 0, nullptr, false, "有更新：V1.0.3", "Latest version:V1.0.3", 14},
        {"lb_LatestMcuVer", 0, nullptr, true, "当前为最新版本", "Currently the latest version", 14},
        {"lb_AppVer", 0, nullptr, false, "V2.5", "V2.5", 10},
        {"pb_MasterDev", 0, nullptr, false, "主耳机", "Master Headset", 21},
        {"pb_SlaveDev", 0, nullptr, false, "从耳机", "Slave Headset", 21},
        {"lb_Upg_NewMcuVer", 1, nullptr, false, "最新固件版本为V1.0.3", "The latest firmware version is V1.0.3", 15},
        {"lb_Upg_McuVer", 1, nullptr, false, "当前固件版本为V1.0.2", "The current firmware version is V1.0.2", 15},
        {"lb_Upg_Notice", 1, nullptr, false, "是否需要升级？", "Does it need to be upgraded?", 24},
        {"pb_Upg_Yes", 1, nullptr, false, "是", "YES", 20},
        {"pb_Upg_No", 1, nullptr, false, "否", "NO", 20},
        {"lb_Upging_NewMcuVer", 2, nullptr, false, "升级固件版本为V1.0.3", "Upgrade the firmware version to V1.0.3",
         24},
        {"lb_Upging_PgValue", 2, nullptr, false, "0%", "0%", 18},
        {"pb_Upg_No_2", 3, nullptr, false, "否", "NO", 20},
        {"pb_Upg_Yes_2", 3, nullptr, false, "是", "YES", 20},
        {"lb_Upg_Notice_2", 3, nullptr, false, "升级失败！是否重新升级？", "Upgrade failed! whether to upgrade again?",
         22},
        {"lb_MS_Master", 5, nullptr, false, "主耳机", "Master Headset", 20},
        {"lb_MS_Slave", 5, nullptr, false, "从耳机", "Slave Headset", 20},
        {"lb_Unknown_dev", 6, nullptr, false, "设备类型未知，请选择！", "Unknown device type, please select:", 22},
        {"lb_UnknownDev_M", 6, nullptr, false, "主耳机", "Master Headset", 20},
        {"lb_UnknownDev_S", 6, nullptr, false, "从耳机", "Slave Headset", 20},
        {"lb_UnknownDev_Chose", 7, nullptr, false, "将耳机设置为主耳机？", "Set the device as the master headset?", 22},
        {"lb_UnknownDev_Chose", 6, "pb_UnknownDev_S", false, "将耳机设置为从耳机？",
         "Set the device as the slave headset?", 22},
        {"pb_UnknownDev_Chose_Yes", 7, nullptr, false, "是", "YES", 20},
        {"pb_UnknownDev_Chose_No", 7, nullptr, false, "否", "NO", 20},
    };
    for (bool english : {false, true}) {
        // Installed before the cards of its language are built and removed at the end of the pass,
        // so the two languages do not mix. The configuration's language field is set as well, to
        // match the translator.
        Language language(english);
        ASSERT_TRUE(language.loaded);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.widget << (english ? " in English" : " in Chinese"));
            _st_DevCardDialog_Cfg cfg = row.up_to_date ? up_to_date_cfg() : card_cfg();
            cfg.language = english ? 1 : 0;
            DevCardDialog card(cfg);
            card.show();
            card.page_switch(DevCardDialog::EM_WIDGET_PAGE_t(row.page));
            if (row.click)
                click(card, row.click);
            QWidget* widget = child(card, row.widget);
            // Labels and buttons share no base class with a text() method, so the text is read as
            // a Qt property, which both of them have.
            EXPECT_EQ(widget->property("text").toString(), english ? row.english : row.chinese);
            EXPECT_EQ(widget->font().pixelSize(), row.pixels);
        }
    }
}

// Every label that shows text on some page of the card.
QList<QLabel*> text_labels(DevCardDialog& card)
{
    // isVisible is true only when the label and all its ancestors are shown, so the card must
    // already be on screen and every page has to be made current in turn. A label outside the
    // stack is seen on several pages, hence the check for duplicates. The card is left on page 7.
    QList<QLabel*> labels;
    for (int page = 0; page < 8; ++page) {
        card.page_switch(DevCardDialog::EM_WIDGET_PAGE_t(page));
        for (QLabel* label : card.findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty() && !labels.contains(label))
                labels.append(label);
        }
    }
    return labels;
}

// At the form's heights the card's fonts cut the descenders of the English texts. Every label
// that shows text is as high as its font's line, no higher than it needs (a label its font fits
// keeps its height), and its centre is where the form puts it; where two lines then overlap, the
// upper one lies on top, as each label paints the page's white. In the default font, and in the program's regular font where the build found
// it: its lines are taller, so that the version lines of the upgrade question overlap.
TEST_F(CardForm, EveryTextLabelIsAsHighAsItsFontAboutTheFormsCentre)
{
    // The form set up on a bare dialog keeps the geometry it was designed with, which serves as
    // the reference for the labels the card has adjusted.
    QDialog plain;
    Ui_DevCardDialog form;
    form.setupUi(&plain);
    Language language(true);
    ASSERT_TRUE(language.loaded);
    const QFont default_font = QApplication::font();
    // The result is negative when the font cannot be loaded; the second pass is then skipped with
    // a printed note instead of failing.
    const int font_id = QFontDatabase::addApplicationFont(K3916_REGULAR_FONT);
    for (bool program_font : {false, true}) {
        if (program_font && font_id < 0) {
            std::printf("no %s: the card's labels are checked in the default font alone\n", K3916_REGULAR_FONT);
            continue;
        }
        // The application font is changed before the cards of this pass are built, so that they
        // lay out their labels with it.
        if (program_font)
            QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font_id).value(0)));
        for (int dev_type : {1, 2}) {
            _st_DevCardDialog_Cfg cfg = card_cfg(dev_type);
            cfg.language = 1;
            DevCardDialog card(cfg);
            card.show();
            const QList<QLabel*> labels = text_labels(card);
            for (QLabel* label : labels) {
                SCOPED_TRACE(testing::Message() << qPrintable(label->objectName())
                                                << (program_font ? " in the program's font" : ""));
                const QRect now = label->geometry();
                const QRect was = child<QLabel>(plain, qPrintable(label->objectName()))->geometry();
                const int line = QFontMetrics(label->font()).height();
                EXPECT_GE(now.height(), line) << qPrintable(label->text());
                EXPECT_GE(now.height(), was.height());
                // The spare pixel keeps the centre in place. A label at y 10 with height 20 has
                // the doubled centre 40; for a line of 25 no whole y gives 40 with height 25, but
                // height 26 at y 7 does.
                EXPECT_LE(now.height(), std::max(was.height(), line + 1));
                // Both sides are twice the centre, which avoids halves when a height is odd.
                EXPECT_EQ(2 * now.y() + now.height(), 2 * was.y() + was.height());
                EXPECT_EQ(now.x(), was.x());
                EXPECT_EQ(now.width(), was.width());
                for (QLabel* other : labels) {
                    // Geometry is relative to the parent, so only siblings can be compared. Of
                    // each overlapping pair the check is made once, from the label that starts
                    // higher.
                    if (other->parent() != label->parent() || other->y() <= now.y() ||
                        !other->geometry().intersects(now))
                        continue;
                    // Qt paints siblings in the order of the parent's child list, so the one with
                    // the larger index lies on top.
                    const QObjectList stack = label->parent()->children();
                    EXPECT_GT(stack.indexOf(label), stack.indexOf(other))
                        << "under " << qPrintable(other->objectName());
                }
            }
        }
    }
    QApplication::setFont(default_font);
}

// Puts both pictures of a role on the page at once and clicks their common place. Progress page 2
// with that role's version proves that the clickable one took the click.
TEST_F(CardForm, OnTheRoleChangePageTheClickablePictureLiesOnTopOfTheSelectedOne)
{
    struct Case {
        const char* clickable;
        const char* selected;
        QString installing;
    };
    for (const Case& c : {Case{"pb_MS_Master", "pb_MS_M", "VM.7"}, Case{"pb_MS_Slave", "pb_MS_S", "VS.8"}}) {
        SCOPED_TRACE(c.clickable);
        _st_DevCardDialog_Cfg cfg = up_to_date_cfg(3);
        DevCardDialog card(cfg);
        // The click starts a worker on a port that does not exist, and its failure would move the
        // card off page 2. The card owns the filter, so it is not deleted here.
        new HoldWorkerResults(&card);
        card.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
        card.page_switch(DevCardDialog::EM_PAGE_MS_SWITCH);
        QWidget* selected = child(card, c.selected);
        // With dev_type 3 neither role is the present one and both selected pictures are hidden,
        // so the test shows this one itself to make the two overlap.
        selected->show();
        const QPoint centre = selected->mapTo(&card, selected->rect().center());

        // Clicked where the window system would deliver it: to whatever lies on top there.
        QTest::mouseClick(card.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
        ASSERT_EQ(page_of(card), 2);
        EXPECT_EQ(text_of(card, "lb_Upging_NewMcuVer"), "升级固件版本为" + c.installing);
    }
}

} // namespace
