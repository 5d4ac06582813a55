// The radio part end to end: the worker hands the line to the headset's radio module, boots its
// loaders and programs its flash from the package's .spihex, every byte at the pace of the line.
#include "zyv_support.h"

#include "hex_bytes.h"
#include "jex_bytes.h"
#include "log_capture.h"
#include "pump.h"
#include "radio/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using Frame = sim::HeadsetPeer::Frame;
using radio::get_le32;

std::vector<uint8_t> bytes_of(const QByteArray& b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Addr and the following 32-bit field of every mail with this code.
std::vector<std::pair<uint32_t, uint32_t>> fields_of(const sim::RadioRecord& record, uint8_t code)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const sim::ReceivedMail& m : record.mails) {
        if (m.payload[0] == code)
            out.emplace_back(get_le32(&m.payload[1]), code == radio::CALC_CRC32_REQ ? get_le32(&m.payload[5]) : 0);
    }
    return out;
}

TEST(UpgradeDevZyv, BothPartsOnOneLineThenTheRadioPartAlone)
{
    Package package;
    LogCapture log;
    const std::vector<HexSegment> image = three_regions();
    const ZyvFiles files = zyv_files(900, 3000, SpihexText(image));
    const QByteArray mcu = package.put_mcu_image("HW-BOTH", 3000);
    put_zyv_files(package, "HW-BOTH", files);
    put_zyv_files(package, "HW-RADIO", files);

    Upgrades runs;
    for (const char* hd : {"HW-BOTH", "HW-RADIO"}) {
        runs.push_back(std::make_unique<Upgrade>(hd));
        know_loaders(*runs.back()->peer, files);
    }
    _st_dev_ver_info both = both_parts("HW-BOTH");
    _st_dev_ver_info radio = radio_only("HW-RADIO");
    ASSERT_EQ(runs[0]->dev->Start(both), 0);
    ASSERT_EQ(runs[1]->dev->Start(radio), 0);
    ASSERT_TRUE(pump_until([&] { return runs[0]->card->done() && runs[1]->card->done(); }, 60000));

    EXPECT_EQ(runs[0]->card->progress, mcu_progress(2) + zyv_progress());
    EXPECT_EQ(runs[1]->card->progress, zyv_progress());
    EXPECT_EQ(mcu_image(*runs[0]->peer), mcu);
    for (const auto& r : runs) {
        SCOPED_TRACE(r->hd_ver.toStdString());
        sim::HeadsetPeer& peer = *r->peer;
        EXPECT_EQ(r->card->finished, std::vector<bool>{true});
        EXPECT_EQ(flash_flaw(peer, image), "");
        EXPECT_TRUE(deviations(peer).empty());

        const sim::RadioRecord rec = peer.with_radio([](sim::RadioChip& c) { return c.record(); });
        EXPECT_EQ(rec.boot_images, std::vector<std::vector<uint8_t>>{bytes_of(files.pre_loader)});
        EXPECT_EQ(rec.second_stage_images, std::vector<std::vector<uint8_t>>{bytes_of(files.flash_loader)});
        EXPECT_EQ(rec.baud_codes, (std::vector<uint8_t>{9, 9, 9}));
        EXPECT_EQ(rec.line_rates, std::vector<unsigned>{230400});
        EXPECT_EQ(rec.host_rate_at_image_request, std::vector<unsigned>{230400});
        EXPECT_EQ(rec.bytes_at_wrong_rate, 0);
        // Every mail arrived sound; the module also heard the finish frame, eight bytes none of
        // which begins a mail.
        EXPECT_EQ(rec.bad_mails, 8);

        // Version, configuration, flash information; a sector erase for each sector of the three
        // regions; seven packets; a CRC for each region.
        std::vector<uint8_t> codes = {13, 15, 31, 21, 21, 21, 21, 17, 17, 17, 17, 17, 17, 17, 19, 19, 19};
        EXPECT_EQ(mail_codes(peer), codes);
        for (const sim::ReceivedMail& m : rec.mails)
            EXPECT_EQ(m.host_rate, 230400u);
        ASSERT_GE(rec.mails.size(), 2u);
        EXPECT_EQ(rec.mails[1].payload, hex_bytes("0F 00 00 00 00 00 00 00 00 00 00 00 60 03"));
        using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
        EXPECT_EQ(fields_of(rec, radio::FLASH_ERASE_REQ),
                  (Pairs{{kFlashBase, 0}, {kFlashBase + 0x1000, 0}, {kFlashBase + 0x3000, 0},
                         {kFlashBase + 0x10000, 0}}));
        EXPECT_EQ(fields_of(rec, radio::CALC_CRC32_REQ),
                  (Pairs{{kFlashBase, 0x1800}, {kFlashBase + 0x3000, 0x1000}, {kFlashBase + 0x10000, 0x834}}));

        // The line came back for the finish, which the MCU answered.
        const std::vector<Frame> frames = peer.received();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back(), (Frame{0xA4, {0x34, 0x00}}));
        EXPECT_FALSE(peer.radio_joined());
    }
    EXPECT_EQ(log.count("get cmd 0xA4"), 3);
}

// The radio part alone on a headset of its own, for this image; null when it gave no result.
std::unique_ptr<Upgrade> radio_part(Package& package, const QString& hd, const std::vector<HexSegment>& image)
{
    const ZyvFiles files = zyv_files(900, 3000, SpihexText(image));
    put_zyv_files(package, hd, files);
    auto run = std::make_unique<Upgrade>(hd);
    know_loaders(*run->peer, files);
    _st_dev_ver_info info = radio_only(hd);
    if (run->dev->Start(info) != 0 || !pump_until([&] { return run->card->done(); }, 60000))
        return nullptr;
    return run;
}

// 32-byte records from 0x0100 to 0x100FF: the packet that holds 0xF900 to 0xFFFF goes on across
// the linear address record, so the image is programmed as one region and checked by its CRC.
TEST(UpgradeDevZyv, AnImageAcrossA64KiBBoundaryFromAnUnalignedStart)
{
    Package package;
    const std::vector<HexSegment> image = {{kFlashBase + 0x100, PatternBytes(0x10000, 5)}};
    const std::unique_ptr<Upgrade> run = radio_part(package, "HW-CROSS", image);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->card->finished, std::vector<bool>{true});
    EXPECT_EQ(run->card->progress, zyv_progress());
    EXPECT_EQ(flash_flaw(*run->peer, image), "");
    const sim::RadioRecord rec = run->peer->with_radio([](sim::RadioChip& c) { return c.record(); });
    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(fields_of(rec, radio::CALC_CRC32_REQ), (Pairs{{kFlashBase + 0x100, 0x10000}}));
    const std::vector<uint8_t> codes = mail_codes(*run->peer);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), radio::PROG_FLASH_REQ), 32);
}

// The writes the session's hex dump shows, in order.
std::vector<std::vector<uint8_t>> dumped_writes(const QStringList& lines)
{
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith("Uart Write Success: size = "))
            out.push_back(hex_bytes(lines[i + 1].toLatin1().constData()));
    }
    return out;
}

// The dump is off while the loaders and the image go out and while the flash is erased and
// programmed, and on for the Jex commands, the baud change, the loader's questions and the CRCs.
TEST(UpgradeDevZyv, TheHexDumpLeavesOutTheLoadersAndTheImage)
{
    Package package;
    LogCapture log;
    const std::unique_ptr<Upgrade> run = radio_part(package, "HW-DUMP", three_regions());
    ASSERT_TRUE(run);
    ASSERT_EQ(run->card->finished, std::vector<bool>{true});

    const auto crc_request = [](uint32_t address, uint32_t size) {
        std::vector<uint8_t> payload = {radio::CALC_CRC32_REQ};
        for (uint32_t v : {address, size})
            for (int i = 0; i < 4; ++i)
                payload.push_back(uint8_t(v >> (8 * i)));
        return mail_bytes(payload);
    };
    const std::vector<std::vector<uint8_t>> want = {
        program_frame(0xA1, {0x36}),
        {0x01},
        {0x09, 0x09, 0x09},
        {0x03},
        mail_bytes(hex_bytes("0D")),
        mail_bytes(hex_bytes("0F 00 00 00 00 00 00 00 00 00 00 00 60 03")),
        mail_bytes(hex_bytes("1F 00")),
        crc_request(kFlashBase, 0x1800),
        crc_request(kFlashBase + 0x3000, 0x1000),
        crc_request(kFlashBase + 0x10000, 0x834),
        program_frame(0xA4, {0x34, 0x00}),
    };
    EXPECT_EQ(dumped_writes(log.lines()), want);
}

} // namespace
