// The checks every endpoint makes before a datagram leaves, and the IPv4 address parser and
// printer.
#include "core/endpoint.hpp"

namespace varrow {

// The checks come before the counters, so a refused datagram is not counted; one whose transmit()
// fails is.
void endpoint::send(const memory_stream& stream, net_address to) {
    if (stream.size() == 0) throw proxy_error("Invalid stream");
    if (to.ip == 0) throw proxy_error("Null Remote Address");
    ++datagrams_sent_;
    bytes_sent_ += stream.size();
    transmit(stream.data(), stream.size(), to.ip, to.port);
}

bool parse_ipv4(std::string_view text, uint32_t& address) {
    uint32_t result = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        uint32_t part = 0;
        // Stopping after four digits keeps `part` at 9999 or less, so it cannot overflow, and
        // still lets the check below refuse a part such as "0255".
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            part = part * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255) return false;
        result = (result << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    if (i != text.size()) return false;
    address = result;
    return true;
}

std::string dotted_ipv4(uint32_t address) {
    char text[16];
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t part = (address >> shift) & 0xFF;
        if (shift != 24) text[n++] = '.';
        if (part >= 100) text[n++] = static_cast<char>('0' + part / 100);
        // Tests the whole part, not its tens digit, so that 105 keeps its inner zero.
        if (part >= 10) text[n++] = static_cast<char>('0' + part / 10 % 10);
        text[n++] = static_cast<char>('0' + part % 10);
    }
    return std::string(text, n);
}

std::string address_text(net_address a) {
    return dotted_ipv4(a.ip) + ":" + std::to_string(a.port);
}

}  // namespace varrow
