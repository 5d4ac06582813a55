#pragma once

#include "upgrade_support.h"

#include "hex_text.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

// The radio link operations of a worker that is not started, driven from the test's thread:
// the session it opens belongs to this thread, whose waits process its events.
struct UpgradeDevAccess {
    explicit UpgradeDevAccess(UpgradeDev& d) : dev(d) {}

    void set_package(const QString& hd_ver) { dev.ver_info = both_parts(hd_ver); }
    bool open() { return dev.open_session("test"); }
    void close() { dev.close_session(); }
    bool set_rate(int baud);

    bool download_preloader() { return dev.download_preloader(); }
    bool change_baudrate(unsigned baud) { return dev.change_baudrate(baud); }
    bool download_flashloader() { return dev.download_flashloader(); }
    bool raw_wait(uint8_t byte) { return dev.raw_wait(char(byte)); }
    // A Jex request with its answer time-out and the answer wait of every Jex command: true on the answer.
    bool jex(uint8_t cmd, std::vector<char> payload, int timeout_ms)
    {
        return dev.jex_request(char(cmd), payload.data(), int(payload.size()), timeout_ms, dev.session) == 0;
    }
    // The reader's pass over the package's .spihex that sends nothing.
    bool read_image() { return dev.program_firmware(UpgradeDev::EM_ZYV_READ); }
    // A mail of `length` payload bytes (a pattern behind the code byte 0x0D) through send_flash_loader_packet.
    bool send_mail(uint16_t length);
    // READ_SW_VERSION_REQ, then wait_zyv_cfm for its confirm with the limit.
    bool ask_version(unsigned polls) { return send_mail(1) && dev.wait_zyv_cfm(0x0E, polls, received); }
    // flash_loader_msg_unpack over bytes: the result, and the mail's Length and payload.
    bool unpack(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& payload);
    const UpgradeDev::st_zyv_recv_packet& mail() const { return received; }

    UpgradeDev& dev;
    UpgradeDev::st_zyv_recv_packet received{};
};

// The radio-module files of a package: pre-loader, flash loader and .spihex image.
struct ZyvFiles {
    QByteArray pre_loader;
    QByteArray flash_loader;
    std::string spihex;
};
ZyvFiles zyv_files(size_t pre_loader, size_t flash_loader, const std::string& spihex = {});
void put_zyv_files(Package& package, const QString& hd_ver, const ZyvFiles& files);
// A .spihex of two bytes and loaders the headset's radio module does not know: the check before a
// run passes, the module halts once the pre-loader is started and the radio part stops there.
void put_unknown_radio_loaders(Package& package, const QString& hd_ver);

// Where the tests' radio flash begins: the headset's module has its flash there, and the images
// are linked for it (the flash loader takes the addresses as they are).
constexpr uint32_t kFlashBase = 0x60000000;

// An image of three regions: two in one 64 KiB block with a gap between them, one in the next block.
std::vector<HexSegment> three_regions();
// The radio part's progress values.
std::vector<int> zyv_progress();

// The headset's radio module knows the package's loaders; pacing on.
void know_loaders(sim::HeadsetPeer& peer, const ZyvFiles& files);
// A master's record on hd_ver that asks for the radio part only.
_st_dev_ver_info radio_only(const QString& hd_ver);
// Empty when the module's flash holds the segments; else where it differs first.
std::string flash_flaw(sim::HeadsetPeer& peer, const std::vector<HexSegment>& segments);
// The primitive codes of the mails the module took, in order.
std::vector<uint8_t> mail_codes(sim::HeadsetPeer& peer);
// A mail as it stands on the line: 'F', Length, the payload, CRC-16.
std::vector<uint8_t> mail_bytes(const std::vector<uint8_t>& payload);
