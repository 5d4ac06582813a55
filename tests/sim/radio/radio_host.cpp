/*
 * Plays the host's side of the serial line for the radio tests. Host wraps the file descriptor of
 * the module's terminal with timed reads and whole writes, and RadioFixture joins it to a running
 * simulated module. The fixture's calls follow the module's phases: boot() loads the first image,
 * second_stage() changes the rate and loads the flash loader, and request() then exchanges mails.
 * Failures of the line itself throw, while a missing or wrong answer comes back as an empty
 * optional or false, so tests can expect it.
 */
#include "radio_host.h"

#include "pty_client.h"
#include "wait_until.h"

#include "radio/boot.h"
#include "radio/mail.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace radio_test {

namespace {

// termios takes constants rather than numbers. A rate outside the list, such as 38400, throws
// instead of running the line at some other speed.
speed_t speed_of(unsigned baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    default: throw std::invalid_argument("rate not supported by the test host");
    }
}

} // namespace

// Adding i >> 8 keeps 256-byte pages apart, since i * 31 alone repeats every 256 bytes. With seed
// 0x5A byte 0 is 0x5A and byte 256 is 0x5B, so swapped or repeated pages are noticed.
Bytes patterned(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + (i >> 8) + seed);
    return b;
}

// Makes room for payload and frame, then trims to the length the encoder reports. The payload 0D
// becomes 46 01 00 0D AD D1.
Bytes framed(const Bytes& payload)
{
    Bytes mail(payload.size() + radio::kMailOverhead);
    mail.resize(radio::encode_mail(payload.data(), payload.size(), mail.data(), mail.size()));
    return mail;
}

Host::~Host()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Host::open(const std::string& path, unsigned baud)
{
    fd_ = open_raw(path, speed_of(baud));
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + path);
}

// Changes the host's end alone; the caller has to time it with the module's own change.
void Host::set_rate(unsigned baud)
{
    set_speed(fd_, speed_of(baud));
}

// A partial write is an error and is not continued, so a test never goes on with half a request
// sent.
void Host::write(const Bytes& bytes)
{
    if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        throw std::runtime_error("short write to the line");
}

// Discards bytes received but not yet read; output is not touched.
void Host::flush_input()
{
    tcflush(fd_, TCIFLUSH);
}

// A timeout, a poll error and a hang-up without data all give an empty result. With a timeout of 0
// a byte already waiting is still returned.
std::optional<uint8_t> Host::read_byte(int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    uint8_t b = 0;
    if (poll(&p, 1, timeout_ms) != 1 || !(p.revents & POLLIN) || ::read(fd_, &b, 1) != 1)
        return std::nullopt;
    return b;
}

// The timeout covers the whole read, not each byte, and the result is shorter than n when it runs
// out. The remaining time is clamped to 0 because poll takes a negative timeout as waiting
// forever.
Bytes Host::read_bytes(size_t n, int timeout_ms)
{
    Bytes out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const auto b = read_byte(int(std::max<int64_t>(0, left.count())));
        if (!b)
            break;
        out.push_back(*b);
    }
    return out;
}

// A byte that breaks the silence is consumed and lost to later reads.
bool Host::quiet_for(int ms)
{
    return !read_byte(ms);
}

// Skips any STX still queued ahead of the real answer. The deadline is fixed at the start, so a
// stream of them cannot prolong the wait.
std::optional<uint8_t> Host::read_answer(int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const auto b = read_byte(int(std::max<int64_t>(0, left.count())));
        if (!b || *b != radio::kStx)
            return b;
    }
}

RadioFixture::RadioFixture(sim::RadioConfig config)
    : module_(std::make_unique<sim::RadioModule>(std::move(config)))
{
    // The images are handed over before start(), so the chip has them when the download begins.
    module_->with_chip([&](sim::RadioChip& c) {
        c.add_image(pre_loader, sim::ImageKind::PreLoader);
        c.add_image(flash_loader, sim::ImageKind::FlashLoader);
    });
    // The host is at the boot ROM's rate before the first STX goes out.
    host_.open(module_->path(), 19200);
    module_->start();
}

// Flushing first means the STX waited for is a fresh one. An empty optional compares unequal to
// any byte, so a timeout ends the download just as a wrong answer does. The result is the check
// byte the module sent for the image, left for the caller to judge.
std::optional<uint8_t> RadioFixture::boot_download(const Bytes& image)
{
    host_.flush_input();
    if (host_.read_byte(1000) != radio::kStx)
        return std::nullopt;
    const auto header = radio::boot_header(image.size());
    host_.write(Bytes(header->begin(), header->end()));
    if (host_.read_answer(1000) != radio::kAck)
        return std::nullopt;
    host_.write(image);
    return host_.read_byte(2000);
}

// The acknowledgement goes out only after the module's check byte matches the one computed here.
bool RadioFixture::boot(const Bytes& image, sim::RadioPhase expected)
{
    if (boot_download(image) != radio::check_byte(image.data(), image.size()))
        return false;
    host_.write({radio::kAck});
    return wait_phase(expected);
}

bool RadioFixture::second_stage(unsigned rate)
{
    host_.write({radio::kBaudChangeRequest});
    if (host_.read_byte(1000) != radio::kBaudChangeAnswer)
        return false;
    const uint8_t code = *radio::baud_code(rate);
    host_.write({code, code, code});
    // The host stays at the old rate until the module has moved, and only then follows; the image
    // request already goes out at the new rate.
    WaitUntil([&] { return module_->line_rate() == rate; }, 2000);
    host_.set_rate(rate);
    host_.write({radio::kImageRequest});
    if (host_.read_byte(1000) != radio::kImageAnswer)
        return false;
    const auto header = radio::second_stage_header(flash_loader.size());
    host_.write(Bytes(header->begin(), header->end()));
    // The image follows its header at once, without the acknowledgement that boot_download() waits
    // for in between.
    host_.write(flash_loader);
    if (host_.read_byte(2000) != radio::check_byte(flash_loader.data(), flash_loader.size()))
        return false;
    return wait_phase(sim::RadioPhase::FlashLoader);
}

// Polls, since the phase changes on the module's thread some time after the last byte is written.
bool RadioFixture::wait_phase(sim::RadioPhase phase, int timeout_ms)
{
    return WaitUntil([&] { return module_->phase() == phase; }, timeout_ms);
}

// Sends one mail and feeds the answer to a new receiver byte by byte, under one deadline for the
// whole confirm. Silence, a bad check sum and any other receiver error all give an empty result.
// It returns at the first whole mail and leaves later bytes on the line.
std::optional<Bytes> RadioFixture::request(const Bytes& payload, int timeout_ms)
{
    host_.write(framed(payload));
    radio::MailReceiver rx;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const auto b = host_.read_byte(int(std::max<int64_t>(0, left.count())));
        if (!b)
            return std::nullopt;
        switch (rx.feed(*b)) {
        case radio::MAIL_RECEIVED:
            // Copied out, because the receiver is local to this call.
            return Bytes(rx.payload(), rx.payload() + rx.length());
        case radio::MAIL_IN_PROGRESS:
            break;
        default:
            return std::nullopt;
        }
    }
}

} // namespace radio_test
