// The worker's radio part: boot mode, loaders, erase, program and verify from the .spihex file.
#include "upgradedev.h"

// The worker logs as one source.
#define LOG_SOURCE_FILE "User/App/upgradedev.cpp"

#include "communication.h"
#include "loghead.h"
#include "radio/crc.h"
#include "radio/payloads.h"
#include "upgvermanage.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr char ZYV_ID = 0x36;   // 0xA1 with this byte hands the line to the radio module
// The port runs at this rate from enter_bootmode until change_baudrate raises it to LOADER_RATE,
// so the preloader is sent at 19200.
constexpr int BOOT_RATE = 19200;
constexpr int BOOT_PAUSE_MS = 2000;
constexpr unsigned LOADER_RATE = 230400;

// The flash loader's configuration for the module's flash.
constexpr radio::WriteConfig kFlashConfig{0, 0, 0x60000000, 3};
constexpr uint16_t kSectorErase = 0x0030;

// Also the fault of a file that simply ends before the builder has reported Done.
const char* const kReadLineErr = "SpihexFile.readLine err";

} // namespace

// Runs the steps in table order and stops at the first that fails, since each builds on the state
// the one before left in the module. The finish command and the closing of the session follow in
// either case, and result depends on the steps alone.
int UpgradeDev::DeviceUpgradeZyvFirmware()
{
    if (!open_session(__func__))
        return -1;

    enum class Dump { Off, On, Same };
    struct Step {
        const char* name;
        bool (*run)(UpgradeDev& dev);
        int progress;
        Dump dump;   // the session's hex dump afterwards
    };
    // Dumping the loaders and the image would put every byte into the log.
    static const Step steps[] = {
        {"enter_bootmode", [](UpgradeDev& d) { return d.enter_bootmode(); }, 51, Dump::Off},
        {"download_preloader", [](UpgradeDev& d) { return d.download_preloader(); }, 55, Dump::On},
        {"change_baudrate", [](UpgradeDev& d) { return d.change_baudrate(LOADER_RATE); }, 58, Dump::Off},
        {"download_flashloader", [](UpgradeDev& d) { return d.download_flashloader(); }, 60, Dump::On},
        {"check_flash_loader", [](UpgradeDev& d) { return d.check_flash_loader(); }, 65, Dump::Off},
        {"upgrade_zyv_erase_sectors", [](UpgradeDev& d) { return d.upgrade_zyv_erase_sectors(); }, 75, Dump::Same},
        {"program_firmware", [](UpgradeDev& d) { return d.program_firmware(EM_ZYV_WRITE); }, 95, Dump::On},
        {"verify_firmware_flash", [](UpgradeDev& d) { return d.verify_firmware_flash(); }, 100, Dump::Same},
    };

    Communication* hub = Communication::get_instance();
    // Mirrors the session's dump setting, taken to be on at the start, so that a failure knows
    // whether to switch it back on.
    bool dump = true;
    int result = 0;
    for (const Step& step : steps) {
        if (!step.run(*this)) {
            LOG_HEAD << QString(step.name) + " failed";
            // If download_preloader fails, for example, the dump is still off from enter_bootmode;
            // it is restored here so that the finish command is dumped again.
            if (!dump)
                hub->set_debug_msg(true, session);
            result = -1;
            break;
        }
        report_progress(step.progress);
        // Same leaves the setting alone: the Off after check_flash_loader therefore holds through
        // erasing and programming until program_firmware has succeeded.
        if (step.dump != Dump::Same) {
            dump = step.dump == Dump::On;
            hub->set_debug_msg(dump, session);
        }
    }
    finish_upgrade();
    close_session();
    return result;
}

// The start command has to go out before the port changes to BOOT_RATE, as it is sent at the rate
// the port had until then. The pause keeps the preloader's header back for two seconds.
bool UpgradeDev::enter_bootmode()
{
    if (send_zyv_upg_start_cmd(session) != 0)
        return false;
    if (!Communication::get_instance()->set_baudrate(BOOT_RATE, session)) {
        LOG_HEAD << "com_uart_setBaudrate failed";
        return false;
    }
    return delay_ms(BOOT_PAUSE_MS);
}

int UpgradeDev::send_zyv_upg_start_cmd(void* session)
{
    return start_cmd(ZYV_ID, session);
}

// The three requests pass on the code of their confirms alone; the version and the other contents
// that come back are not examined.
bool UpgradeDev::check_flash_loader()
{
    st_zyv_recv_packet mail;
    if (!send_request(radio::build(radio::SwVersionRequest{}, zyv_tx.payload), radio::READ_SW_VERSION_CFM, mail)) {
        LOG_HEAD << "wait_zyv_cfm err";
        return false;
    }
    // Every request is built in the same zyv_tx.payload. The && keeps this sound: the second is
    // not built until the first has been sent and confirmed.
    return send_request(radio::build(kFlashConfig, zyv_tx.payload), radio::WRITE_CONFIG_CFM, mail)
           && send_request(radio::build(radio::ProprietaryRequest{0}, zyv_tx.payload), radio::READ_PROPRIETARY_DATA_CFM,
                           mail);
}

bool UpgradeDev::upgrade_zyv_erase_sectors()
{
    // The whole file is read first: a file that is refused erases nothing.
    if (!program_firmware(EM_ZYV_READ))
        return false;
    st_zyv_recv_packet mail;
    radio::EraseCfm cfm;
    // The regions come from the reading pass just made; each is erased sector by sector from its
    // start, the k-th request lying k sectors further on. The first request not confirmed as done
    // ends the erase, leaving earlier sectors erased.
    for (uint32_t i = 0; i < region_num; ++i) {
        for (uint32_t k = 0; k < spihex::erase_request_count(regions[i]); ++k) {
            const radio::EraseRequest erase{regions[i].start + k * spihex::kSectorSize, kSectorErase};
            if (!send_request(radio::build(erase, zyv_tx.payload), radio::FLASH_ERASE_CFM, mail)
                || !radio::parse(mail.payload, mail.Length, cfm) || cfm.Cfm != radio::kCfmDone)
                return false;
        }
    }
    return true;
}

// Both modes read and check the file in the same way; they differ in whether the finished packets
// are sent. Reading thus gives upgrade_zyv_erase_sectors the same regions that writing later fills
// and verify_firmware_flash compares.
bool UpgradeDev::program_firmware(EM_ZYV_RW_EVENT_t mode)
{
    // Cleared before the first possible return, so that a file that cannot be opened leaves no
    // regions of an earlier pass behind.
    flash_crc = 0xFFFFFFFF;
    region_num = 0;
    std::fill(std::begin(regions), std::end(regions), st_flash_region{});

    const QString path = UpgVerManage::get_instance()->get_internal_upg_zyv_file(ver_info.hd_ver, ver_info.dev_type);
    QFile file(path);
    if (path.isEmpty() || !file.exists()) {
        LOG_HEAD << "spihex file not exists!";
        return false;
    }
    if (!open_package_file(__func__, file))
        return false;

    const bool write = mode == EM_ZYV_WRITE;
    // The builder calls this for each packet from within take, so in write mode a single take can
    // wait for the module. Returning false makes the builder fail with PacketRefused.
    spihex::PacketBuilder builder([&](const spihex::Packet& p) {
        if (!write)
            return true;
        st_zyv_recv_packet mail;
        radio::WriteCfm cfm;
        const radio::MemoryBlock block{radio::PROG_FLASH_REQ, p.address, p.words, p.data};
        return send_request(radio::build(block, zyv_tx.payload), radio::PROG_FLASH_CFM, mail)
               && radio::parse(mail.payload, mail.Length, cfm) && cfm.Cfm == radio::kCfmDone;
    });

    bool done = false;
    QString fault;   // the file's first fault
    int line_no = 0;
    for (;;) {
        ++line_no;
        char line[spihex::kLineBuffer];
        // readLine stores at most one byte less than the buffer and ends it with a null, which
        // spihex_data_parse needs for its strlen. A longer line comes in pieces, each counted as a
        // line.
        if (file.readLine(line, sizeof line) <= 0) {
            fault = kReadLineErr;
            LOG_HEAD << kReadLineErr;
            break;
        }
        st_hex_record record;
        if (!spihex_data_parse(reinterpret_cast<unsigned char*>(line), &record, fault)) {
            LOG_HEAD << "spihex_data_parse err";
            break;
        }
        const spihex::PacketBuilder::Status status = builder.take(record);
        if (status == spihex::PacketBuilder::Status::Failed) {
            LOG_HEAD << spihex::error_text(builder.error());
            // A packet the module refused says nothing about the file.
            if (builder.error() != spihex::Error::PacketRefused)
                fault = spihex::error_text(builder.error());
        }
        // More is the one status that reads on; lines behind the record that gives Done are not
        // looked at.
        if (status != spihex::PacketBuilder::Status::More) {
            done = status == spihex::PacketBuilder::Status::Done;
            break;
        }
    }
    // Stays silent when the module refused a packet, because fault is then still empty and the
    // file is not to blame.
    if (!fault.isEmpty())
        log_damaged(__func__, path, QString("line %1: %2").arg(line_no).arg(fault));
    // Copied after a failure too, so the regions may be incomplete then; they are used only once
    // this method has returned true.
    flash_crc = builder.running_crc();
    region_num = builder.region_count();
    std::copy(builder.regions(), builder.regions() + region_num, regions);
    return done;
}

bool UpgradeDev::verify_firmware_flash()
{
    st_zyv_recv_packet mail;
    radio::Crc32Cfm cfm;
    for (uint32_t i = 0; i < region_num; ++i) {
        // end is the address behind the last byte: a region from 0x60000000 to 0x60001000 is
        // summed over 0x1000 bytes. The module's sum must equal the one the builder formed from
        // the file.
        const radio::Crc32Request sum{regions[i].start, regions[i].end - regions[i].start};
        if (!send_request(radio::build(sum, zyv_tx.payload), radio::CALC_CRC32_CFM, mail)
            || !radio::parse(mail.payload, mail.Length, cfm) || cfm.Crc32 != regions[i].crc)
            return false;
    }
    return true;
}

int UpgradeDev::finish_upgrade()
{
    // The same command ends the MCU part; it goes out at whatever rate the port has now.
    return send_mcu_upg_finish_cmd(session);
}

// The line must be null-terminated, and its length is measured up to that null. The record is
// reset first, so nothing of an earlier line remains in it.
bool UpgradeDev::spihex_data_parse(unsigned char* line, st_hex_record* record, QString& fault)
{
    *record = st_hex_record{};
    const char* text = reinterpret_cast<const char*>(line);
    const size_t length = std::strlen(text);
    const spihex::Error error = spihex::parse_line(text, length, *record);
    switch (error) {
    case spihex::Error::None:
        return true;
    case spihex::Error::LineLength: {
        // Read from the record although the line was refused: the count shows which length the
        // line claimed next to the one it has.
        const unsigned count = record->count;
        LOG_HEAD << spihex::error_text(error) << length << " record len : " << count;
        fault = QString("%1%2 record len : %3").arg(spihex::error_text(error)).arg(length).arg(count);
        return false;
    }
    default:
        LOG_HEAD << spihex::error_text(error);
        fault = spihex::error_text(error);
        return false;
    }
}

unsigned int UpgradeDev::crc32_(unsigned int crc, unsigned char* buf, unsigned int len)
{
    return radio::crc32_update(crc, buf, len);
}

unsigned char UpgradeDev::check_sum(unsigned char* buf, unsigned char len)
{
    return spihex::check_sum(buf, len);
}
