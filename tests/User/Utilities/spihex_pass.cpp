/*
 * Runs the spihex parser and packet builder over a text held in memory and records what comes out,
 * for tests to inspect. SpihexLines cuts the text, RunSpihexPass feeds the parsed records to the
 * builder and collects packets, regions and erase addresses, and SpihexPassFlaw checks that the
 * packets fill the regions exactly and match their CRCs.
 */
#include "spihex_pass.h"

#include "radio/crc.h"

#include <cstring>

std::vector<std::string> SpihexLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t n = 0;
        // Cuts as fgets does with a buffer of kLineBuffer: at most kLineBuffer - 1 characters, the
        // newline included; a longer line goes on in the next piece.
        while (at + n < text.size() && n < spihex::kLineBuffer - 1) {
            if (text[at + n++] == '\n')
                break;
        }
        lines.push_back(text.substr(at, n));
        at += n;
    }
    return lines;
}

SpihexPass RunSpihexPass(const std::string& text, int refuse_packet)
{
    SpihexPass pass;
    spihex::PacketBuilder builder([&](const spihex::Packet& p) {
        // Counts from 0: with refuse_packet 2, two packets are kept and the third is refused. A
        // negative number refuses none.
        if (int(pass.packets.size()) == refuse_packet)
            return false;
        pass.packets.push_back({p.address, p.words, std::vector<uint8_t>(p.data, p.data + p.size)});
        return true;
    });
    spihex::PacketBuilder::Status status = spihex::PacketBuilder::Status::More;
    for (const std::string& line : SpihexLines(text)) {
        st_hex_record record;
        // strlen ends the line at a NUL inside it, so what follows the NUL is not parsed.
        pass.error = spihex::parse_line(line.c_str(), strlen(line.c_str()), record);
        if (pass.error != spihex::Error::None)
            return pass;
        status = builder.take(record);
        if (status != spihex::PacketBuilder::Status::More)
            break;
    }
    pass.error = builder.error();
    // Still More after the last line means that the text ran out before the builder finished.
    pass.no_end = status == spihex::PacketBuilder::Status::More;
    pass.regions.assign(builder.regions(), builder.regions() + builder.region_count());
    for (const st_flash_region& r : pass.regions) {
        for (uint32_t k = 0; k < spihex::erase_request_count(r); ++k)
            pass.erases.push_back(r.start + k * spihex::kSectorSize);
    }
    return pass;
}

std::string SpihexPassFlaw(const SpihexPass& pass)
{
    size_t next = 0;
    for (size_t i = 0; i < pass.regions.size(); ++i) {
        const st_flash_region& r = pass.regions[i];
        uint32_t at = r.start;
        std::vector<uint8_t> bytes;
        // next runs on across the regions, so the packets must come in region order. For a region
        // from 0x8000 to 0x8040 with 32-byte packets, at goes to 0x8020 and then 0x8040, which
        // ends the loop.
        while (next < pass.packets.size() && at < r.end) {
            const SpihexPass::SentPacket& p = pass.packets[next++];
            if (p.address != at)
                return "region " + std::to_string(i) + " has a hole at " + std::to_string(at);
            if (p.words * 2u != p.data.size())
                return "a packet's word count is not half its size";
            bytes.insert(bytes.end(), p.data.begin(), p.data.end());
            at += uint32_t(p.data.size());
        }
        if (at != r.end)
            return "region " + std::to_string(i) + " ends at " + std::to_string(r.end) + ", its packets at "
                   + std::to_string(at);
        if (r.crc != radio::crc32(bytes.data(), bytes.size()))
            return "region " + std::to_string(i) + " has the wrong CRC";
        if (i > 0 && r.start < pass.regions[i - 1].end)
            return "region " + std::to_string(i) + " overlaps the one before";
    }
    if (next != pass.packets.size())
        return "packets outside every region";
    return "";
}
