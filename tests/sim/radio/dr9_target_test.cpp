// The simulated DR9 target's internal flash, refusing what a real one would not do.
#include "sim/radio/internal_flash.h"

#include "radio/bytes.h"

#include <gtest/gtest.h>

namespace {

// One 32-bit write as WRITE_MEM32_REQ hands it over.
bool Write32(sim::InternalFlash& f, uint32_t addr, uint32_t value)
{
    uint8_t data[4];
    radio::put_le32(data, value);
    return f.write(addr, data, 4, 4);
}

bool Command(sim::InternalFlash& f, uint16_t command)
{
    uint8_t data[2];
    radio::put_le16(data, command);
    return f.write(0xFF7400, data, 2, 2);
}

uint16_t Control(sim::InternalFlash& f)
{
    uint8_t data[2];
    f.read(0xFF7400, data, 2, 2);
    return radio::get_le16(data);
}

// Gives up after ten looks, so a bit that stays set cannot hang the test. The mask includes the
// 0x0020 that an unlock write raises.
void WaitIdle(sim::InternalFlash& f)
{
    for (int i = 0; i < 10 && (Control(f) & 0x0130); ++i) {
    }
}

TEST(InternalFlash, TakesOnlyTheExactSequences)
{
    sim::InternalFlash f;
    const uint8_t data[4] = {1, 2, 3, 4};

    EXPECT_FALSE(f.program(0xF0000, data, 4)) << "not in program mode";
    EXPECT_FALSE(Write32(f, 0xF0000, 0xFFFFFFFF)) << "no command";

    ASSERT_TRUE(Command(f, 0x000A));
    EXPECT_FALSE(Write32(f, 0xF0000 + 0xAAA8, 0x55555555)) << "the second unlock first";
    // The refused write did not cancel the command: the first unlock is taken without setting
    // 0x000A again.
    ASSERT_TRUE(Write32(f, 0xF0000 + 0x5554, 0xAAAAAAAA));
    EXPECT_EQ(Control(f) & 0x0020, 0x0020);
    // The right write at the wrong time: it is refused while busy and has to be sent again once
    // idle.
    EXPECT_FALSE(Write32(f, 0xF0000 + 0xAAA8, 0x55555555)) << "while the unlock is busy";
    WaitIdle(f);
    ASSERT_TRUE(Write32(f, 0xF0000 + 0xAAA8, 0x55555555));
    WaitIdle(f);
    // Both unlocks went to the bank at 0xF0000, so the last write must go there too; refused, it
    // leaves no erase on record.
    EXPECT_FALSE(Write32(f, 0x130000, 0xFFFFFFFF)) << "another bank than the unlocks'";
    EXPECT_TRUE(f.erases().empty());

    // A new command needs both unlocks again, each waited out.
    ASSERT_TRUE(Command(f, 0x0006));
    ASSERT_TRUE(Write32(f, 0xF0000 + 0x5554, 0xAAAAAAAA));
    WaitIdle(f);
    ASSERT_TRUE(Write32(f, 0xF0000 + 0xAAA8, 0x55555555));
    WaitIdle(f);
    EXPECT_FALSE(Write32(f, 0xF0400, 0xFFFFFFFF)) << "the high command in bank 0";

    ASSERT_TRUE(Command(f, 0x000D));
    EXPECT_TRUE(f.program(0xF0000, data, 4));
    // A refused command changes nothing, so the same write is repeated after the wait and then
    // reads back as 0.
    EXPECT_FALSE(Command(f, 0)) << "while programming is busy";
    WaitIdle(f);
    EXPECT_TRUE(Command(f, 0));
    EXPECT_EQ(Control(f), 0);
}

} // namespace
