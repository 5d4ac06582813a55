/*
 * Checks a single shared settings store kept on disk as Base64 text. Opening the store decodes the
 * stored file into a plain copy beside it; destroying the store encodes that copy back and removes
 * it. The tests prepare either file in a program folder of their own, read keys through the store,
 * destroy it and compare what is left on disk. Missing, empty and damaged files are covered too,
 * as is destruction while other threads read.
 */
#include "settingmanage.h"

#include "log_capture.h"
#include "program_dir.h"

#include <QFile>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QString kStored = "settings/azM5MTYuaW5p";
const QString kPlain = "settings/tmp";

// Ends in a non-ASCII value, so reading it back also proves that the text is taken as UTF-8.
const QByteArray kAllKeys = "[Config]\nLanguage=1\nLogo=1\nMS_Func=1\nUpgPath=pkg/v2\n\n"
                            "[Version]\nV=V2.1 测试版\n";

// Fetches the instance on each call, so a read after destroy_instance opens a new store from the
// files as they are then.
QVariant get(const char* key)
{
    return SettingManage::get_instance()->settings_get(key);
}

class SettingManageTest : public ::testing::Test {
protected:
    // The body runs before dir_ is destroyed, so the write-back still finds its folder and no
    // store is carried into the next test.
    ~SettingManageTest() override { SettingManage::destroy_instance(); }

    void store(const QByteArray& plain) const { dir_.write(kStored, plain.toBase64()); }
    QByteArray stored_plain() const { return QByteArray::fromBase64(dir_.read(kStored)); }

    // The reads leave a store open that does not count as inited. Callers destroy it afterwards to
    // see what its end does to the files.
    void expect_every_key_missing() const
    {
        EXPECT_EQ(get(SettingKey::Language).toInt(), 0);
        EXPECT_EQ(get(SettingKey::Logo).toInt(), 0);
        EXPECT_EQ(get(SettingKey::MsFunc).toInt(), 0);
        EXPECT_EQ(get(SettingKey::UpgPath).toString(), "");
        EXPECT_EQ(get(SettingKey::Version).toString(), "");
        EXPECT_FALSE(SettingManage::isInited());
    }

    ProgramDir dir_{{"settings"}};
};

TEST_F(SettingManageTest, ReadsEveryKeyOfTheStoredFile)
{
    store(kAllKeys);
    const QByteArray before = dir_.read(kStored);
    EXPECT_EQ(get(SettingKey::Language).toInt(), 1);
    EXPECT_EQ(get(SettingKey::Logo).toInt(), 1);
    EXPECT_EQ(get(SettingKey::MsFunc).toInt(), 1);
    EXPECT_EQ(get(SettingKey::UpgPath).toString(), "pkg/v2");
    EXPECT_EQ(get(SettingKey::Version).toString(), QString::fromUtf8("V2.1 测试版"));
    EXPECT_FALSE(get("Config/Nothing").isValid());
    // A missing key gives an invalid QVariant, which converts to 0; only isValid tells it from a
    // stored 0.
    EXPECT_EQ(get("Config/Nothing").toInt(), 0);
    EXPECT_TRUE(SettingManage::isInited());
    // Open store: the plain copy is there and the stored file is untouched until the write-back.
    EXPECT_EQ(dir_.read(kPlain), kAllKeys);
    EXPECT_EQ(dir_.read(kStored), before);
}

TEST_F(SettingManageTest, ShippedSettingsHoldEveryKey)
{
    QFile shipped(K3916_SHIPPED_SETTINGS);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // Written as it is and not through store(), because the shipped file is already in the encoded
    // form.
    dir_.write(kStored, shipped.readAll());
    for (const char* key : {SettingKey::Language, SettingKey::Logo, SettingKey::MsFunc,
                            SettingKey::UpgPath, SettingKey::Version, SettingKey::AccessCode})
        EXPECT_TRUE(get(key).isValid()) << key;
    EXPECT_FALSE(get(SettingKey::Version).toString().isEmpty());
}

TEST_F(SettingManageTest, WithoutStoredSettingsEveryKeyReadsAsMissingAndNothingIsWritten)
{
    const struct {
        const char* name;
        bool settings_dir;
        const char* stored;  // null: no file
    } cases[] = {
        {"no settings folder", false, nullptr},
        {"no stored file", true, nullptr},
        {"empty stored file", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so each case starts from exactly the folder and file
        // it names.
        dir_.remove("settings");
        if (c.settings_dir)
            dir_.make_dir("settings");
        if (c.stored)
            dir_.write(kStored, c.stored);
        expect_every_key_missing();
        SettingManage::destroy_instance();
        // A missing file and an empty one both read as no bytes here, so existence is checked
        // separately: the store must neither create the file nor delete it.
        EXPECT_EQ(dir_.exists(kStored), c.stored != nullptr);
        EXPECT_EQ(dir_.read(kStored), QByteArray());
        EXPECT_FALSE(dir_.exists(kPlain));
        EXPECT_EQ(dir_.exists("settings"), c.settings_dir);
    }
}

TEST_F(SettingManageTest, DestructionWritesThePlainCopyBackAndRemovesIt)
{
    store("[Config]\r\nLogo=1\r\n");
    EXPECT_EQ(get(SettingKey::Logo).toInt(), 1);
    // Changes the file behind the open store, which had read Logo as 1. The write-back must take
    // its bytes from this file and not from values held in memory.
    dir_.write(kPlain, "[Config]\nLogo=2\nLanguage=1\n");  // as the settings editor saves it

    LogCapture log;
    SettingManage::destroy_instance();
    ASSERT_EQ(log.lines().size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(log.lines()[i].contains("User/Module/settingmanage.cpp"));
        EXPECT_TRUE(log.lines()[i].endsWith("delete"));
    }
    EXPECT_TRUE(log.lines()[0].contains("destroy_instance"));
    EXPECT_TRUE(log.lines()[1].contains("~SettingManage"));

    EXPECT_FALSE(dir_.exists(kPlain));
    // The stored file matches the edited text byte for byte, LF line ends included, although the
    // first version had CRLF.
    EXPECT_EQ(dir_.read(kStored), QByteArray("[Config]\nLogo=2\nLanguage=1\n").toBase64());
    EXPECT_EQ(get(SettingKey::Logo).toInt(), 2);  // a new store reads the written-back file
    EXPECT_EQ(get(SettingKey::Language).toInt(), 1);

    log.clear();
    // The first call ends the store that the two reads above opened and logs two lines; the second
    // finds none, so the count stays at 2.
    SettingManage::destroy_instance();
    SettingManage::destroy_instance();  // no store: nothing logged, nothing written
    EXPECT_EQ(log.count_containing("delete"), 2);
    EXPECT_EQ(stored_plain(), "[Config]\nLogo=2\nLanguage=1\n");
}

TEST_F(SettingManageTest, SetValueReachesTheStoredFile)
{
    store("[Config]\nLogo=1\n");
    SettingManage::get_instance()->settings_set(SettingKey::Version, "V9");
    // Read once from the store that set it and, after the destruction, once from a new store that
    // can only know it from the file.
    EXPECT_EQ(get(SettingKey::Version).toString(), "V9");
    SettingManage::destroy_instance();
    EXPECT_EQ(get(SettingKey::Version).toString(), "V9");
    EXPECT_EQ(get(SettingKey::Logo).toInt(), 1);
}

TEST_F(SettingManageTest, EmptiedPlainCopyLeavesTheStoredFileAndIsRemoved)
{
    store(kAllKeys);
    SettingManage::get_instance();
    // Empties the copy that opening the store has just made. Writing this back would wipe out all
    // stored settings.
    dir_.write(kPlain, "");
    SettingManage::destroy_instance();
    EXPECT_EQ(stored_plain(), kAllKeys);
    EXPECT_FALSE(dir_.exists(kPlain));
}

TEST_F(SettingManageTest, LeftoverPlainCopyWithoutStoredFileIsReadAsMissingThenStored)
{
    // Here the plain copy is there before any store is opened. Its Logo=1 must not show up in the
    // reads, yet destruction encodes it into a new stored file.
    dir_.write(kPlain, "[Config]\nLogo=1\n");
    expect_every_key_missing();
    SettingManage::destroy_instance();
    EXPECT_EQ(stored_plain(), "[Config]\nLogo=1\n");
    EXPECT_FALSE(dir_.exists(kPlain));
}

// Nothing is lost: a stored file that holds no settings text is never replaced, and a plain copy
// beside it (maybe the only good copy, left by an earlier run) is neither read nor touched.
TEST_F(SettingManageTest, DamagedStoredFileReadsAsEmptyAndStaysAsItWas)
{
    const QByteArray leftover = "[Config]\nLogo=1\n";
    // Each entry fails in its own way. Base64 text comes in groups of four characters, so dropping
    // two leaves an incomplete group. The byte c3 opens a two-byte UTF-8 sequence that 28 cannot
    // continue. The binary entry passes its length of 4 because its first byte is zero and would
    // end the string.
    const struct {
        const char* name;
        QByteArray stored;
    } cases[] = {
        {"plain text", kAllKeys},
        {"cut short", kAllKeys.toBase64().chopped(2)},
        {"not UTF-8", QByteArray("[Config]\nLogo=1\nV=\xc3\x28\n").toBase64()},
        {"binary", QByteArray("\x00\x01\x02\xff", 4).toBase64()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write(kStored, c.stored);
        dir_.write(kPlain, leftover);
        LogCapture log;
        expect_every_key_missing();
        EXPECT_GE(log.count_containing(dir_.path(kStored)), 1);
        SettingManage::destroy_instance();
        EXPECT_EQ(dir_.read(kStored), c.stored);
        EXPECT_EQ(dir_.read(kPlain), leftover);
        // The log capture is new in each round, so five key reads and the destruction together
        // give this line just once.
        EXPECT_EQ(log.count_containing("settings file damaged, left unchanged"), 1);
    }
}

TEST_F(SettingManageTest, ReadersInManyThreadsWhileTheStoreIsDestroyedAgainAndAgain)
{
    store(kAllKeys);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const QVariant logo = get(SettingKey::Logo);
                // An invalid value is accepted, since a read may meet a store on its way out; a
                // valid value other than 1 is not.
                if (logo.isValid() && logo.toInt() != 1)
                    ++bad;
                SettingManage::isInited();
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        SettingManage::get_instance();
        SettingManage::destroy_instance();
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad, 0);
    // A reader may have opened another store after the loop's last destruction. Its write-back has
    // to be done before the files are checked.
    SettingManage::destroy_instance();
    EXPECT_EQ(stored_plain(), kAllKeys);
    EXPECT_FALSE(dir_.exists(kPlain));
}

} // namespace
