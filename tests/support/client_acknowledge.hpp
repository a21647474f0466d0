// What a scripted game client acknowledges, as a stock client's channel counts it, and the header
// of its sequenced datagrams.
#pragma once

#include <cstdint>
#include <span>

#include "support/bytes.hpp"

namespace varrow::test {

// The newest sequenced datagram the client took, and the parity of the reliable ones among those
// it took.
struct acknowledge_count {
    uint32_t incoming = 0;
    uint32_t parity = 0;

    // One datagram's header; a stale or repeated one, or a connectionless one, changes nothing.
    // Whether it was taken.
    bool take(std::span<const uint8_t> datagram) {
        if (datagram.size() < 8 || is_connectionless(datagram)) return false;
        const uint32_t word = get_long(datagram, 0);
        if ((word & 0x7FFFFFFFu) <= incoming) return false;
        incoming = word & 0x7FFFFFFFu;
        if (word & 0x80000000u) parity ^= 1;
        return true;
    }
    // The acknowledge word of the client's next datagram.
    uint32_t word() const { return incoming | parity << 31; }
};

// A client's sequenced datagram: its sequence word, its acknowledge word, its qport, then the
// messages.
inline bytes client_datagram(uint32_t sequence, uint32_t acknowledge, uint16_t qport,
                             std::span<const uint8_t> messages) {
    bytes d;
    put_long(d, sequence);
    put_long(d, acknowledge);
    put_short(d, qport);
    d.insert(d.end(), messages.begin(), messages.end());
    return d;
}

}  // namespace varrow::test
