// The register patch code against a simulated target's registers over a pty.
#include "target_link.h"

#include "engine/engine.h"
#include "radio/bytes.h"
#include "radio/primitives.h"
#include "session/errors.h"

#include <gtest/gtest.h>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;

namespace {

// Puts a table of entries into the options of an open link, calls RunPatchCode on its session and
// judges it by the code returned and by the mails the simulated radio recorded. The recorded mails
// show which entries went out, in what order and where the run stopped.
constexpr unsigned kPort = 80;

TEST(PatchCode, RunsTheEntriesInOrderAndSkipsUnknownOperations)
{
    sim::Dr9TargetSetup setup;
    setup.target = 5;
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    // Operation 7 is none of the four known ones: five entries give four mails, and the run still
    // succeeds.
    const PatchCodeEntry entries[] = {
        {WR16, 0xFF540C, 0xABCD1234}, {7, 0xFF4800, 0}, {RD16, 0xFF4800, 0},
        {WR32, 0xFF0014, 0x00120000}, {RD32, 0xFF0014, 0},
    };
    link.options().PatchCodeCount = std::size(entries);
    // The options hold only a pointer, so the entries must live until RunPatchCode returns.
    link.options().PatchCode = const_cast<PatchCodeEntry*>(entries);

    EXPECT_EQ(RunPatchCode(link.session()), DR9_SUCCESS);

    std::vector<Bytes> sent;
    for (const sim::ReceivedMail& m : link.radio().record().mails)
        sent.push_back(m.payload);
    // Behind the primitive byte come the address in four bytes and a count in two, both little
    // endian: 0xFF540C goes out as 0C 54 FF 00. The count is in units of the access width, so it
    // is 1 for 16 and 32 bits alike. WR16 sends just the low half of its value, 34 12 out of
    // 0xABCD1234.
    EXPECT_EQ(sent, (std::vector<Bytes>{
                        {radio::WRITE_MEM16_REQ, 0x0C, 0x54, 0xFF, 0x00, 0x01, 0x00, 0x34, 0x12},
                        {radio::READ_MEM16_REQ, 0x00, 0x48, 0xFF, 0x00, 0x01, 0x00},
                        {radio::WRITE_MEM32_REQ, 0x14, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x12, 0x00},
                        {radio::READ_MEM32_REQ, 0x14, 0x00, 0xFF, 0x00, 0x01, 0x00},
                    }));
    EXPECT_EQ(link.radio().with_chip([](sim::RadioChip& c) {
        return static_cast<sim::ChipMemory&>(c.memory()).register_value(0xFF540C, 2);
    }), 0x1234u);
}

TEST(PatchCode, TheFirstFailureEndsTheRun)
{
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    // Nothing answers a write there: the flash loader refuses it.
    const PatchCodeEntry entries[] = {{WR32, 0x00000010, 1}, {RD16, 0x40103200, 0}};
    link.options().PatchCodeCount = std::size(entries);
    link.options().PatchCode = const_cast<PatchCodeEntry*>(entries);

    EXPECT_EQ(RunPatchCode(link.session()), DR9_NO_ACKNOWLEDGE);
    // One mail means that the refused write was not repeated and that the RD16 behind it was not
    // sent.
    EXPECT_EQ(link.radio().record().mails.size(), 1u);
}

// Each operation's confirm must be its own: another one ends the run with 2 at that entry.
TEST(PatchCode, AnEntryAnsweredByAnotherConfirmEndsTheRunWith2)
{
    const struct {
        const char* name;
        PatchCodeEntry entry;
        uint8_t request;
    } cases[] = {
        {"WR16", {WR16, 0xFF540C, 0x1234}, radio::WRITE_MEM16_REQ},
        {"RD16", {RD16, 0xFF4800, 0}, radio::READ_MEM16_REQ},
        {"WR32", {WR32, 0xFF0014, 0x00120000}, radio::WRITE_MEM32_REQ},
        {"RD32", {RD32, 0xFF0014, 0}, radio::READ_MEM32_REQ},
    };
    for (const auto& c : cases) {
        sim::Dr9TargetSetup setup;
        setup.target = 5;
        // The fault starts with the first such request and stays, so a second try would get the
        // wrong confirm too.
        setup.mail_faults = {{c.request, sim::MailFault::Kind::WrongPrimitive, 1, sim::Fault::kAlways}};
        TargetLink link(kPort, setup);
        ASSERT_TRUE(link.open());
        // The second entry is there to be missed: had the run gone on, it would show up as a
        // second mail.
        const PatchCodeEntry entries[] = {c.entry, {WR32, 0xFF0054, 0x47}};
        link.options().PatchCodeCount = std::size(entries);
        link.options().PatchCode = const_cast<PatchCodeEntry*>(entries);

        EXPECT_EQ(RunPatchCode(link.session()), DR9_NO_ACKNOWLEDGE) << c.name;
        EXPECT_EQ(link.radio().record().mails.size(), 1u) << c.name << ": answered once, the next entry not sent";
    }
}

} // namespace
