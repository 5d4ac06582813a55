// The simulator takes a fault on a request exactly where DR9 sends that request: to the target
// and its memory, in some run, and where the memory does not refuse it every time.
#include "target_run.h"

#include "radio/primitives.h"
#include "session/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

using namespace dr9test;

namespace {

constexpr unsigned kPort = 74;

using Names = std::set<std::string>;

// Between them these runs send every request DR9 has for a target: read backs alone, which reset
// even where nothing can be programmed, by software and by a jump; a program, one into RAM, and
// one with patch code that reads and writes 32 bits.
struct RunKind {
    bool program;
    bool ram;
    uint32_t reset_mode;
    bool patch;
};
const RunKind kRuns[] = {
    {false, false, SW_RESET_MODE, false}, {false, false, JUMP2START_ADDR_MODE, false},
    {true, false, SW_RESET_MODE, false},  {true, true, SW_RESET_MODE, false},
    {true, false, SW_RESET_MODE, true},
};

Names RequestsDr9Sends(const sim::Dr9TargetSetup& setup)
{
    const uint32_t base = sim::dr9_memory_base(setup.target, sim::dr9_memory_kind(setup));
    PatchCodeEntry patch[] = {{RD32, base, 0}, {WR32, base, 0}};
    Names sent;
    for (const RunKind& kind : kRuns) {
        TargetRun run(kPort, setup);
        const std::string hex = run.Hex({{base, Pattern(0x800, 1)}});
        run.options.IntelHexFileName = kind.program ? hex.c_str() : "";
        run.options.ReadBackBinFileName = run.Path("back.bin");
        run.options.ReadBackStartAddress = base;
        run.options.ReadBackSize = 0x800;
        run.options.TargetFreq = FREQ_20_736MHZ;
        run.options.FlashMemoryIsRAM = kind.ram;
        run.options.OptionalConfig.ResetMode = kind.reset_mode;
        run.options.PatchCodeCount = kind.patch ? 2 : 0;
        run.options.PatchCode = patch;
        EXPECT_NE(run.Run(), -1) << run.Log();   // a failure ends the run, not the test
        for (const sim::ReceivedMail& m : run.radio().record().mails)
            sent.insert(std::string(radio::primitive_name(m.payload.at(0))));
    }
    return sent;
}

Names FaultsTaken(const sim::Dr9TargetSetup& setup)
{
    Names taken;
    for (uint8_t code = radio::READ_MEM8_REQ; code < radio::LAST_PRIMITIVE; code += 2)
        if (sim::dr9_fault_acts(setup, {code, sim::MailFault::Kind::Silence}))
            taken.insert(std::string(radio::primitive_name(code)));
    return taken;
}

struct Reach {
    const char* name;
    uint32_t target;
    std::optional<sim::Dr9Memory> memory;
    sim::CfiChip::Query query;
};

void PrintTo(const Reach& r, std::ostream* out)
{
    *out << r.name;
}

class FaultReachTest : public ::testing::TestWithParam<Reach> {};

TEST_P(FaultReachTest, IsWhereDr9SendsTheRequest)
{
    const Reach& r = GetParam();
    sim::Dr9TargetSetup setup;
    setup.target = r.target;
    setup.clock = 1;
    setup.memory = r.memory;
    setup.cfi.query = r.query;
    EXPECT_EQ(FaultsTaken(setup), RequestsDr9Sends(setup));
}

using Memory = sim::Dr9Memory;
using Query = sim::CfiChip::Query;

INSTANTIATE_TEST_SUITE_P(
    Targets, FaultReachTest,
    ::testing::Values(Reach{"Target4", 4, std::nullopt, Query::Full}, Reach{"Target5Cfi", 5, std::nullopt, Query::Full},
                      Reach{"Target5Ram", 5, Memory::Ram, Query::Full},
                      Reach{"Target9QueryAlone", 9, Memory::CfiFlash, Query::AloneOnly},
                      Reach{"Target9NoCfi", 9, Memory::CfiFlash, Query::None}, Reach{"Target6", 6, std::nullopt, Query::Full},
                      Reach{"Target11", 11, std::nullopt, Query::Full}, Reach{"Target12", 12, std::nullopt, Query::Full},
                      Reach{"Target13", 13, std::nullopt, Query::Full}),
    [](const ::testing::TestParamInfo<Reach>& i) { return std::string(i.param.name); });

} // namespace
