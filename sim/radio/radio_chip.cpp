/*
 * Carries the chip's clocked line, its restarts and the hand-over to a downloaded image. Host
 * bytes enter through on_bytes(), are dropped if the rates do not fit, and go to the handler of
 * the current phase; on_tick() does what depends on time: power coming back, STX, stalled
 * downloads, noise. What goes out passes through send(), which garbles it for a host at another
 * rate. phase_, step_ and rate_ are shared by these paths without a lock.
 */
#include "sim/radio/radio_chip.h"

#include <cstdlib>
#include <thread>

namespace sim {

bool Fault::fire()
{
    // A positive count is used up by each strike, so next(2) strikes twice and then stays 0;
    // kAlways is negative and is left as it is.
    if (times == 0)
        return false;
    if (times > 0)
        --times;
    return true;
}

RadioChip::RadioChip(RadioLine& line, RadioConfig config, std::unique_ptr<TargetMemory> memory)
    : line_(line),
      config_(std::move(config)),
      memory_(memory ? std::move(memory) : std::make_unique<FlatFlash>(0x60000000, 0x100000)),
      flash_loader_(*memory_, config_.identity)
{
    // This calls line_.set_rate(), so the line must already be usable while the chip is being
    // constructed.
    power_on();
}

void RadioChip::add_image(std::vector<uint8_t> image, ImageKind kind, ImageRates rates)
{
    images_.push_back({std::move(image), kind, rates});
}

void RadioChip::power_on()
{
    start(config_.flash_loader_at_power_on);
}

void RadioChip::start(bool loader)
{
    phase_ = loader ? RadioPhase::FlashLoader : RadioPhase::BootRom;
    step_ = loader ? Step::Mail : Step::WaitSoh;
    // With the defaults, 9600 at 10.368 MHz becomes 19200 on the 20.736 MHz crystal.
    rate_ = rate_on_clock(config_.boot_base_rate, kClock10M);
    change_clock_hz_ = 0;
    // Goes straight to the line: a start adds no entry to record_.line_rates, as set_rate() would.
    line_.set_rate(rate_);
    next_stx_ = Clock::now();
    power_back_.reset();
    receiver_.reset();
    answer_again_.clear();
    noise_until_.reset();
    held_bytes_.clear();
}

void RadioChip::on_bytes(const uint8_t* data, size_t size)
{
    // The host's rates once for what came: asking the line costs a system call, and one for
    // every byte made a paced mail take longer than the line.
    const unsigned host = line_.host_rate();
    const unsigned before = line_.host_rate_before();
    for (size_t i = 0; i < size; ++i) {
        if (noise_until_) {
            // Keeps this byte and the rest in order; a mail completed earlier in this same loop
            // may have begun the noise. stream_noise() feeds them back.
            held_bytes_.insert(held_bytes_.end(), data + i, data + size);
            return;
        }
        // Byte by byte: the chip's own rate may change within what came.
        if (!rate_fits(host) && !rate_fits(before)) {
            ++record_.bytes_at_wrong_rate;
            continue;
        }
        if (faults_.drop_received_byte.fire())
            continue;
        switch (phase_) {
        case RadioPhase::BootRom: boot_byte(data[i]); break;
        case RadioPhase::PreLoader: stage_byte(data[i]); break;
        case RadioPhase::FlashLoader: mail_byte(data[i]); break;
        case RadioPhase::Halted: break;
        }
        // Set after the handler, so that idle_ms() inside it still gives the pause before this
        // byte. Lost bytes do not count as activity.
        last_rx_ = Clock::now();
    }
}

void RadioChip::on_tick()
{
    if (power_back_ && Clock::now() >= *power_back_)
        start(false);
    if (phase_ == RadioPhase::BootRom && step_ == Step::WaitSoh)
        send_stx_when_due();
    abandon_stalled_download();
    if (noise_until_)
        stream_noise();
}

void RadioChip::send(const uint8_t* data, size_t size)
{
    if (faults_.silent)
        return;
    if (rate_fits(line_.host_rate())) {
        line_.send(data, size);
        return;
    }
    // Sampled at the wrong rate every byte reads as another one.
    std::vector<uint8_t> misread(data, data + size);
    for (uint8_t& b : misread)
        b = uint8_t(~b);
    line_.send(misread.data(), misread.size());
}

void RadioChip::set_rate(unsigned baud)
{
    rate_ = baud;
    record_.line_rates.push_back(baud);
    line_.set_rate(baud);
}

unsigned RadioChip::rate_on_clock(unsigned rate, uint32_t built_for_hz) const
{
    if (built_for_hz == 0)
        return rate;
    // The product needs 64 bits: 115200 * 20736000 is far beyond 32.
    return unsigned(uint64_t(rate) * config_.clock_hz / built_for_hz);
}

void RadioChip::change_rate(unsigned rate)
{
    set_rate(rate_on_clock(rate, change_clock_hz_));
}

bool RadioChip::rate_fits(unsigned host) const
{
    // Strictly under 2 %: at 115200 a difference of 2303 passes (115150 < 115200), 2304 does not.
    // An unknown host rate (0) fits.
    return host == 0 || std::abs(long(host) - long(rate_)) * 50 < long(rate_);
}

int RadioChip::idle_ms() const
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(line_.heard_until() - last_rx_).count());
}

void RadioChip::wait_when_late()
{
    if (faults_.late_answer.fire())
        std::this_thread::sleep_for(std::chrono::milliseconds(faults_.late_ms));
}

void RadioChip::run_image(const std::vector<uint8_t>& image)
{
    for (const Registered& r : images_) {
        // Whole contents are compared, and the first registered match wins.
        if (r.image != image)
            continue;
        if (r.rates.start_rate)
            set_rate(rate_on_clock(r.rates.start_rate, r.rates.start_clock_hz));
        // Taken over even when 0, so no clock of an earlier image lingers.
        change_clock_hz_ = r.rates.change_clock_hz;
        if (r.kind == ImageKind::PreLoader) {
            phase_ = RadioPhase::PreLoader;
            step_ = Step::WaitBaudRequest;
        } else {
            phase_ = RadioPhase::FlashLoader;
            step_ = Step::Mail;
            receiver_.reset();
        }
        return;
    }
    phase_ = RadioPhase::Halted;
}

} // namespace sim
