#pragma once

#include "dr9_test_support.h"

#include "flash/flash.h"
#include "hexfile/hexfile.h"
#include "sim/radio/dr9_target.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dr9test {

// Runs fn(memory) on the peer thread with a DR9 target's program memory as its kind.
template <class Memory, class Fn>
auto WithProgramMemory(sim::RadioModule& radio, Fn&& fn)
{
    return radio.with_chip([&](sim::RadioChip& c) {
        auto& chip = static_cast<sim::ChipMemory&>(c.memory());
        return fn(static_cast<Memory&>(chip.program_memory()));
    });
}
std::vector<sim::EraseRecord> ErasesOf(sim::RadioModule& radio);
// The requests the flash loader got with this primitive, in order.
std::vector<std::vector<uint8_t>> RequestsOf(sim::RadioModule& radio, uint8_t primitive);
// The texts a session reported, in order.
std::vector<std::string> TextsOf(uint32_t session_id);

// A DR9 target whose flash loader runs from power-on, on a pty, and a session of that target with
// its port open on the line at the chip's rate, reporting to RecordProgress under a SessionId of its
// own and logging (LogOn) into a folder of its own. The session runs on the test's thread. Paced,
// bytes cross the line at its rate both ways; else as fast as the pty takes them.
class TargetLink {
public:
    TargetLink(unsigned port, sim::Dr9TargetSetup setup, bool paced = false);
    ~TargetLink();
    TargetLink(const TargetLink&) = delete;
    TargetLink& operator=(const TargetLink&) = delete;

    bool open() const { return open_; }
    FlashLoaderSession* session() { return &session_; }
    ProgramOptions& options() { return session_.Options; }
    uint32_t id() const { return session_.Options.SessionId; }
    sim::RadioModule& radio() { return *radio_; }

    template <class Memory, class Fn>
    auto with_memory(Fn&& fn)
    {
        return WithProgramMemory<Memory>(*radio_, std::forward<Fn>(fn));
    }
    std::vector<sim::EraseRecord> erases() { return ErasesOf(*radio_); }
    std::vector<std::vector<uint8_t>> requests(uint8_t primitive) { return RequestsOf(*radio_, primitive); }
    std::vector<std::string> texts() { return TextsOf(id()); }
    std::string log() const;
    std::string stamped_log() const { return ReadFile(log_path_); }

private:
    TempDir dir_;
    std::string log_path_;
    std::unique_ptr<sim::RadioModule> radio_;
    FlashLoaderSession session_{};
    bool open_ = false;
};

// n bytes that differ from their neighbours and from another seed's, never all 0xFF in a word.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed);

// Pieces of data at their addresses, written as a hex file in dir; returns its path.
struct HexPiece {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
std::string WriteHexFile(const TempDir& dir, const std::string& name, const std::vector<HexPiece>& pieces);
HexImage LoadHex(const std::string& path);

// Identifies the flash at the image's start and programs the image by the session's method.
int IdentifyAndProgram(FlashLoaderSession* session, const HexImage& hex, FlashInfo* identified = nullptr);

// The first offset of the image whose byte from the file differs in memory (which starts at
// base); -1 when every byte from the file is there.
long FirstDifference(const std::vector<uint8_t>& memory, uint32_t base, const HexImage& hex);

} // namespace dr9test
