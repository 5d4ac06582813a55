// The main window as the program shows it: offscreen, real widgets, the real prober and card
// manager behind it.
#include "window_fixture.h"

#include "settingmanage.h"
#include "settingsfiledialog.h"
#include "startup.h"
#include "uartprobe.h"

#include "live_shadow.h"
#include "log_capture.h"

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QWindow>

namespace {

const QByteArray kSettings = "[Config]\nLogo=0\nLanguage=0\n";

// Counts visible editors alone: a closed one can still be a top-level widget until its deferred
// deletion runs.
QList<SettingsFileDialog*> open_editors()
{
    QList<SettingsFileDialog*> editors;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* editor = qobject_cast<SettingsFileDialog*>(w); editor && editor->isVisible())
            editors.append(editor);
    }
    return editors;
}

void close_editors()
{
    for (SettingsFileDialog* editor : open_editors())
        QTest::mouseClick(editor->findChild<QPushButton*>("pb_Cancle"), Qt::LeftButton);
    // The editors delete themselves on close through a deferred delete event; sent here, it takes
    // effect before the test goes on rather than when an event loop gets to it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, IsAFramelessTranslucentFixedWindowWithAShadowAroundItsFrame)
{
    settings(kSettings);
    MainWindow& window = open();
    // With the type bits masked out, equality also rules out any hint besides the frameless one.
    EXPECT_EQ(window.windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.size(), QSize(610, 330));
    EXPECT_EQ(window.minimumSize(), QSize(610, 330));
    EXPECT_EQ(window.maximumSize(), QSize(610, 330));
    // The macOS build, which Linux follows, scans from start to close.
    EXPECT_FALSE(probe_timer().isActive());

    // The frame (5 pixels in from each side) is opaque; around it the shadow, #444444, fades
    // outwards; the window's corners stay clear.
    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.pixelColor(300, 20).alpha(), 255);
    // One pixel outside the frame at the middle of each side: with 5 pixels of margin the frame
    // spans x 5 to 604 and y 5 to 324.
    for (const QPoint edge : {QPoint(4, 165), QPoint(605, 165), QPoint(305, 4), QPoint(305, 325)}) {
        SCOPED_TRACE(edge.x() * 1000 + edge.y());
        const QColor near = shown.pixelColor(edge);
        // Three pixels further out on the same side, so (4, 165) is compared with (1, 165) and
        // (305, 325) with (305, 328).
        const QPoint out = edge.x() == 4 ? edge - QPoint(3, 0) : edge.x() == 605 ? edge + QPoint(3, 0)
                         : edge.y() == 4 ? edge - QPoint(0, 3) : edge + QPoint(0, 3);
        const QColor far = shown.pixelColor(out);
        EXPECT_GT(near.alpha(), far.alpha());
        EXPECT_GT(far.alpha(), 0);
        EXPECT_NEAR(near.red(), 0x44, 3);
        EXPECT_NEAR(near.green(), 0x44, 3);
        EXPECT_NEAR(near.blue(), 0x44, 3);
    }
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);

    // Pixel for pixel the shadow that a drop shadow effect on the window casts.
    const QImage drawn = picture(window);
    const QImage expected = through_live_effect(window);
    EXPECT_TRUE(drawn == expected) << differences(drawn, expected);
}

TEST_F(MainWindowTest, ConfigLogoPicksTheLogo)
{
    const struct {
        const char* settings;   // null: no settings file
        bool brand;
    } cases[] = {
        {"[Config]\nLogo=0\n", true},
        {"[Config]\nLogo=1\n", false},
        {"[Config]\nLogo=2\n", false},
        {"[Config]\nLanguage=0\n", true},
        {nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings file");
        // Takes away the file the row before wrote; otherwise the row without settings would read
        // it.
        dir_.remove("settings");
        if (c.settings)
            settings(c.settings);
        open();
        EXPECT_EQ(label("lb_Menu_PX").isVisible(), c.brand);
        EXPECT_EQ(label("lb_Manu_QD").isVisible(), !c.brand);
        close();
    }
}

TEST_F(MainWindowTest, WithoutTheFontTheNoteHasTheDefaultFamilyAt12Pixels)
{
    LogCapture log;
    open();
    EXPECT_EQ(label("lb_LinkNote").font().pixelSize(), 12);
    EXPECT_EQ(label("lb_LinkNote").font().family(), QFont().family());
    EXPECT_TRUE(log.has("msyh_r = "));
}

TEST_F(MainWindowTest, TheNoteCyclesZeroToThreeDotsEvery500Ms)
{
    open();
    // Before the first tick the note is bare dots, without the sentence.
    EXPECT_EQ(note(), "...");
    QTimer& timer = note_timer();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 500);
    EXPECT_FALSE(timer.isSingleShot());

    QSignalSpy ticks(&timer, &QTimer::timeout);
    // 5000 ms is only the limit for the wait; the first tick is due after 500 and shows the
    // sentence with no dots.
    ASSERT_TRUE(ticks.wait(5000));
    EXPECT_EQ(note(), "请连接设备");
    // The first tick has shown zero dots, so the list starts at one; its last two entries prove
    // the wrap from three back to zero and on to one.
    for (const char* dots : {".", "..", "...", "", "."})
        EXPECT_EQ(next_note(), QString("请连接设备") + dots);
}

TEST_F(MainWindowTest, AClickRestartsTheProberADragOnlyMovesTheWindow)
{
    LogCapture log;
    MainWindow& window = open();
    // Start logs "Already started!" when the prober already runs. Stopping it first makes that
    // line tell whether the mouse input started it: 0 after a drag, 1 after a click.
    UartProbe::get_instance()->Stop();
    const QPoint start = window.pos();

    // Press, one move, release: a drag.
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseMove, {130, 110});
    mouse(QEvent::MouseButtonRelease, {130, 110});
    EXPECT_EQ(window.pos(), start + QPoint(30, 10));
    log.clear();
    UartProbe::get_instance()->Start();
    EXPECT_EQ(log.count_containing("Already started!"), 0) << "the drag started the prober";
    // Undoes the Start made for the check above, so that the click below again meets a stopped
    // prober.
    UartProbe::get_instance()->Stop();

    // A move without a press moves nothing.
    mouse(QEvent::MouseMove, {200, 200});
    EXPECT_EQ(window.pos(), start + QPoint(30, 10));

    // Press and release: a click.
    click();
    EXPECT_EQ(window.pos(), start + QPoint(30, 10));
    log.clear();
    UartProbe::get_instance()->Start();
    EXPECT_EQ(log.count_containing("Already started!"), 1) << "the click did not start the prober";
    EXPECT_EQ(next_note_text(), "请连接设备");

    // Clicks while it runs are harmless.
    click();
    click();
    // Counted since the last clear: one line from the direct Start and one from each of the two
    // clicks.
    EXPECT_EQ(log.count_containing("Already started!"), 3);
}

class AccessCode : public MainWindowTest {
protected:
    // Delivers the keys to the window widget itself, whatever has the focus.
    void type(const QString& text, Qt::Key end) const
    {
        QTest::keyClicks(window_.get(), text);
        QTest::keyClick(window_.get(), end);
    }
};

TEST_F(AccessCode, TheCodeAnywhereInTheTypedTextThenReturnOrEnterOpensTheEditor)
{
    const QByteArray other_code = "[Config]\nAccessCode=K7x\n";
    // The rows pin where the expected code comes from: MW470 counts while AccessCode is missing or
    // empty or there is no file, and stops counting once another code is configured. The match is
    // case sensitive and needs the whole code.
    const struct {
        const char* name;
        const char* settings;   // null: no settings file
        const char* typed;
        Qt::Key end;
        bool opens;
    } cases[] = {
        {"the code, Return", "[Config]\nLogo=0\n", "MW470", Qt::Key_Return, true},
        {"text around it, Enter", "[Config]\nLogo=0\n", "ab MW470 cd", Qt::Key_Enter, true},
        {"lower case", "[Config]\nLogo=0\n", "mw470", Qt::Key_Return, false},
        {"part of it", "[Config]\nLogo=0\n", "MW47", Qt::Key_Return, false},
        {"an empty buffer", "[Config]\nLogo=0\n", "", Qt::Key_Return, false},
        {"another configured code", other_code, "K7x", Qt::Key_Return, true},
        {"the build's code under another", other_code, "MW470", Qt::Key_Return, false},
        {"an empty configured code", "[Config]\nAccessCode=\n", "MW470", Qt::Key_Return, true},
        {"no settings file", nullptr, "MW470", Qt::Key_Return, true},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read at every Return: the next read opens a store on the file as it is now.
        SettingManage::destroy_instance();
        dir_.remove("settings");
        if (c.settings)
            settings(c.settings);
        type(c.typed, c.end);
        const QList<SettingsFileDialog*> editors = open_editors();
        // Stops the test on a wrong count, because the checks below index the first editor.
        ASSERT_EQ(editors.size(), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_EQ(editors[0]->windowTitle(), "ini文件编辑");
            EXPECT_TRUE(editors[0]->isModal());
            EXPECT_TRUE(editors[0]->testAttribute(Qt::WA_DeleteOnClose));
        }
        close_editors();
    }
}

TEST_F(AccessCode, ReturnEmptiesTheTypedText)
{
    settings(kSettings);
    open();
    // The two parts would make MW470 together, so an editor after the second Return would mean
    // that the first left its text in the buffer.
    type("MW4", Qt::Key_Return);
    type("70", Qt::Key_Return);
    EXPECT_TRUE(open_editors().isEmpty());
    type("xMW470", Qt::Key_Enter);
    EXPECT_EQ(open_editors().size(), 1);
    close_editors();
}

TEST_F(AccessCode, TheOpenEditorKeepsEveryKeyFromTheWindow)
{
    settings(kSettings);
    MainWindow& window = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWindow* handle = window.windowHandle();
    // Keys sent to the QWindow take the window system's route, on which a modal dialog blocks the
    // windows behind it; type() would go around that by handing them to the widget.
    const auto type_to_window = [handle] {
        for (const char c : QByteArray("MW470"))
            QTest::keyClick(handle, c);
        QTest::keyClick(handle, Qt::Key_Return);
    };

    type_to_window();
    ASSERT_EQ(open_editors().size(), 1);
    type_to_window();
    // Still one: had the keys reached the window, the code would have opened a second editor.
    EXPECT_EQ(open_editors().size(), 1);
    close_editors();
    ASSERT_TRUE(open_editors().isEmpty());
    type_to_window();
    EXPECT_EQ(open_editors().size(), 1);
    close_editors();
}

TEST_F(MainWindowTest, LanguageOneShowsTheEnglishNotes)
{
    settings("[Config]\nLanguage=1\n");
    // As the program's start-up picks it.
    QTranslator english;
    // Loaded and installed before open(), so that the window has the translation from its first
    // note.
    ASSERT_TRUE(english.load(language_file()));
    QCoreApplication::installTranslator(&english);
    open();
    EXPECT_EQ(next_note_text(), "Please connect the device");
    close();
    EXPECT_EQ(next_note_text(), "Exiting");
    // Other tests in this process compare with the Chinese notes.
    QCoreApplication::removeTranslator(&english);
}

} // namespace
