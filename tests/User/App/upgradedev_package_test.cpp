// The package's files as the worker reads them: the reader's log lines, exact, and damaged
// packages refused before the headset hears a byte.
#include "zyv_support.h"

#include "file_access.h"
#include "log_capture.h"
#include "pump.h"
#include "temp_dir.h"
#include "upgvermanage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

std::string ela(uint16_t upper)
{
    return HexRecordText(4, 0, {uint8_t(upper >> 8), uint8_t(upper)});
}

// n records of 32 bytes from `address` on.
std::string records(uint16_t address, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += HexRecordText(0, uint16_t(address + i * 32), PatternBytes(32, address + i));
    return text;
}

std::vector<std::string> texts(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// The line naming the package file and its first fault, as the worker's function logs it.
QString damaged(const char* function, const QString& path, const QString& fault)
{
    return QString("%1: \"damaged package file %2: %3\"").arg(function, path, fault);
}

int lines_in(const std::string& text)
{
    return int(std::count(text.begin(), text.end(), '\n'));
}

QString spihex_path(const QString& hd)
{
    return UpgVerManage::get_instance()->get_internal_upg_zyv_file(hd, 0);
}

struct ReaderCase {
    const char* name;
    std::string text;   // empty: no .spihex in the package
    // The worker's entries ("function: message"); a last entry of the form "line N: fault" is
    // program_firmware's line naming the file.
    QStringList entries;
};

std::vector<ReaderCase> reader_cases()
{
    const std::string head = ela(0) + records(0, 1);
    const std::string end = HexEndText();
    std::string flipped = head + end;
    char& digit = flipped[flipped.size() - end.size() - 2];   // the data record's checksum
    digit = digit == '0' ? '1' : '0';
    std::string eleven;
    for (uint16_t i = 0; i < 11; ++i)
        eleven += records(uint16_t(i * 0x1000), 1);
    const QString parse = "program_firmware: spihex_data_parse err";
    return {
        {"no file", "", {"program_firmware: spihex file not exists!"}},
        {"CR LF", ela(0) + ":0100000000FF\r\n" + end,
         {"spihex_data_parse: str len err :  15  record len :  1", parse, "line 2: str len err : 15 record len : 1"}},
        {"a count of 0x21", ela(0) + HexRecordText(0, 0, PatternBytes(33, 1)) + end,
         {"spihex_data_parse: str len err :  78  record len :  33", parse, "line 2: str len err : 78 record len : 33"}},
        {"a type of 6", ela(0) + HexRecordText(6, 0, {}) + end,
         {"spihex_data_parse: p_hex_record_t->type err", parse, "line 2: p_hex_record_t->type err"}},
        {"a wrong checksum", flipped, {"spihex_data_parse: check sum err", parse, "line 2: check sum err"}},
        {"no colon", ela(0) + "01000000FFFF\n" + end, {"spihex_data_parse: file err", parse, "line 2: file err"}},
        {"no end record", head, {"program_firmware: SpihexFile.readLine err", "line 3: SpihexFile.readLine err"}},
        {"no data record", ela(0) + end, {"program_firmware: no data record err", "line 2: no data record err"}},
        {"a repeated line", ela(0) + records(0, 64) + records(0x7E0, 1) + end,
         {"program_firmware: packet below last end err", "line 66: packet below last end err"}},
        {"a record behind the packet's data", ela(0) + records(0xFF00, 8) + records(0, 1) + end,
         {"program_firmware: record address err", "line 10: record address err"}},
        {"a record across the packet's end", HexDataText(0, PatternBytes(2064, 1), 24) + end,
         {"program_firmware: record crosses packet err", "line 87: record crosses packet err"}},
        {"a segment address other than 0", ela(0) + HexRecordText(2, 0, {0x10, 0}) + end,
         {"program_firmware: segment address record err", "line 2: segment address record err"}},
        {"a linear address of one byte", HexRecordText(4, 0, {0}) + end,
         {"program_firmware: linear address record len err", "line 1: linear address record len err"}},
        {"a packet past 4 GiB", ela(0xFFFF) + records(0xF900, 1) + end,
         {"program_firmware: packet address range err", "line 2: packet address range err"}},
        {"an eleventh region", ela(0) + eleven + end,
         {"program_firmware: region table full", "line 12: region table full"}},
    };
}

// The worker's read pass over each file: what it logs, entry by entry.
TEST(UpgradeDevPackage, TheReaderLogsItsLinesAndNamesTheFile)
{
    Package package;
    LogCapture log;
    UpgradeDev dev("none");
    UpgradeDevAccess access(dev);
    int n = 0;
    for (const ReaderCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        const QString hd = QString("HW-R%1").arg(n++);
        if (!c.text.empty())
            package.put_file(hd, "ZYV/fw.spihex", QByteArray::fromStdString(c.text));
        access.set_package(hd);
        log.clear();
        EXPECT_FALSE(access.read_image());
        QStringList want = c.entries;
        if (want.last().startsWith("line "))
            want.last() = damaged("program_firmware", spihex_path(hd), want.last());
        EXPECT_EQ(texts(worker_entries(log.lines())), texts(want));
    }
}

enum File { Mcu, Spihex, PreLoader, FlashLoader };
// What is wrong with the file at fault besides its content.
enum class Flaw { None, Missing, Folder, Unreadable };

struct DamagedCase {
    const char* name;
    std::string spihex;
    int mcu_size;
    bool both;   // both parts, else the radio part alone
    const char* function;
    QString fault;
    File file;                    // the file at fault
    size_t pre_loader = 900;
    size_t flash_loader = 3000;
    Flaw flaw = Flaw::None;
    QString path = {};
};

// Each case's package fails the run at once, on the first try and on the retry, with the one
// line naming the file at fault: the headset hears nothing. `unreadable` makes a file unreadable
// to this thread; false when it cannot.
void expect_untouched(std::vector<DamagedCase> cases, const std::function<bool(const QString&)>& unreadable = {})
{
    Package package;
    LogCapture log;
    Upgrades runs;
    for (DamagedCase& c : cases) {
        const QString hd = QString("HW-D%1").arg(runs.size());
        package.put_mcu_image(hd, c.mcu_size);
        put_zyv_files(package, hd, zyv_files(c.pre_loader, c.flash_loader, c.spihex));
        UpgVerManage* finder = UpgVerManage::get_instance();
        switch (c.file) {
        case Mcu: c.path = finder->get_internal_upg_mcu_file(hd, 0); break;
        case Spihex: c.path = spihex_path(hd); break;
        case PreLoader: c.path = finder->get_internal_upg_zyv_preloader_file(hd, 0); break;
        case FlashLoader: c.path = finder->get_internal_upg_zyv_flashloader_file(hd, 0); break;
        }
        switch (c.flaw) {
        case Flaw::None: break;
        case Flaw::Missing: ASSERT_TRUE(QFile::remove(c.path)); break;
        case Flaw::Folder: ASSERT_TRUE(QFile::remove(c.path) && QDir().mkdir(c.path)); break;
        case Flaw::Unreadable: ASSERT_TRUE(unreadable(c.path)) << c.name; break;
        }
        runs.push_back(std::make_unique<Upgrade>(hd));
    }

    // The results are timed from the first start, not from laying out the package.
    for (const auto& r : runs)
        r->card->clock.restart();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        for (size_t i = 0; i < runs.size(); ++i) {
            _st_dev_ver_info info = cases[i].both ? both_parts(runs[i]->hd_ver) : radio_only(runs[i]->hd_ver);
            ASSERT_EQ(runs[i]->dev->Start(info), 0);
        }
        ASSERT_TRUE(pump_until([&] {
            for (const auto& r : runs)
                if (int(r->card->finished.size()) < attempt)
                    return false;
            return true;
        }, 5000));
    }
    pump_for(100);

    const QStringList entries = worker_entries(log.lines());
    for (size_t i = 0; i < runs.size(); ++i) {
        const DamagedCase& c = cases[i];
        Upgrade& r = *runs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.card->finished, (std::vector<bool>{false, false}));
        EXPECT_TRUE(r.card->progress.empty());
        EXPECT_LT(r.card->finished_after_ms(), 2000) << "at once, not after the MCU part's 4 s reconnect";
        EXPECT_TRUE(r.peer->received().empty()) << "no 0xA1";
        EXPECT_TRUE(mail_codes(*r.peer).empty());
        EXPECT_EQ(entries.count(damaged(c.function, c.path, c.fault)), 2);
    }
    EXPECT_EQ(log.count_containing("damaged package file"), 2 * int(runs.size())) << "one line a run";
}

// A package whose files cannot be read as they are fails the run at once, naming the file and
// its first fault: the headset hears nothing, and a retry fails the same way.
TEST(UpgradeDevPackage, ADamagedPackageLeavesTheHeadsetUntouched)
{
    const std::string good = SpihexText(three_regions());
    // Cut 20 characters into a line, half-way through.
    const std::string cut = good.substr(0, good.find('\n', good.size() / 2) + 21);
    const QString cut_fault = QString("line %1: str len err : 20 record len : 32").arg(lines_in(cut) + 1);
    std::string flipped = good;
    const size_t line = flipped.find('\n', 300) + 1;
    char& digit = flipped[line + 12];   // a data digit
    digit = digit == '0' ? '1' : '0';
    const QString flipped_fault = QString("line %1: check sum err").arg(lines_in(good.substr(0, line)) + 1);

    const QString unsendable = "cannot be sent: %1 bytes (1 to 65535), %1 read";
    const QString folder = "not a plain file";
    expect_untouched({
        {"a .spihex cut in half", cut, 3000, true, "program_firmware", cut_fault, Spihex},
        {"a flipped digit", flipped, 3000, true, "program_firmware", flipped_fault, Spihex},
        {"no data records", ela(0x6000) + HexEndText(), 3000, true, "program_firmware", "line 2: no data record err",
         Spihex},
        {"an empty MCU image", good, 0, true, "read_mcu_image", "cannot be sent: 0 bytes (1 to 2147483647), 0 read",
         Mcu},
        {"a folder for the MCU image", good, 3000, true, "read_mcu_image", folder, Mcu, 900, 3000, Flaw::Folder},
        {"a folder for the .spihex", good, 3000, true, "program_firmware", folder, Spihex, 900, 3000, Flaw::Folder},
        {"a .spihex cut in half, the radio part alone", cut, 3000, false, "program_firmware", cut_fault, Spihex},
        {"an empty pre-loader", good, 3000, true, "read_loader", unsendable.arg(0), PreLoader, 0},
        {"an empty flash loader", good, 3000, true, "read_loader", unsendable.arg(0), FlashLoader, 900, 0},
        {"a flash loader of 65536 bytes", good, 3000, false, "read_loader", unsendable.arg(65536), FlashLoader, 900,
         65536},
        {"a folder for the flash loader", good, 3000, false, "read_loader", folder, FlashLoader, 900, 3000,
         Flaw::Folder},
        // The finder names only the folder: the check names the loader it had no file for.
        {"no pre-loader", good, 3000, true, "check_package", "missing", PreLoader, 900, 3000, Flaw::Missing},
        {"no flash loader", good, 3000, true, "check_package", "missing", FlashLoader, 900, 3000, Flaw::Missing},
    });
}

// The same for files the program may not read, as a user without privileges meets them: the
// workers started here check file permissions so, even when the tests run as root.
TEST(UpgradeDevPackage, AnUnreadablePackageFileLeavesTheHeadsetUntouched)
{
    FilePermissionsChecked checked;
    {
        TempDir dir;
        const std::string probe = dir.write("probe", "x");
        if (!make_unreadable(probe.c_str()))
            GTEST_SKIP() << "a file of mode 0000 stays readable to this process (a privilege to read every file "
                            "that cannot be given up): the unreadable package files are not tried";
    }
    const std::string good = SpihexText(three_regions());
    const QString denied = "cannot be opened: Permission denied";
    expect_untouched(
        {
            {"an unreadable MCU image", good, 3000, true, "read_mcu_image", denied, Mcu, 900, 3000, Flaw::Unreadable},
            {"an unreadable .spihex", good, 3000, true, "program_firmware", denied, Spihex, 900, 3000,
             Flaw::Unreadable},
            {"an unreadable pre-loader", good, 3000, false, "read_loader", denied, PreLoader, 900, 3000,
             Flaw::Unreadable},
        },
        [](const QString& path) { return make_unreadable(QFile::encodeName(path).constData()); });
}

} // namespace
