#pragma once

#include "target_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace dr9test {

// Stand-ins of every target image, one set for the whole process (DR9_TARGET_DIR names it), whose
// folder is removed at its exit.
const TargetImageFiles& StandInImages();

// A DR9 target booting from its boot ROM, served in-process on a pty, and whole sessions against
// it started as the console starts one: its port, its target, console defaults otherwise, logging
// (LogOn) into a folder of its own and reporting to RecordProgress. Paced, bytes cross the line
// at its rate both ways; else as fast as the pty takes them.
class TargetRun {
public:
    TargetRun(unsigned port, sim::Dr9TargetSetup setup, bool paced = false);
    TargetRun(const TargetRun&) = delete;
    TargetRun& operator=(const TargetRun&) = delete;

    // Runs one session and waits for its end: its result, or -1 when it did not end in time.
    int Run(int timeout_ms = 30000);
    // How long the last run took, in milliseconds.
    long RunMs() const { return run_ms_; }

    ProgramOptions options;
    TempDir dir;

    uint32_t id() const { return options.SessionId; }
    sim::RadioModule& radio() { return *radio_; }
    // The session's events without its texts, each run of one value event as one.
    std::vector<uint32_t> Steps();
    std::vector<std::string> Texts() { return TextsOf(id()); }
    std::string Log() const;
    std::string StampedLog() const { return ReadFile(log_path_); }
    std::vector<std::vector<uint8_t>> Requests(uint8_t primitive) { return RequestsOf(*radio_, primitive); }
    // A file in the run's folder, its name kept as long as the run.
    const char* Path(const std::string& name) { return paths_.emplace_back(dir.file(name)).c_str(); }
    // The run's hex file, made of the pieces.
    const char* Hex(const std::vector<HexPiece>& pieces)
    {
        WriteHexFile(dir, "image.hex", pieces);
        return Path("image.hex");
    }
    // Sets the run to program the image at base and read it back into a file of its own.
    void ProgramAndReadBack(uint32_t base, const std::vector<uint8_t>& image);
    // After such a run: the target's memory and the read-back file both hold the image.
    ::testing::AssertionResult HoldsImage(uint32_t base, const std::vector<uint8_t>& image);

private:
    std::unique_ptr<sim::RadioModule> radio_;
    std::string log_path_;
    std::deque<std::string> paths_;
    long run_ms_ = 0;
};

// The file holds exactly these bytes (a failure says so without dumping them).
::testing::AssertionResult FileHolds(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace dr9test
