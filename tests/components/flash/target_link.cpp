/*
 * Sets up a simulated radio and a flash loader session joined to it by a port, and gives tests the
 * helpers to program an image and inspect the outcome. A test writes and loads a hex file,
 * identifies and programs the flash through the session, then compares the simulated memory with
 * the image or reads back the erases, requests, texts and log.
 */
#include "target_link.h"

#include "hex_text.h"
#include "sio/sio.h"

namespace dr9test {

// The log path comes from dir_, which works because dir_ is declared, and so constructed, before
// log_path_.
TargetLink::TargetLink(unsigned port, sim::Dr9TargetSetup setup, bool paced) : log_path_(dir_.file("flash.log"))
{
    setup.flash_loader_at_power_on = true;
    setup.pace = setup.pace_received = paced;
    radio_ = sim::make_dr9_target(setup, [](const std::string&) { return std::vector<uint8_t>{}; });
    radio_->start();
    // The radio is started and its path tied to the port number before OpenSIO opens that number.
    UsePort(port, radio_->path());
    session_.Options = ConsoleOptions(UniqueSessionId(), log_path_);
    session_.Options.Target = setup.target;
    session_.Options.TargetFreq = setup.clock;
    OpenSessionLog(session_, log_path_, LogOn);
    open_ = OpenSIO(&session_, port, radio_->line_rate());
}

TargetLink::~TargetLink()
{
    // Members are destroyed after this body, so the radio and the log's folder still exist while
    // the port and the log close.
    CloseSIO(&session_);
    CloseSessionLog(session_);
}

std::vector<sim::EraseRecord> ErasesOf(sim::RadioModule& radio)
{
    return radio.with_chip([](sim::RadioChip& c) { return c.memory().erases(); });
}

std::vector<std::vector<uint8_t>> RequestsOf(sim::RadioModule& radio, uint8_t primitive)
{
    std::vector<std::vector<uint8_t>> found;
    for (const sim::ReceivedMail& m : radio.record().mails)
        if (m.payload[0] == primitive)
            found.push_back(m.payload);
    return found;
}

std::vector<std::string> TextsOf(uint32_t session_id)
{
    std::vector<std::string> found;
    for (const Progress& p : ProgressOf(session_id))
        if (p.event == TEXT_STRING_PROGRESS_EVENT)
            found.push_back(p.text);
    return found;
}

std::string TargetLink::log() const
{
    return WithoutLineNumbers(WithoutStamps(ReadFile(log_path_)));
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    // Values stay within 0 to 250, so no byte equals the 0xFF of blank image bytes; seed 1 gives
    // 1, 14, 27.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t((i * 13 + seed) % 251);
    return bytes;
}

std::string WriteHexFile(const TempDir& dir, const std::string& name, const std::vector<HexPiece>& pieces)
{
    std::string text;
    for (const HexPiece& p : pieces)
        text += HexDataText(p.address, p.bytes);
    return dir.write(name, text + HexEndText());
}

HexImage LoadHex(const std::string& path)
{
    HexImage hex;
    LoadIntelHexFile(path.c_str(), hex);
    return hex;
}

int IdentifyAndProgram(FlashLoaderSession* session, const HexImage& hex, FlashInfo* identified)
{
    session->Options.HexFileStartAddress = hex.Start;
    session->Options.HexFileSize = hex.Size;
    FlashInfo info;
    if (const int r = IdentifyFlash(session, hex.Start, hex, info))
        return r;
    // Copied before programming, so the caller has the flash info even if ProgramFlash fails; if
    // identifying fails, it stays untouched.
    if (identified)
        *identified = info;
    return ProgramFlash(session, info, hex);
}

long FirstDifference(const std::vector<uint8_t>& memory, uint32_t base, const HexImage& hex)
{
    for (uint32_t k = 0; k < hex.Size; ++k) {
        if (!(hex.InUse[k / 8] & (1u << (k % 8))))
            continue;
        // The 64-bit sum cannot wrap at the top of the address space. An address below base turns
        // into a huge value, which the size check reports as a difference instead of reading
        // outside memory.
        const uint64_t at = uint64_t(hex.Start) + k - base;
        if (at >= memory.size() || memory[size_t(at)] != hex.Image[k])
            return long(k);
    }
    return -1;
}

} // namespace dr9test
