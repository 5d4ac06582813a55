#pragma once

#include "sim/pty/close_watch.h"

#include <string>

namespace sim {

// A pseudo-terminal pair standing in for a serial cable. The program under test opens
// slave_path() as its serial port; a peer (or the test) drives the master end.
// The slave starts in raw mode, and one slave descriptor is kept open so the master
// reads no EIO before the program opens the port. Like a real port, the slave forgets its
// exclusive mode (TIOCEXCL) once the last program holding it has let it go, however it ended.
class PtyPair {
public:
    PtyPair();   // throws std::runtime_error when no pty can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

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

    // Readable when the program has closed the slave: then call take_closes().
    int closes_fd() const { return closes_.fd(); }
    // Drops the exclusive mode once no program holds the slave: the pty keeps it while our own
    // descriptors stay open, where a real port's driver drops it at its last close.
    void take_closes();

private:
    void open();

    int master_ = -1;
    int slave_keeper_ = -1;
    std::string path_;
    CloseWatch closes_;
};

// The baud rate the program has set on the line, read from the master side (0 when unknown).
unsigned line_baud(int master_fd);

} // namespace sim
