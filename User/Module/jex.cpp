/*
 * Builds and parses frames with an XOR check byte. jex_pack makes one pass over the caller's
 * buffer and never touches the parser, while jex_unpack is a state machine fed one byte per call.
 * State, running check and payload stay in the object between calls, so a frame may arrive split
 * over several chunks. The two directions share nothing but the headers chosen at construction.
 */
#include "jex.h"

#include <cstring>

namespace {

enum : int32_t {
    HUNT = 0,
    HEADER = 1,
    COMMAND = 2,
    LENGTH_LOW = 3,
    LENGTH_HIGH = 4,
    PAYLOAD = 5,
    CHECK = 6,
};

constexpr uint16_t NO_FRAME_LENGTH = 0xFFFF;

} // namespace

Jex::Jex(bool host)
    : state(HUNT), payload_index(0), check(0), cmd(0), payload{}, length(0)
{
    const uint8_t program[2] = {0xBB, 0xDD};
    const uint8_t device[2] = {0xAA, 0xDD};
    std::memcpy(tx_header, host ? program : device, 2);
    std::memcpy(rx_header, host ? device : program, 2);
}

int Jex::jex_pack(char command, const char* data, unsigned short size, packegebuf* out)
{
    if (size == NO_FRAME_LENGTH || (!data && size != 0) || !out)
        return -1;

    uint8_t* frame = reinterpret_cast<uint8_t*>(*out);
    frame[0] = tx_header[0];
    frame[1] = tx_header[1];
    frame[2] = uint8_t(command);
    frame[3] = uint8_t(size & 0xFF);
    frame[4] = uint8_t(size >> 8);
    if (size)
        std::memcpy(frame + 5, data, size);

    // Host side, command 0x01, no payload: BB DD 01 00 00 gives check 0x67, and 6 is returned.
    uint8_t x = 0;
    const int body = size + 5;
    for (int i = 0; i < body; ++i)
        x ^= frame[i];
    frame[body] = x;
    return body + 1;
}

int Jex::jex_unpack(char byte, char* cmd_out, databuf* data_out, unsigned short* length_out)
{
    if (!cmd_out || !data_out || !length_out)
        return 3;

    const uint8_t b = uint8_t(byte);
    switch (state) {
    case HUNT:
        if (b == rx_header[0])
            state = HEADER;
        return 1;
    case HEADER:
        // A repeated first byte may itself start the header, so the host still locks on to AA AA
        // DD.
        if (b == rx_header[0])
            return 1;
        if (b == rx_header[1]) {
            state = COMMAND;
            return 0;
        }
        state = HUNT;
        return 1;
    case COMMAND:
        // The header bytes were matched without being summed, so the check is seeded with them
        // here.
        check = rx_header[0] ^ rx_header[1] ^ b;
        cmd = b;
        state = LENGTH_LOW;
        return 1;
    case LENGTH_LOW:
        check ^= b;
        length = b;
        state = LENGTH_HIGH;
        return 1;
    case LENGTH_HIGH:
        check ^= b;
        length = uint16_t(length + b * 256);
        // No valid frame is this long and the buffer could not hold it: hunt again.
        if (length == NO_FRAME_LENGTH)
            state = HUNT;
        else
            state = length == 0 ? CHECK : PAYLOAD;
        return 1;
    case PAYLOAD:
        check ^= b;
        // The length is at most 65534 here, so the index stays inside the buffer.
        payload[payload_index++] = b;
        if (payload_index == length) {
            payload_index = 0;
            state = CHECK;
        }
        return 1;
    case CHECK:
        // Set before the comparison, so a bad frame also leaves the parser hunting.
        state = HUNT;
        if (b != check)
            return 3;
        *cmd_out = char(cmd);
        *length_out = length;
        // Bytes beyond length may be left over from earlier frames.
        std::memcpy(*data_out, payload, sizeof payload);
        return 2;
    default:
        state = HUNT;
        payload_index = 0;
        return 1;
    }
}
