/*
 * Sets up a simulated flash loader with known flash contents and a session connected to it, and
 * takes both down again.
 */
#include "loader_link.h"

#include "sio/sio.h"

#include <utility>

namespace dr9test {

std::vector<uint8_t> Patterned(size_t n)
{
    std::vector<uint8_t> bytes(n);
    // Wraps at 256: byte 36 is 255 and byte 37 is 6. As 7 is odd, 256 bytes in a row hold no value
    // twice.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

sim::RadioConfig LoaderConfig()
{
    sim::RadioConfig c;
    c.flash_loader_at_power_on = true;
    c.clock_hz = sim::kClock10M;
    c.boot_base_rate = 115200;   // the rate the session opens its port at
    c.pace = false;
    c.identity.version = {3, 7, 0x21};
    return c;
}

LoaderLink::LoaderLink(unsigned port, uint32_t mail_log_setup, sim::RadioConfig config)
    : radio(std::move(config)), log_path_(dir.file("mail.log"))
{
    radio.with_chip([](sim::RadioChip& c) {
        const std::vector<uint8_t> seed = Patterned(kSeedSize);
        c.memory().write(kFlashBase, seed.data(), seed.size(), 1);
    });
    radio.start();
    UsePort(port, radio.path());
    OpenSessionLog(session, log_path_, mail_log_setup);
    // A constructor returns nothing, so the outcome is kept for open(), which tests check first.
    open_ = OpenSIO(&session, port, 115200);
}

LoaderLink::~LoaderLink()
{
    CloseSIO(&session);
    CloseSessionLog(session);
}

std::string LoaderLink::log() const
{
    return WithoutLineNumbers(WithoutStamps(ReadFile(log_path_)));
}

} // namespace dr9test
