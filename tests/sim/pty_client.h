#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The program's end of a pty, driven by hand: opened raw, read with a time limit.

// Opens the path raw (no echo, no line editing) at the given speed; -1 on failure.
int open_raw(const std::string& path, speed_t speed = B115200);

// Sets the line's speed, as the program does when it changes its rate.
void set_speed(int fd, speed_t speed);

// Reads until n bytes came or nothing more comes within timeout_ms.
std::vector<uint8_t> read_exactly(int fd, size_t n, int timeout_ms);

// Whether the port is held exclusively as the next program finds it: kept out, or, as root, which
// the mode does not keep out, told by the port (as DR9 asks it). The look opens and closes it.
bool held_exclusively(const std::string& path);
