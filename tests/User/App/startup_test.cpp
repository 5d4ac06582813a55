// Start-up: the banner, the language that "Config/Language" selects, and the program's end on
// a quit signal.
#include "accesscode.h"
#include "banner.h"
#include "mainwindow.h"
#include "settingmanage.h"
#include "startup.h"

#include "log_capture.h"
#include "program_dir.h"
#include "pump.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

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

// Start-up as the program runs it, in this test's application.
class StartUp : public Language {
protected:
    static constexpr int kGaveUp = 99;

    // Runs start-up; once its event loop runs, step gets the main window. Returns the loop's exit
    // code: kGaveUp when the program still ran after 10 s.
    int run(const std::function<void(MainWindow&)>& step)
    {
        QTranslator translator;
        QMetaObject::invokeMethod(
            qApp,
            [step] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* window = qobject_cast<MainWindow*>(w))
                        return step(*window);
                }
            },
            Qt::QueuedConnection);
        QTimer give_up;
        give_up.setSingleShot(true);
        QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(kGaveUp); });
        give_up.start(10000);
        const int code = run_program(*qApp, translator);
        QCoreApplication::removeTranslator(&translator);
        return code;
    }
};

TEST_F(StartUp, InstallsTheEnglishTranslationBeforeTheWindowIsBuilt)
{
    dir_.write("settings/azM5MTYuaW5p", QByteArray("[Config]\nLanguage=1\n").toBase64());
    QString note;
    EXPECT_EQ(run([&note](MainWindow& window) {
                  // The note animation's first tick shows the note that the constructor set.
                  QMetaObject::invokeMethod(window.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly),
                                            "timeout");
                  note = window.findChild<QLabel*>("lb_LinkNote")->text();
                  window.close();
              }),
              0);
    EXPECT_EQ(note, "Please connect the device");
}

// The settings editor holds the plain copy while it is open: it goes first, then the window,
// and the program ends.
TEST_F(StartUp, AQuitSignalClosesTheSettingsEditorThenTheWindow)
{
    const QByteArray stored = QByteArray("[Config]\nLanguage=0\n").toBase64();
    dir_.write("settings/azM5MTYuaW5p", stored);
    bool editing = false;
    EXPECT_EQ(run([&editing](MainWindow& window) {
                  QTest::keyClicks(&window, access_code());
                  QTest::keyClick(&window, Qt::Key_Return);
                  editing = QApplication::activeModalWidget() != nullptr;
                  std::raise(SIGTERM);
              }),
              0);
    EXPECT_TRUE(editing);
    EXPECT_FALSE(dir_.exists("settings/tmp"));
    EXPECT_EQ(dir_.read("settings/azM5MTYuaW5p"), stored);
}

// Notes the class of every widget that gets a close event, in order.
class CloseRecord : public QObject {
public:
    CloseRecord() { qApp->installEventFilter(this); }
    ~CloseRecord() override { qApp->removeEventFilter(this); }
    QStringList closed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched->isWidgetType())
            closed.append(watched->metaObject()->className());
        return false;
    }
};

// The editor's box tells that the stored file refused the save. A quit signal closes the box,
// the editor, which takes the plain copy away, then the window, whose close ends the services
// once: a second signal, come once they have ended, closes the window again and changes nothing.
TEST_F(StartUp, AQuitSignalClosesTheSaveFailedBoxTheEditorThenTheWindowOnce)
{
    const struct {
        const char* name;
        bool second_signal;
        const char* closed;   // the widgets that got a close event, in order
    } cases[] = {
        {"one signal", false, "QMessageBox SettingsFileDialog MainWindow"},
        // It comes before the event loop has ended.
        {"a second signal", true, "QMessageBox SettingsFileDialog MainWindow MainWindow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.remove("settings");
        dir_.write("settings/azM5MTYuaW5p", QByteArray("[Config]\nLanguage=0\n").toBase64());
        LogCapture log;
        CloseRecord record;
        bool box_up = false;
        int ended_lines = -1;   // the services' "destroy_instance" lines once the window's close ran
        EXPECT_EQ(run([&](MainWindow& window) {
                      QTest::keyClicks(&window, access_code());
                      QTest::keyClick(&window, Qt::Key_Return);
                      QWidget* editor = QApplication::activeModalWidget();
                      ASSERT_NE(editor, nullptr);
                      dir_.remove("settings/azM5MTYuaW5p");
                      dir_.make_dir("settings/azM5MTYuaW5p");
                      QTest::mouseClick(editor->findChild<QPushButton*>("pb_SaveFile"), Qt::LeftButton);
                      box_up = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
                      std::raise(SIGTERM);
                      if (!c.second_signal)
                          return;
                      ASSERT_TRUE(pump_until([&] { return record.closed.contains("MainWindow"); }, 10000));
                      ended_lines = log.count_containing("destroy_instance");
                      std::raise(SIGTERM);
                  }),
                  0);
        EXPECT_TRUE(box_up);
        EXPECT_EQ(record.closed.join(' ').toStdString(), c.closed);
        EXPECT_FALSE(dir_.exists("settings/tmp"));
        EXPECT_EQ(log.count_containing("Not Start"), 0) << "the window's close made the services anew";
        if (c.second_signal) {
            EXPECT_EQ(log.count_containing("destroy_instance"), ended_lines);
        }
    }
}

} // namespace
