/*
 * Puts the simulated chip behind a line that a host can open: incoming bytes and ticks are passed
 * to the chip, and its rate changes set the pacing. Queries reach the chip through with_chip() or
 * call(), because it must be driven by one thread.
 */
#include "sim/radio/radio_module.h"

namespace sim {

namespace {
constexpr int kTickMs = 5;   // fine enough for a 20 ms STX period and the idle limits
}

RadioModule::RadioModule(RadioConfig config, std::unique_ptr<TargetMemory> memory)
    : line_(*this, config.pace), chip_(line_, std::move(config), std::move(memory))
{
    // Read from the chip, as config has been moved from.
    set_pace_received(chip_.config().pace_received);
    set_tick_ms(kTickMs);
}

RadioModule::~RadioModule()
{
    // Must come before chip_ is destroyed, since on_bytes() and on_tick() use it.
    stop();
}

void RadioModule::Line::set_rate(unsigned baud)
{
    m_.set_pace_baud(pace_ ? baud : 0);
}

std::chrono::steady_clock::time_point RadioModule::Line::heard_until() const
{
    return steady_time(m_.heard_until_ns());
}

void RadioModule::on_bytes(const uint8_t* data, size_t size)
{
    chip_.on_bytes(data, size);
}

void RadioModule::on_tick()
{
    chip_.on_tick();
}

RadioPhase RadioModule::phase()
{
    return with_chip([](RadioChip& c) { return c.phase(); });
}

RadioRecord RadioModule::record()
{
    // The lambda returns by value, so the record is copied inside with_chip().
    return with_chip([](RadioChip& c) { return c.record(); });
}

unsigned RadioModule::line_rate()
{
    return with_chip([](RadioChip& c) { return c.line_rate(); });
}

unsigned RadioModule::host_rate()
{
    unsigned rate = 0;
    call([&] { rate = program_baud(); });
    return rate;
}

std::vector<uint8_t> RadioModule::read_memory(uint32_t addr, size_t size)
{
    std::vector<uint8_t> out(size);
    call([&] { chip_.memory().read(addr, out.data(), size, 1); });
    return out;
}

} // namespace sim
