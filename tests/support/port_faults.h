#pragma once

#include <QString>

// Serial ports that refuse, put in place of the system's port operations while the object lives:
// a refused rate change fails, a refused write takes nothing. Ports are named by the path they
// are opened on. One at a time; the faults may be added while ports are in use, from any thread.
class PortFaults {
public:
    PortFaults();
    ~PortFaults();
    PortFaults(const PortFaults&) = delete;
    PortFaults& operator=(const PortFaults&) = delete;

    // The port at this path refuses this rate from now on.
    void refuse_rate(const QString& path, int baud);
    // The port at this path refuses every write from now on.
    void refuse_writes(const QString& path);
};
