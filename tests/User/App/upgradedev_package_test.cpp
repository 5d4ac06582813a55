// The package's files as the worker reads them: the reader's log lines, exact, and damaged
// packages refused before the headset hears a byte.
#include "zyv_support.h"

#include "log_capture.h"
#include "pump.h"
#include "upgvermanage.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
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

// A package whose files cannot be read as they are fails the run at once, naming the file and
// its first fault: the headset hears nothing, and a retry fails the same way.
TEST(UpgradeDevPackage, ADamagedPackageLeavesTheHeadsetUntouched)
{
    Package package;
    LogCapture log;
    const std::string good = SpihexText(three_regions());
    // Cut 20 characters into a line, half-way through.
    const std::string cut = good.substr(0, good.find('\n', good.size() / 2) + 21);
    const QString cut_fault = QString("line %1: str len err : 20 record len : 32").arg(lines_in(cut) + 1);
    std::string flipped = good;
    const size_t line = flipped.find('\n', 300) + 1;
    char& digit = flipped[line + 12];   // a data digit
    digit = digit == '0' ? '1' : '0';
    const QString flipped_fault = QString("line %1: check sum err").arg(lines_in(good.substr(0, line)) + 1);

    enum File { Mcu, Spihex, PreLoader, FlashLoader };
    struct Case {
        const char* name;
        std::string spihex;
        int mcu_size;
        bool both;   // both parts, else the radio part alone
        const char* function;
        QString fault;
        File file;                    // the file at fault
        size_t pre_loader = 900;
        size_t flash_loader = 3000;
        bool missing = false;         // the file at fault is left out of the package
        QString path = {};
    };
    const QString unsendable = "cannot be sent: %1 bytes (1 to 65535), %1 read";
    std::vector<Case> cases = {
        {"a .spihex cut in half", cut, 3000, true, "program_firmware", cut_fault, Spihex},
        {"a flipped digit", flipped, 3000, true, "program_firmware", flipped_fault, Spihex},
        {"no data records", ela(0x6000) + HexEndText(), 3000, true, "program_firmware", "line 2: no data record err",
         Spihex},
        {"an empty MCU image", good, 0, true, "check_package", "empty image", Mcu},
        {"a .spihex cut in half, the radio part alone", cut, 3000, false, "program_firmware", cut_fault, Spihex},
        {"an empty pre-loader", good, 3000, true, "read_loader", unsendable.arg(0), PreLoader, 0},
        {"an empty flash loader", good, 3000, true, "read_loader", unsendable.arg(0), FlashLoader, 900, 0},
        {"a flash loader of 65536 bytes", good, 3000, false, "read_loader", unsendable.arg(65536), FlashLoader, 900,
         65536},
        {"no pre-loader", good, 3000, true, nullptr, {}, PreLoader, 900, 3000, true},
        {"no flash loader", good, 3000, true, nullptr, {}, FlashLoader, 900, 3000, true},
    };
    Upgrades runs;
    for (Case& c : cases) {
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
        if (c.missing)
            QFile::remove(c.path);
        runs.push_back(std::make_unique<Upgrade>(hd));
    }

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
        const Case& c = cases[i];
        Upgrade& r = *runs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.card->finished, (std::vector<bool>{false, false}));
        EXPECT_TRUE(r.card->progress.empty());
        EXPECT_LT(r.card->finished_after_ms(), 2000) << "at once";
        EXPECT_TRUE(r.peer->received().empty()) << "no 0xA1";
        EXPECT_TRUE(mail_codes(*r.peer).empty());
        if (c.missing) {
            // The finder's line, naming the folder the loader is missing from.
            const QString folder = QFileInfo(c.path).path() + "/";
            EXPECT_EQ(log.count_containing("file not exist, path =  \"" + folder + "\""), 2);
        } else {
            EXPECT_EQ(entries.count(damaged(c.function, c.path, c.fault)), 2);
        }
    }
}

} // namespace
