#pragma once

#include "sim/headset/headset_peer.h"
#include "sim/radio/dr9_target.h"

#include <string>
#include <vector>

namespace sim::cli {

// One simulated headset as the command line describes it.
struct HeadsetSetup {
    std::string type = "k3916-BS";
    std::string mcu = "V1.0.0.1";
    std::string hw = "HW-A";
    std::string zyv = "V2.0.0.3";
    std::vector<HeadsetPeer::AnswerRule> rules;
    std::vector<HeadsetPeer::AnswerRule> faults;   // aimed at commands; they win over rules
    bool paced = false;
    McuRestart restart;
    std::string new_mcu;   // empty: the MCU version stays after an upgrade
    std::string image;     // the file that receives the image, empty for none
    // The radio module: the loaders it knows by content, and its flash.
    std::string pre_loader;
    std::string flash_loader;
    uint32_t flash_base = 0x60000000;
    uint32_t flash_size = 0x100000;
};

struct SimConfig {
    std::vector<HeadsetSetup> headsets;
    std::string expect_spihex;   // at the end, every headset's flash must hold this file
    std::vector<Dr9TargetSetup> dr9_targets;
    std::string images;   // where DR9's stand-in target images are written; empty: nowhere
    bool help = false;
};

// How long SIGUSR1 unplugs every headset: the prober lists the ports about once a second while
// nothing answers, so it sees them gone.
constexpr int kUnpluggedMs = 2000;

// Reads the command line (argv[0] is the program). False with a message on a bad option.
bool parse_command_line(int argc, const char* const* argv, SimConfig& config, std::string& error);

std::string usage();

} // namespace sim::cli
