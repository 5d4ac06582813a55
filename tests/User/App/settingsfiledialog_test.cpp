// The hidden settings editor over the stored settings beside the test program.
#include "settingsfiledialog.h"

#include "settingmanage.h"
#include "uimanage.h"
#include "upgvermanage.h"

#include "program_dir.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kStored = "settings/azM5MTYuaW5p";
const QString kPlain = "settings/tmp";
// Holds non-ASCII text on purpose, so the comparisons also cover UTF-8 passing through the editor
// and the base64 form.
const QByteArray kSettings = "[Config]\nLogo=1\nLanguage=0\n\n[Version]\nV=V1.2 测试\n";

// Gives each test its own program folder and at most one tracked editor. A test stores settings,
// opens the editor, acts through its widgets, and calls gone() before looking at what the close
// left on disk.
class Editor : public ::testing::Test {
public:
    ~Editor() override
    {
        // This body runs before the members are destroyed, so the editor and both singletons go
        // while dir_ still exists. The pointer is null if the editor has already closed, and
        // deleting null does nothing; after a failed assertion it may still be open.
        delete editor_.data();
        UpgVerManage::destroy_instance();
        SettingManage::destroy_instance();
    }

    void store(const QByteArray& plain) const { dir_.write(kStored, plain.toBase64()); }
    QByteArray stored_plain() const { return QByteArray::fromBase64(dir_.read(kStored)); }

    // As the main window opens it.
    SettingsFileDialog& open()
    {
        auto* editor = new SettingsFileDialog(nullptr);
        editor->setWindowTitle("ini文件编辑");
        editor->setModal(true);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        // show() returns at once, where exec() would block until the dialog closed and leave the
        // test unable to drive it.
        editor->show();
        editor_ = editor;
        return *editor;
    }

    QPlainTextEdit& text() { return *editor_->findChild<QPlainTextEdit*>("txed_File"); }
    void click(const char* button) { QTest::mouseClick(editor_->findChild<QPushButton*>(button), Qt::LeftButton); }

    // The editor went away as a closed one with delete-on-close does.
    bool gone()
    {
        // Delete-on-close only posts the deletion. No event loop runs in these tests, so the
        // posted event is delivered by hand; the QPointer then turns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return editor_.isNull();
    }

    void type_over(const QByteArray& plain) { text().setPlainText(QString::fromUtf8(plain)); }

    ProgramDir dir_{{"settings"}};
    QPointer<SettingsFileDialog> editor_;
};

TEST_F(Editor, ShowsTheDecodedSettingsAndClosesTheStore)
{
    store(kSettings);
    // Opens the settings store first, so that the isInited() check after open() shows the editor
    // closing it and not merely a store that never existed.
    EXPECT_EQ(SettingManage::get_instance()->settings_get(SettingKey::Logo).toInt(), 1);
    SettingsFileDialog& editor = open();
    EXPECT_FALSE(SettingManage::isInited());
    EXPECT_EQ(text().toPlainText(), QString::fromUtf8(kSettings));
    EXPECT_EQ(dir_.read(kPlain), kSettings);
    EXPECT_EQ(editor.size(), QSize(818, 722));
    EXPECT_EQ(editor.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    for (const Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                      Qt::WindowCloseButtonHint})
        EXPECT_TRUE(editor.windowFlags() & hint);
    EXPECT_EQ(editor.findChild<QPushButton*>("pb_SaveFile")->text(), "保存");
    EXPECT_EQ(editor.findChild<QPushButton*>("pb_Cancle")->text(), "取消");
}

TEST_F(Editor, EveryCloseWithoutSaveKeepsTheSettingsAndLeavesNoPlainCopy)
{
    const struct {
        const char* name;
        std::function<void(Editor&)> close;
    } closes[] = {
        {"取消", [](Editor& t) { t.click("pb_Cancle"); }},
        {"window close", [](Editor& t) { t.editor_->close(); }},
        {"Escape", [](Editor& t) { QTest::keyClick(&t.text(), Qt::Key_Escape); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.name);
        store(kSettings);
        open();
        type_over("[Config]\nLogo=2\n");
        c.close(*this);
        ASSERT_TRUE(gone());
        EXPECT_EQ(stored_plain(), kSettings);
        // Checked before the store is opened again below, because an open store can keep a plain
        // copy of its own.
        EXPECT_FALSE(dir_.exists(kPlain));
        EXPECT_EQ(SettingManage::get_instance()->settings_get(SettingKey::Logo).toInt(), 1);
        // The store must go before the next pass, or it would still be open when that pass writes
        // its settings and opens the editor.
        SettingManage::destroy_instance();
    }
}

TEST_F(Editor, ASavedEditReachesTheNextReadAndTheNextCard)
{
    store(kSettings);
    open();
    // All three values differ from kSettings (Logo 1 to 2, Language 0 to 1, and a new V), so a
    // value left over from the old file cannot pass the checks below.
    const QByteArray edited = "[Config]\nLogo=2\nLanguage=1\n\n[Version]\nV=V9 编辑\n";
    type_over(edited);
    click("pb_SaveFile");
    ASSERT_TRUE(gone());
    EXPECT_EQ(stored_plain(), edited);
    EXPECT_FALSE(dir_.exists(kPlain));
    EXPECT_EQ(SettingManage::get_instance()->settings_get(SettingKey::Logo).toInt(), 2);
    // The next card is configured with it.
    const _st_DevCardDialog_Cfg cfg = dev_card_cfg(_st_dev_probe_info{});
    EXPECT_EQ(cfg.logo, 2);
    EXPECT_EQ(cfg.language, 1);
    EXPECT_EQ(cfg.app_ver, "V9 编辑");
}

TEST_F(Editor, WithoutASettingsFileSavingCreatesIt)
{
    // The folder exists but holds no settings file, so the editor starts empty and the save has
    // somewhere to write.
    dir_.make_dir("settings");
    open();
    EXPECT_TRUE(text().toPlainText().isEmpty());
    type_over("[Config]\nLogo=1\n");
    click("pb_SaveFile");
    ASSERT_TRUE(gone());
    EXPECT_EQ(stored_plain(), "[Config]\nLogo=1\n");
    EXPECT_FALSE(dir_.exists(kPlain));
}

TEST_F(Editor, AnEmptySaveLeavesTheSettingsFileUnchanged)
{
    store(kSettings);
    // The raw file is kept rather than its decoded text, so even a rewrite with the same settings
    // in another encoding would be noticed.
    const QByteArray before = dir_.read(kStored);
    open();
    type_over("");
    click("pb_SaveFile");
    ASSERT_TRUE(gone());
    EXPECT_EQ(dir_.read(kStored), before);
    EXPECT_FALSE(dir_.exists(kPlain));
}

TEST_F(Editor, AStoreOpenedMeanwhileKeepsThePlainCopyUntilItGoes)
{
    store(kSettings);
    open();
    // A new card reads its settings while the editor is open.
    EXPECT_EQ(SettingManage::get_instance()->settings_get(SettingKey::Logo).toInt(), 1);
    type_over("[Config]\nLogo=2\n");
    click("pb_SaveFile");
    ASSERT_TRUE(gone());
    EXPECT_EQ(stored_plain(), "[Config]\nLogo=2\n");
    // The store opened above is still alive, so the save updates the plain copy but leaves it in
    // place. It disappears when the store is destroyed.
    EXPECT_EQ(dir_.read(kPlain), "[Config]\nLogo=2\n");
    SettingManage::destroy_instance();
    EXPECT_FALSE(dir_.exists(kPlain));
    // Checked again because the store read Logo=1 before the save: its end must not write that
    // older value over the edit.
    EXPECT_EQ(stored_plain(), "[Config]\nLogo=2\n");
}

TEST_F(Editor, AFailedSaveWarnsAndACancelAfterItKeepsTheStoredSettings)
{
    const struct {
        const char* name;
        QString blocked;        // made a folder, so it cannot be written
        bool store_meanwhile;   // a setting is read while the editor is open
    } cases[] = {
        {"plain copy", kPlain, false},
        {"settings file", kStored, false},
        {"settings file, a store open", kStored, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier pass may have left files or folders here, so each case starts from an empty
        // settings tree.
        dir_.remove("settings");
        store(kSettings);
        const QByteArray before = dir_.read(kStored);
        // The plain copy's path is blocked before the editor opens. The settings file is blocked
        // only after that, since the editor has to read it first.
        if (c.blocked == kPlain)
            dir_.make_dir(kPlain);
        open();
        if (c.store_meanwhile) {
            EXPECT_EQ(SettingManage::get_instance()->settings_get(SettingKey::Logo).toInt(), 1);
        }
        if (c.blocked == kStored) {
            dir_.remove(kStored);
            dir_.make_dir(kStored);
        }
        type_over("[Config]\nLogo=2\n");
        click("pb_SaveFile");

        // gone() also delivers pending deletions, so false means that the editor really stayed and
        // is not just waiting to be deleted.
        EXPECT_FALSE(gone());
        EXPECT_TRUE(editor_->isVisible());
        EXPECT_EQ(text().toPlainText(), "[Config]\nLogo=2\n");
        auto* box = editor_->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->text().startsWith("保存失败：")) << box->text().toStdString();
        // The path in the message tells which of the two writes failed, so the cases cannot pass
        // on each other's error.
        EXPECT_TRUE(box->text().contains(dir_.path(c.blocked))) << box->text().toStdString();

        // The disk takes writes again (the stored file as the failed save left it), and the
        // user gives the edit up.
        box->accept();
        // Removes the blocking folder. For the settings file that leaves nothing in its place, so
        // the earlier bytes are written back before the cancel.
        dir_.remove(c.blocked);
        if (c.blocked == kStored)
            dir_.write(kStored, before);
        click("pb_Cancle");
        ASSERT_TRUE(gone());
        // In the last case a store is still open and could hold the plain copy, so it is destroyed
        // before the check that the copy is gone.
        SettingManage::destroy_instance();
        EXPECT_EQ(stored_plain(), kSettings);
        EXPECT_FALSE(dir_.exists(kPlain));
    }
}

TEST_F(Editor, ADamagedSettingsFileIsReplacedOnlyBySave)
{
    // The blanks and exclamation marks lie outside the base64 alphabet, which makes this text
    // invalid as a stored settings file.
    const QByteArray damaged = "this is not base64 !!";
    dir_.write(kStored, damaged);
    // A plain copy left by an earlier run: not the damaged file's text.
    dir_.write(kPlain, "[Config]\nLogo=1\n");
    open();
    // With the stored file unreadable, the editor shows the plain copy it finds. Cancelling then
    // leaves both files byte for byte, unlike a cancel over a good settings file, which removes
    // the plain copy.
    EXPECT_EQ(text().toPlainText(), "[Config]\nLogo=1\n");
    click("pb_Cancle");
    ASSERT_TRUE(gone());
    EXPECT_EQ(dir_.read(kStored), damaged);
    EXPECT_EQ(dir_.read(kPlain), "[Config]\nLogo=1\n");

    // The second round starts from the same two files and saves: the damaged file is replaced and
    // the old plain copy goes.
    open();
    type_over("[Config]\nLogo=2\n");
    click("pb_SaveFile");
    ASSERT_TRUE(gone());
    EXPECT_EQ(stored_plain(), "[Config]\nLogo=2\n");
    EXPECT_FALSE(dir_.exists(kPlain));
}

} // namespace
