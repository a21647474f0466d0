// The stock client's channel (sequence words, the one reliable block, its parity), without a
// socket, and a seeded lossy link for tests that drop datagrams.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace varrow::test {

// Word 1 of a datagram the client sends: its sequence, with the top bit when the datagram carries
// the reliable block. Word 2: the last sequence it took from the peer, with the parity of the
// reliable blocks it has taken in the top bit. Then its 16-bit qport.
//
// The block in flight counts as delivered as soon as the peer's word 2 carries the block's parity.
// It goes again once the peer has acknowledged a datagram sent after the one that carried it,
// without that parity. A peer that echoes the client's own word 1 therefore tells it "parity 0
// arrived" on every datagram without reliable data, as a stock client would believe.
class client_channel {
  public:
    explicit client_channel(uint16_t qport);

    // A fresh connection: sequence 1, parities 0, nothing pending.
    void setup();
    // Messages queued while a block is in flight wait and form the next block.
    void queue_reliable(std::span<const uint8_t> message);
    // A string command: byte 4, the text, one NUL.
    void queue_command(std::string_view text);
    // One datagram: the 10-byte header, the block when due, then `unreliable`.
    std::vector<uint8_t> transmit(std::span<const uint8_t> unreliable = {});
    // The messages behind the 8-byte header, or nullopt when the datagram is not taken.
    std::optional<std::vector<uint8_t>> process(std::span<const uint8_t> datagram);

    bool reliable_pending() const { return !reliable_.empty() || !queued_.empty(); }
    bool block_in_flight() const { return !reliable_.empty(); }
    // Messages waiting for the next block.
    bool messages_queued() const { return !queued_.empty(); }
    uint32_t outgoing_sequence() const { return outgoing_sequence_; }
    uint32_t incoming_sequence() const { return incoming_sequence_; }
    // The parity of the reliable blocks taken from the peer, as word 2 carries it.
    uint32_t incoming_reliable_parity() const { return incoming_reliable_sequence_; }
    // The parity of the client's own block in flight (or of the last one sent).
    uint32_t reliable_parity() const { return reliable_sequence_; }
    uint16_t qport() const { return qport_; }
    int resends() const { return resends_; }
    int stale_dropped() const { return stale_dropped_; }

  private:
    uint16_t qport_;
    uint32_t outgoing_sequence_ = 1;
    uint32_t incoming_sequence_ = 0;
    uint32_t incoming_acknowledged_ = 0;
    uint32_t incoming_reliable_acknowledged_ = 0;
    uint32_t incoming_reliable_sequence_ = 0;
    uint32_t reliable_sequence_ = 0;
    uint32_t reliable_carried_by_ = 0;  // the sequence of the last datagram that carried the block
    std::vector<uint8_t> queued_;
    std::vector<uint8_t> reliable_;
    int resends_ = 0;
    int stale_dropped_ = 0;
};

// Drops datagrams at a given rate, the same on every machine for a seed (splitmix64).
class lossy_link {
  public:
    lossy_link(uint64_t seed, double loss);
    // Whether the next datagram gets through.
    bool pass();
    int passed() const { return passed_; }
    int lost() const { return lost_; }

  private:
    uint64_t state_;
    uint64_t threshold_;  // a draw of the top 32 bits below this loses the datagram
    int passed_ = 0;
    int lost_ = 0;
};

}  // namespace varrow::test
