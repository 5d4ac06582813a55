#pragma once

#include "spihex.h"

#include <cstdint>
#include <string>
#include <vector>

// One read pass over a .spihex text, cut into lines as the worker reads them (at most 99
// characters, or through a line feed), with every packet and the erase requests kept.
struct SpihexPass {
    struct SentPacket {
        uint32_t address;
        uint16_t words;
        std::vector<uint8_t> data;
    };

    spihex::Error error = spihex::Error::None;
    bool no_end = false;   // the text ran out before the end record
    std::vector<SentPacket> packets;
    std::vector<st_flash_region> regions;
    std::vector<uint32_t> erases;

    bool ok() const { return error == spihex::Error::None && !no_end; }
};

// refuse_packet: the sink refuses the packet with this index (counted from 0); -1 takes all.
SpihexPass RunSpihexPass(const std::string& text, int refuse_packet = -1);

// Lines as a 100-byte readLine buffer takes them.
std::vector<std::string> SpihexLines(const std::string& text);

// Empty when every region is the gap-free run of its packets and carries their CRC-32;
// otherwise what is wrong.
std::string SpihexPassFlaw(const SpihexPass& pass);
