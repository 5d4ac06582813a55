/*
 * Checks UpgVerManage against a real directory tree: a test writes a settings file and a package
 * below internal_upg, asks the shared object for versions or image paths, and compares answers and
 * captured log lines. Versions come from the catalogue, which is read when the object is created,
 * so use_package and put must come before the first catalogue() call. The image finders look up
 * the setting and the directory at the time of the call.
 */
#include "upgvermanage.h"

#include "log_capture.h"
#include "program_dir.h"
#include "settingmanage.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The list names the groups in the order they are tried, separated by %. HW-B lacks the ZYV keys
// and has a 19-byte version, and HARDWARE-VERSION-20 is a 19-byte group name, both longer than the
// 15 bytes that are kept.
const QByteArray kCatalogue =
    "[upgrade]\nlist=V1%V1.0%HW-B%HARDWARE-VERSION-20\n"
    "[V1]\nPU_MCU_APP=P-M-1\nPU_ZYV_APP=P-Z-1\nBS_MCU_APP=B-M-1\nBS_ZYV_APP=B-Z-1\n"
    "[V1.0]\nPU_MCU_APP=P-M-10\nPU_ZYV_APP=P-Z-10\nBS_MCU_APP=B-M-10\nBS_ZYV_APP=B-Z-10\n"
    "[HW-B]\nPU_MCU_APP=P-M-B\nBS_MCU_APP=V1.2.3.4-ABCDEFGHIJ\n"
    "[HARDWARE-VERSION-20]\nPU_MCU_APP=P-M-20\n";

class UpgVerManageTest : public ::testing::Test {
protected:
    // Both singletons outlive a test unless destroyed here. The destructor body runs before dir_
    // is destroyed, so neither is left holding data from a tree that has gone.
    ~UpgVerManageTest() override
    {
        UpgVerManage::destroy_instance();
        SettingManage::destroy_instance();
    }

    // The package directory is "internal_upg/" + upg_path.
    void use_package(const QString& upg_path)
    {
        // A SettingManage made earlier may still hold the previous UpgPath; dropping it makes the
        // next use read the file written below. UpgVerManage is left alone, so a test that needs a
        // new catalogue destroys that one itself.
        SettingManage::destroy_instance();
        dir_.write("settings/azM5MTYuaW5p", ("[Config]\nUpgPath=" + upg_path + "\n").toUtf8().toBase64());
        // An empty upg_path leaves a slash at the end and put() adds another, giving
        // internal_upg//K3916_upg.ini; comparisons of path text must keep the double slash.
        package_ = "internal_upg/" + upg_path;
    }
    void put(const QString& relative, const QByteArray& bytes = "x") { dir_.write(package_ + "/" + relative, bytes); }
    QString in_package(const QString& relative) const { return dir_.path(package_ + "/" + relative); }

    UpgVerManage* catalogue() { return UpgVerManage::get_instance(); }

    ProgramDir dir_{{"settings", "internal_upg", "escape"}};
    QString package_;
};

TEST_F(UpgVerManageTest, CatalogueLiesBelowInternalUpgAndTheSettingsPackageDirectory)
{
    for (const char* upg_path : {"", "pkg"}) {
        SCOPED_TRACE(upg_path);
        dir_.remove("internal_upg");
        use_package(upg_path);
        put("K3916_upg.ini", kCatalogue);
        UpgVerManage* c = catalogue();
        LogCapture log;
        const QString path = c->get_internal_upg_config_path();
        EXPECT_EQ(path, dir_.path("internal_upg/") + upg_path + "/K3916_upg.ini");
        EXPECT_EQ(log.count_containing("file exist, path =  \"" + path + "\""), 1);
        EXPECT_EQ(c->get_mcu_ver("V1", 0), "B-M-1");
        UpgVerManage::destroy_instance();
    }
}

TEST_F(UpgVerManageTest, WithoutCatalogueOrGroupsEveryVersionIsEmpty)
{
    const struct {
        const char* name;
        const char* catalogue;  // null: no file
    } cases[] = {
        {"no catalogue", nullptr},
        {"no list", "[V1]\nBS_MCU_APP=B-M-1\n"},
        {"empty list", "[upgrade]\nlist=\n[V1]\nBS_MCU_APP=B-M-1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.remove("internal_upg");
        use_package("");
        if (c.catalogue)
            put("K3916_upg.ini", c.catalogue);
        LogCapture log;
        for (int role : {0, 1, 2}) {
            EXPECT_EQ(catalogue()->get_mcu_ver("V1", role), "");
            EXPECT_EQ(catalogue()->get_zyv_ver("V1", role), "");
        }
        // Six requests share one object, so a single line shows that the missing file is looked
        // for at creation and not again per request.
        EXPECT_EQ(log.count_containing("file not exist, path = "), c.catalogue ? 0 : 1);
        UpgVerManage::destroy_instance();
    }
}

TEST_F(UpgVerManageTest, FirstGroupContainedInTheHardwareVersionGivesTheRolesVersions)
{
    use_package("");
    put("K3916_upg.ini", kCatalogue);
    // The groups are logged while the object is created, so the capture must be in place first.
    LogCapture log;
    catalogue();
    EXPECT_TRUE(log.has("dev_hd_ver:V1.0"));
    EXPECT_TRUE(log.has("bs_soft_app_ver:V1.2.3.4-ABCDEF"));

    const struct {
        const char* hd_ver;
        int role;
        const char* mcu;
        const char* zyv;
    } cases[] = {
        {"V1.0.3", 1, "P-M-1", "P-Z-1"},  // V1 is listed first and decides, though V1.0 fits better
        {"V1.0.3", 0, "B-M-1", "B-Z-1"},
        {"V1.0.3", 2, "V0.0.0.0", "V0.0.0.0"},
        {"V1.0.3", 7, "V0.0.0.0", "V0.0.0.0"},
        {"xHW-B2", 1, "P-M-B", ""},  // key missing: empty
        {"xHW-B2", 0, "V1.2.3.4-ABCDEF", ""},  // cut to 15 bytes
        {"HARDWARE-VERSI", 1, "", ""},  // group name matched by its first 15 bytes
        {"HARDWARE-VERSIO", 1, "P-M-20", ""},
        {"v1.0.3", 0, "", ""},  // case-sensitive
        {"V2", 0, "", ""},
        {"V2", 2, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hd_ver) + " role " + std::to_string(c.role));
        EXPECT_EQ(catalogue()->get_mcu_ver(c.hd_ver, c.role), c.mcu);
        EXPECT_EQ(catalogue()->get_zyv_ver(c.hd_ver, c.role), c.zyv);
    }
}

TEST_F(UpgVerManageTest, EmptyGroupNameFitsEveryHardwareVersion)
{
    use_package("");
    // The trailing % adds a second, nameless group whose keys come from [General]. An empty name
    // is contained in any text, so K2 falls through to it, while V1.0.3 meets V1.0 first and gets
    // B-M-10.
    put("K3916_upg.ini", "[upgrade]\nlist=V1.0%\n[V1.0]\nBS_MCU_APP=B-M-10\n"
                         "[General]\nBS_MCU_APP=B-M-any\nPU_ZYV_APP=P-Z-any\n");
    QList<_dev_upg_info> list;
    EXPECT_TRUE(catalogue()->get_internal_upg_version_list(list));
    ASSERT_EQ(list.size(), 2);
    EXPECT_STREQ(list[1].dev_hd_ver, "");
    EXPECT_EQ(catalogue()->get_mcu_ver("V1.0.3", 0), "B-M-10");
    EXPECT_EQ(catalogue()->get_mcu_ver("K2", 0), "B-M-any");
    EXPECT_EQ(catalogue()->get_zyv_ver("K2", 1), "P-Z-any");
    EXPECT_EQ(catalogue()->get_mcu_ver("K2", 1), "");
}

TEST_F(UpgVerManageTest, FindersTakeTheFirstMatchingEntryInNameOrderIgnoringCase)
{
    use_package("");
    // Creation order is ruled out by b.bin, made before A.bin, and plain byte order by B.bin,
    // which would sort before a.bin. The suffix is compared with case, so b.BIN is passed over
    // although its name comes before C.bin.
    const struct {
        const char* name;
        QStringList entries;  // a trailing "/" makes a directory
        const char* found;    // empty: none
    } cases[] = {
        {"lower case first", {"b.bin", "A.bin"}, "A.bin"},
        {"upper case first", {"B.bin", "a.bin"}, "a.bin"},
        {"pattern is case-sensitive", {"b.BIN", "C.bin"}, "C.bin"},
        {"only upper-case suffix", {"app.BIN"}, ""},
        {"no image", {"readme.txt"}, ""},
        {"directory taken like a file", {"a.bin/", "b.bin"}, "a.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.remove("internal_upg");
        for (const QString& entry : c.entries) {
            if (entry.endsWith('/'))
                dir_.make_dir(package_ + "/MASTER_HEADSET/V1.0.3/MCU/" + entry);
            else
                put("MASTER_HEADSET/V1.0.3/MCU/" + entry);
        }
        LogCapture log;
        const QString mcu_dir = in_package("MASTER_HEADSET/V1.0.3/MCU/");
        const QString expected = *c.found ? mcu_dir + c.found : QString();
        EXPECT_EQ(catalogue()->get_internal_upg_mcu_file("V1.0.3", 0), expected);
        EXPECT_EQ(log.count_containing(*c.found ? "file exist, path =  \"" + expected + "\""
                                                : "file not exist, path =  \"" + mcu_dir + "\""), 1);
        EXPECT_EQ(log.count_containing(": get_internal_upg_mcu_file "), 1);
    }
}

TEST_F(UpgVerManageTest, EachFinderLooksInItsRolesHardwareVersionDirectory)
{
    use_package("pkg");
    // Role 0 reads MASTER_HEADSET and role 1 SLAVE_HEADSET. The files carry their directory's
    // name, so a path from the wrong role shows up in the comparison.
    for (const char* role_dir : {"MASTER_HEADSET", "SLAVE_HEADSET"}) {
        const QString base = QString(role_dir) + "/V1.0.3/";
        put(base + "MCU/" + role_dir + ".bin");
        for (const char* name : {"pre_loader.bin", "flash_loader.bin", "fw.spihex"})
            put(base + "ZYV/" + role_dir + "_" + name);
    }
    put("MASTER_HEADSET/V1.0/MCU/group.bin");

    const QString master = in_package("MASTER_HEADSET/V1.0.3/");
    const QString slave = in_package("SLAVE_HEADSET/V1.0.3/");
    UpgVerManage* c = catalogue();
    EXPECT_EQ(c->get_internal_upg_mcu_file("V1.0.3", 0), master + "MCU/MASTER_HEADSET.bin");
    EXPECT_EQ(c->get_internal_upg_mcu_file("V1.0.3", 1), slave + "MCU/SLAVE_HEADSET.bin");
    EXPECT_EQ(c->get_internal_upg_zyv_file("V1.0.3", 0), master + "ZYV/MASTER_HEADSET_fw.spihex");
    EXPECT_EQ(c->get_internal_upg_zyv_preloader_file("V1.0.3", 1), slave + "ZYV/SLAVE_HEADSET_pre_loader.bin");
    EXPECT_EQ(c->get_internal_upg_zyv_flashloader_file("V1.0.3", 0),
              master + "ZYV/MASTER_HEADSET_flash_loader.bin");

    LogCapture log;
    EXPECT_EQ(c->get_internal_upg_mcu_file("V1.0.3", 2), "");
    EXPECT_EQ(c->get_internal_upg_zyv_flashloader_file("V1.0.3", 7), "");
    EXPECT_EQ(log.count_containing("Unknown Dev Type"), 2);
    EXPECT_EQ(log.count_containing(": get_internal_upg_zyv_flashloader_file "), 1);

    // The directory is named by the reported hardware version exactly, not by the group.
    log.clear();
    EXPECT_EQ(c->get_internal_upg_mcu_file("V1.0.4", 0), "");
    EXPECT_EQ(log.count_containing("file not exist, path =  \"" + in_package("MASTER_HEADSET/V1.0.4/MCU/") + "\""), 1);
    EXPECT_EQ(c->get_internal_upg_mcu_file("V1.0", 0), in_package("MASTER_HEADSET/V1.0/MCU/group.bin"));
    EXPECT_EQ(c->get_internal_upg_zyv_file("V1.0", 0), "");
}

TEST_F(UpgVerManageTest, FindersFollowTheSettingAtEveryCall)
{
    use_package("");
    put("MASTER_HEADSET/V1/MCU/top.bin");
    use_package("pkg");
    put("MASTER_HEADSET/V1/MCU/pkg.bin");

    // One UpgVerManage object serves both requests; only SettingManage is renewed in between. A
    // finder that kept the UpgPath from creation would return top.bin twice.
    use_package("");
    EXPECT_EQ(catalogue()->get_internal_upg_mcu_file("V1", 0),
              dir_.path("internal_upg//MASTER_HEADSET/V1/MCU/top.bin"));
    use_package("pkg");
    EXPECT_EQ(catalogue()->get_internal_upg_mcu_file("V1", 0),
              dir_.path("internal_upg/pkg/MASTER_HEADSET/V1/MCU/pkg.bin"));
}

// The hardware version comes from the headset: it names one directory and leads nowhere else.
TEST_F(UpgVerManageTest, HardwareVersionThatIsNoDirectoryNameFindsNothing)
{
    use_package("");
    put("MASTER_HEADSET/V1/MCU/fw.bin");
    put("MASTER_HEADSET/MCU/fw.bin");  // where "" or "." would lead
    dir_.write("escape/MCU/fw.bin", "x");
    // Proves that the path leads to a real file, so an empty answer means refusal and not absence.
    // MASTER_HEADSET/.. is internal_upg, one more .. is the program directory, and escape lies
    // below that.
    ASSERT_TRUE(QFile::exists(in_package("MASTER_HEADSET/../../escape/MCU/fw.bin")));
    // V1/../V1 would end in a directory that does hold an image; it is refused for its form, not
    // for its target.
    for (const char* hd_ver : {"../../escape", "..", ".", "", "V1/../V1", "..\\..\\escape"}) {
        SCOPED_TRACE(hd_ver);
        LogCapture log;
        EXPECT_EQ(catalogue()->get_internal_upg_mcu_file(hd_ver, 0), "");
        EXPECT_EQ(log.count_containing("hardware version is no directory name"), 1);
    }
}

TEST_F(UpgVerManageTest, DestroyLogsDeleteOnlyWhenThereIsAnObject)
{
    use_package("");
    catalogue();
    // Started after catalogue(), so lines from creation do not count; the second destroy finds no
    // object and must add nothing.
    LogCapture log;
    UpgVerManage::destroy_instance();
    UpgVerManage::destroy_instance();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("User/Module/upgvermanage.cpp"));
    EXPECT_TRUE(log.lines()[0].contains("destroy_instance"));
    EXPECT_TRUE(log.lines()[0].endsWith("delete"));
}

} // namespace
