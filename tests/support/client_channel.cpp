// The stock client's channel: its two header words, its reliable block, and the seeded loss.
#include "support/client_channel.hpp"

#include "support/bytes.hpp"

namespace varrow::test {

namespace {

// Keeps a client's sequence numbers and one-bit reliable parities, and turns them into datagram
// headers and back. Messages gather in queued_ until transmit moves them as one block into
// reliable_, where they stay until process sees the peer name that block's parity. The two methods
// share this state, so whether a block goes again depends on the headers taken in between. Apart
// from that, lossy_link draws from a seed which datagrams are lost.
constexpr uint32_t top_bit = 0x80000000u;
constexpr uint8_t string_command = 4;
constexpr size_t sequenced_header = 8;

}  // namespace

client_channel::client_channel(uint16_t qport) : qport_(qport) {}

// The qport and the resend and stale counters keep their values.
void client_channel::setup() {
    outgoing_sequence_ = 1;
    incoming_sequence_ = 0;
    incoming_acknowledged_ = 0;
    incoming_reliable_acknowledged_ = 0;
    incoming_reliable_sequence_ = 0;
    reliable_sequence_ = 0;
    reliable_carried_by_ = 0;
    queued_.clear();
    reliable_.clear();
}

void client_channel::queue_reliable(std::span<const uint8_t> message) {
    queued_.insert(queued_.end(), message.begin(), message.end());
}

void client_channel::queue_command(std::string_view text) {
    queued_.push_back(string_command);
    queued_.insert(queued_.end(), text.begin(), text.end());
    queued_.push_back(0);
}

std::vector<uint8_t> client_channel::transmit(std::span<const uint8_t> unreliable) {
    // The peer has seen a datagram sent after the block, yet still names the other parity.
    bool send_reliable = !reliable_.empty() && incoming_acknowledged_ > reliable_carried_by_ &&
                         incoming_reliable_acknowledged_ != reliable_sequence_;
    // For a block carried by datagram 5, an acknowledge of 5 is not enough; 6 with the old parity
    // sends it again.
    if (send_reliable) ++resends_;
    if (reliable_.empty() && !queued_.empty()) {
        reliable_ = std::move(queued_);
        queued_.clear();
        // The parity flips once per new block and not on a resend, so the peer can tell a repeat
        // from new data.
        reliable_sequence_ ^= 1;
        send_reliable = true;
    }
    std::vector<uint8_t> d;
    put_long(d, outgoing_sequence_ | (send_reliable ? top_bit : 0));
    put_long(d, incoming_sequence_ | (incoming_reliable_sequence_ << 31));
    d.push_back(static_cast<uint8_t>(qport_));
    d.push_back(static_cast<uint8_t>(qport_ >> 8));
    if (send_reliable) {
        d.insert(d.end(), reliable_.begin(), reliable_.end());
        reliable_carried_by_ = outgoing_sequence_;
    }
    d.insert(d.end(), unreliable.begin(), unreliable.end());
    ++outgoing_sequence_;
    return d;
}

std::optional<std::vector<uint8_t>> client_channel::process(std::span<const uint8_t> datagram) {
    if (datagram.size() < sequenced_header) return std::nullopt;
    const uint32_t word1 = get_long(datagram, 0);
    const uint32_t word2 = get_long(datagram, 4);
    const uint32_t sequence = word1 & ~top_bit;
    // Equal counts as stale too, so a duplicate cannot flip the incoming parity a second time.
    if (sequence <= incoming_sequence_) {
        ++stale_dropped_;
        return std::nullopt;
    }
    const uint32_t reliable_ack = word2 >> 31;
    if (reliable_ack == reliable_sequence_) reliable_.clear();
    incoming_sequence_ = sequence;
    incoming_acknowledged_ = word2 & ~top_bit;
    incoming_reliable_acknowledged_ = reliable_ack;
    if (word1 & top_bit) incoming_reliable_sequence_ ^= 1;
    return std::vector<uint8_t>(datagram.begin() + sequenced_header, datagram.end());
}

lossy_link::lossy_link(uint64_t seed, double loss)
    : state_(seed),
      threshold_(loss <= 0.0   ? 0
                 : loss >= 1.0 ? (uint64_t{1} << 32)
                               : static_cast<uint64_t>(loss * 4294967296.0)) {}

bool lossy_link::pass() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // A loss of 0.25 gives the threshold 1073741824, a quarter of 2^32. At 1.0 it is 2^32 itself,
    // above every 32-bit draw, hence the 64-bit type.
    const bool through = (z >> 32) >= threshold_;
    ++(through ? passed_ : lost_);
    return through;
}

}  // namespace varrow::test
