/*
 * Plays a fixed list of steps against the program on the other end of the line. Incoming bytes are
 * recorded and counted, and both new bytes and ticks check whether the next steps are due. A tick
 * is what lets a step that waits for zero bytes fire before the program has sent anything.
 */
#include "script_peer.h"

#include <chrono>
#include <thread>

ScriptPeer::ScriptPeer(std::vector<Step> steps) : steps_(std::move(steps))
{
    set_tick_ms(1);
}

ScriptPeer::~ScriptPeer()
{
    stop();
}

void ScriptPeer::send_now(const Bytes& bytes)
{
    call([&] { send(bytes); });
}

ScriptPeer::Bytes ScriptPeer::received()
{
    Bytes out;
    call([&] { out = received_; });
    return out;
}

std::vector<unsigned> ScriptPeer::rates()
{
    std::vector<unsigned> out;
    call([&] { out = rates_; });
    return out;
}

void ScriptPeer::on_bytes(const uint8_t* data, size_t size)
{
    received_.insert(received_.end(), data, data + size);
    counted_ += size;
    fire_due_steps();
}

void ScriptPeer::on_tick()
{
    fire_due_steps();
}

void ScriptPeer::fire_due_steps()
{
    while (next_ < steps_.size() && counted_ >= steps_[next_].after) {
        const Step& step = steps_[next_++];
        // Surplus bytes count towards the next step: with 10 bytes in and steps after 4 and 6, the
        // first leaves 6 and the second fires in the same loop.
        counted_ -= step.after;
        rates_.push_back(program_baud());
        for (size_t i = 0; i < step.parts.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step.gap_ms));
            send(step.parts[i]);
        }
        if (step.pull_cable)
            drop_line();
    }
}
