#pragma once

#include "sim/pty/close_watch.h"

#include <string>

namespace sim {

// A pseudo-terminal pair standing in for a serial cable. The program under test opens
// slave_path() as its serial port; a peer (or the test) drives the master end.
// The slave starts in raw mode, and one slave descriptor is kept open so the master
// reads no EIO before the program opens the port. Like a real port, the slave forgets its
// exclusive mode (TIOCEXCL) at the last close of a program holding it, however it ended,
// whatever the peer is doing then.
class PtyPair {
public:
    PtyPair();   // throws std::runtime_error when no pty or no close watch can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The ends change only on the thread that calls close_master(), close() and renew().
    int master() const { return master_; }
    const std::string& slave_path() const { return path_; }

    // Closes the master end: the program sees its line drop, as when the cable is pulled.
    void close_master();
    // Closes both ends for good; the pty vanishes.
    void close();
    // Closes both ends and opens a fresh pair, with a new slave path.
    void renew();
    // Bytes sent to the program that it has not read yet.
    int unread_by_program() const;

private:
    // With the close watch's mutex held, as everything that touches the descriptors the
    // close watch's thread touches too.
    void open_held();
    void close_held();
    void close_master_held();
    void watch_slave();
    void forget_slave();
    // Run by the close watch when the slave has been closed: drops the mode unless a program still
    // holds the slave; whether to look again, for the close may have misled it.
    bool drop_exclusive_mode();
    // Told by the master's hang-up: only where the mode keeps no process of ours out.
    bool drop_unless_held();
    // Told by the descriptors of the processes.
    bool drop_unless_open_elsewhere();

    CloseWatch& closes_;
    int master_ = -1;
    int slave_keeper_ = -1;
    std::string path_;
    int watch_ = -1;
};

// The baud rate the program has set on the line, read from the master side (0 when unknown).
unsigned line_baud(int master_fd);

} // namespace sim
