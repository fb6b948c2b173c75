#pragma once

#include <string>

namespace qb::sim {

// The bare telnet clients of the tests and the benchmark keep only the text a server sends: one
// byte at a time, telnet commands removed across piece boundaries (IAC IAC is a 255 byte, option
// commands and subnegotiations go). state starts at 0 for a new connection.
inline void StripTelnetByte(unsigned char c, int& state, std::string& text) {
    switch (state) {
    case 0:
        if (c == 255)
            state = 1;
        else
            text += char(c);
        return;
    case 1:
        if (c == 255) {
            text += char(c);
            state = 0;
        } else if (c >= 251 && c <= 254) {
            state = 2;
        } else if (c == 250) {
            state = 3;
        } else {
            state = 0;
        }
        return;
    case 2:
        state = 0;
        return;
    case 3:
        if (c == 255) state = 4;
        return;
    case 4:
        state = c == 240 ? 0 : 3;
        return;
    }
}

} // namespace qb::sim
