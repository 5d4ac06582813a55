#pragma once

#include <cstdint>

// Largest payload of a frame; a length of 0xFFFF never occurs in a valid frame.
constexpr int JEX_MAX_PAYLOAD = 65534;
// Header (2), command (1), length (2) and check byte (1) around the payload.
constexpr int JEX_OVERHEAD = 6;
constexpr int JEX_MAX_FRAME = JEX_MAX_PAYLOAD + JEX_OVERHEAD;

// Output of jex_pack: room for one whole frame.
typedef char packegebuf[JEX_MAX_FRAME];
// Payload output of jex_unpack: the whole payload buffer is copied into it.
typedef char databuf[JEX_MAX_PAYLOAD];

// Framing of the serial protocol with the headset's MCU:
//   header (2) | command | length (16-bit LE) | payload | XOR of all preceding bytes.
// The program sends BB DD and expects AA DD; the device the reverse.
// About 64 KiB: create it once per link and keep it.
class Jex {
public:
    // true: the program's side; false: the device's side.
    explicit Jex(bool host);

    // Writes one frame into out and returns its size (length + 6); -1 and nothing written
    // for a length of 0xFFFF, a null payload with a non-zero length or a null output.
    int jex_pack(char cmd, const char* payload, unsigned short length, packegebuf* out);

    // Feeds one received byte. 0: header complete; 1: byte taken; 2: a frame with a good
    // check byte is in the outputs; 3: bad check byte (frame dropped), or a null output
    // (byte not consumed, parser unchanged).
    int jex_unpack(char byte, char* cmd_out, databuf* data_out, unsigned short* length_out);

private:
    uint8_t tx_header[2];
    uint8_t rx_header[2];
    int32_t state;
    uint16_t payload_index;
    uint8_t check;
    uint8_t cmd;
    uint8_t payload[JEX_MAX_PAYLOAD];
    uint16_t length;
};
