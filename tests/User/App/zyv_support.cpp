/*
 * Builds the input of radio upgrade tests and inspects what the simulated radio chip made of it.
 * Loaders and an image are generated as a ZyvFiles and put into a package; a run that is to get
 * past the pre-loader hands the same files to know_loaders. Afterwards the chip's flash is
 * compared with the image's segments, and its mails are listed by code. UpgradeDevAccess calls
 * single steps of an upgrade worker directly, without starting its thread.
 */
#include "zyv_support.h"

#include "communication.h"
#include "hex_text.h"
#include "radio/mail.h"

#include <algorithm>
#include <cstring>

bool UpgradeDevAccess::set_rate(int baud)
{
    return Communication::get_instance()->set_baudrate(baud, dev.session);
}

bool UpgradeDevAccess::send_mail(uint16_t length)
{
    UpgradeDev::st_zyv_send_packet& p = dev.zyv_tx;
    p.header = 'F';
    // Length goes out as asked, even beyond the payload array; the fill below stops at the array's
    // end.
    p.Length = length;
    // Byte 0 is the code and the others carry their own index: a length of 4 gives 0D 01 02 03.
    for (size_t i = 0; i < std::min<size_t>(length, sizeof p.payload); ++i)
        p.payload[i] = i == 0 ? 0x0D : uint8_t(i);
    return dev.send_flash_loader_packet(&p);
}

bool UpgradeDevAccess::unpack(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& payload)
{
    std::vector<char> copy(bytes.begin(), bytes.end());
    // Cleared first, so that what an earlier mail left here cannot pass for the result of this
    // one.
    std::memset(&received, 0, sizeof received);
    const bool ok = dev.flash_loader_msg_unpack(copy.data(), unsigned(copy.size()), &received);
    // The payload is handed out on failure too, and the cap keeps the copy to 255 bytes whatever
    // Length says.
    payload.assign(received.payload, received.payload + std::min<size_t>(received.Length, 255));
    return ok;
}

ZyvFiles zyv_files(size_t pre_loader, size_t flash_loader, const std::string& spihex)
{
    // Each loader has its own seed, so two loaders of one size do not come from the same pattern.
    const auto bytes = [](size_t n, uint32_t seed) {
        const std::vector<uint8_t> b = PatternBytes(n, seed);
        return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
    };
    return {bytes(pre_loader, 0x11), bytes(flash_loader, 0x22), spihex};
}

void put_zyv_files(Package& package, const QString& hd_ver, const ZyvFiles& files)
{
    package.put_file(hd_ver, "ZYV/pre_loader.bin", files.pre_loader);
    package.put_file(hd_ver, "ZYV/flash_loader.bin", files.flash_loader);
    package.put_file(hd_ver, "ZYV/fw.spihex", QByteArray::fromStdString(files.spihex));
}

void put_unknown_radio_loaders(Package& package, const QString& hd_ver)
{
    put_zyv_files(package, hd_ver, zyv_files(100, 100, SpihexText({{kFlashBase, {1, 2}}})));
}

std::vector<HexSegment> three_regions()
{
    // The first region ends 0x1388 above the base, well short of the second at 0x3000, which ends
    // at 0x3BB8. The third starts at 0x10000, the next 64 KiB block.
    return {{kFlashBase, PatternBytes(5000, 1)},
            {kFlashBase + 0x3000, PatternBytes(3000, 2)},
            {kFlashBase + 0x10000, PatternBytes(2100, 3)}};
}

std::vector<int> zyv_progress()
{
    return {51, 55, 58, 60, 65, 75, 95, 100};
}

void know_loaders(sim::HeadsetPeer& peer, const ZyvFiles& files)
{
    const auto bytes = [](const QByteArray& b) { return std::vector<uint8_t>(b.begin(), b.end()); };
    peer.with_radio([&](sim::RadioChip& chip) {
        chip.add_image(bytes(files.pre_loader), sim::ImageKind::PreLoader);
        chip.add_image(bytes(files.flash_loader), sim::ImageKind::FlashLoader);
    });
    peer.set_paced(true);
}

_st_dev_ver_info radio_only(const QString& hd_ver)
{
    _st_dev_ver_info info = both_parts(hd_ver);
    // With the new MCU version equal to the present one, there is nothing to upgrade in that part.
    info.new_mcu_ver = info.mcu_ver;
    return info;
}

std::string flash_flaw(sim::HeadsetPeer& peer, const std::vector<HexSegment>& segments)
{
    // Only the segments' own bytes are compared; what lies in the gaps between them is not looked
    // at.
    for (const HexSegment& s : segments) {
        std::vector<uint8_t> held(s.bytes.size());
        peer.with_radio([&](sim::RadioChip& chip) { chip.memory().read(s.address, held.data(), held.size(), 1); });
        const auto diff = std::mismatch(held.begin(), held.end(), s.bytes.begin());
        // A difference at byte 16 of the region at base + 0x3000 is reported as base + 0x3010,
        // printed in decimal.
        if (diff.first != held.end())
            return "the flash differs at " + std::to_string(s.address + (diff.first - held.begin()));
    }
    return "";
}

std::vector<uint8_t> mail_codes(sim::HeadsetPeer& peer)
{
    std::vector<uint8_t> codes;
    // A mail without payload is listed as code 0, so the list keeps one entry for each mail.
    for (const sim::ReceivedMail& m : peer.with_radio([](sim::RadioChip& c) { return c.record().mails; }))
        codes.push_back(m.payload.empty() ? 0 : m.payload[0]);
    return codes;
}

std::vector<uint8_t> mail_bytes(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(payload.size() + radio::kMailOverhead);
    // The buffer has room for the largest result and is then cut to the length that encode_mail
    // returns.
    out.resize(radio::encode_mail(payload.data(), payload.size(), out.data(), out.size()));
    return out;
}
