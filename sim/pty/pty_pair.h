#pragma once

#include <string>

namespace sim {

// A pseudo-terminal pair standing in for a serial cable. The program under test opens
// slave_path() as its serial port; a peer (or the test) drives the master end.
// The slave starts in raw mode, and one slave descriptor is kept open so the master
// reads no EIO before the program opens the port.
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

private:
    void open();

    int master_ = -1;
    int slave_keeper_ = -1;
    std::string path_;
};

// The baud rate the program has set on the line, read from the master side (0 when unknown).
unsigned line_baud(int master_fd);

} // namespace sim
