/*
 * Finds the target's clock by setting the PC's port to each candidate rate in turn and listening
 * for the boot ROM's STX. A clock already set in the options skips the search. Silence at every
 * rate still returns success, so the caller has to look at TargetFreq for the outcome.
 */
#include "engine.h"

#include "radio/boot.h"
#include "session/errors.h"
#include "session/options.h"
#include "session/session.h"
#include "sio/sio.h"

namespace {

// The rate at which the boot ROM sends its STX at each clock that can be told apart.
struct ClockRate {
    uint32_t rate;
    int32_t freq;
};
constexpr ClockRate kClockRates[] = {
    {9600, FREQ_10_368MHZ}, {19200, FREQ_20_736MHZ}, {22222, FREQ_24MHZ}, {11111, FREQ_12MHZ},
};
constexpr uint32_t kRestingRate = 9600;
constexpr uint32_t kStxWaitMs = 1000;
constexpr uint32_t kDropWaitMs = 300;

} // namespace

int DetectTargetClock(FlashLoaderSession* session)
{
    ProgramOptions& o = session->Options;
    uint8_t b = 0;
    if (o.TargetFreq == FREQ_AUTO_DETECT) {
        for (const ClockRate& c : kClockRates) {
            if (const int r = SetPcBaudrate(session, c.rate))
                return r;
            // Only one byte is judged at each rate, so a silent target costs about four seconds in
            // all.
            if (SioWaitByte(session, kStxWaitMs, b) && b == radio::kStx) {
                o.TargetFreq = c.freq;
                return DR9_SUCCESS;
            }
        }
        if (const int r = SetPcBaudrate(session, kRestingRate))
            return r;
    }
    // Takes up one more byte if it comes within 300 ms; none coming is no error.
    SioWaitByte(session, kDropWaitMs, b);
    return DR9_SUCCESS;
}
