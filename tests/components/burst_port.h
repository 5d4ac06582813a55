#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace dr9test {

// Noise on a line, from the first read on.
struct Burst {
    uint32_t ms = 0;         // how long it lasts; 0: for ever
    uint32_t chunk_ms = 0;   // handed over in chunks this far apart, as a USB adaptor does; 0: a read
                             // always finds some
    int byte = -1;           // the byte it repeats; -1: random bytes
};

void PrintTo(const Burst& burst, std::ostream* out);

// A serial port in place of the system's whose line brings a burst of noise, and after it answers
// each write with the same bytes. Without chunks a read always finds noise while the burst lasts,
// however late the machine runs the reader: the limits of the waits and drops are tested as they
// are meant, not as a busy machine happens to run them. One at a time.
class BurstPort {
public:
    explicit BurstPort(const Burst& burst, std::vector<uint8_t> answer = {});
    ~BurstPort();
    BurstPort(const BurstPort&) = delete;
    BurstPort& operator=(const BurstPort&) = delete;

    // Ends the burst now.
    void end();

    // Writes so far, and those made once the burst was over.
    int writes() const;
    int writes_after_burst() const;
};

} // namespace dr9test
