// The scripted game server of the load tool: handshake, join answer, slow frames and bursts.
#include "load_game_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include "codec/message_types.hpp"
#include "codec/wire.hpp"
#include "core/memory_stream.hpp"
#include "load_stamp.hpp"
#include "load_system.hpp"
#include "sample_packets.hpp"

namespace varrow::load {

namespace {

// Bit 31 of a sequence or acknowledge word is the reliable flag, and the other 31 bits are the
// number.
constexpr uint32_t top_bit = 0x80000000u;
constexpr int max_entities = 45;
constexpr size_t setup_frame_size = 400;
constexpr int64_t lifetime_ns = 300'000'000'000;  // the server gives up after five minutes
// Limits one call, so that a steady stream of incoming datagrams cannot keep the server from
// sending its frames on time.
constexpr int max_datagrams_per_drain = 256;
constexpr size_t client_header_size = 10;

bool starts_with(std::string_view text, std::string_view word) {
    return text.substr(0, word.size()) == word;
}

// Little-endian: the bytes 22 00 00 00 (hex) give 34. The caller has to make sure that four bytes
// are there.
uint32_t get_long(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The challenge field of "connect <protocol> <qport> <challenge> \"<userinfo>\"".
int32_t connect_challenge(const std::string& text) {
    std::istringstream words(text);
    std::string word, protocol, qport, challenge;
    // Splits at blanks, so the challenge is the fourth word. A missing or non-numeric one makes
    // stoi throw and gives -1, which no challenge drawn by this server equals, as they run from 1
    // to 65535.
    words >> word >> protocol >> qport >> challenge;
    try {
        return std::stoi(challenge);
    } catch (const std::exception&) {
        return -1;
    }
}

// Server Data, the level's name and map, and "precache": enough for a client to send "begin".
std::vector<uint8_t> join_answer(int32_t level_key) {
    // The string lengths include the closing zero: "Load Arena" is 10 characters and is written as
    // 11. The precache line is built at run time without one, so a zero byte follows it.
    memory_stream s;
    write_byte(s, svc_serverdata);
    write_long(s, 34);
    write_long(s, static_cast<uint32_t>(level_key));
    write_byte(s, 0);   // not a demo
    write_byte(s, 0);   // game directory: the base game
    write_short(s, 0);  // the client's entity number, less one
    write_string(s, std::string_view("Load Arena\0", 11));
    write_byte(s, svc_configstring);
    write_short(s, 0);
    write_string(s, std::string_view("Load Arena\0", 11));
    write_byte(s, svc_configstring);
    write_short(s, 33);
    write_string(s, std::string_view("maps/load.bsp\0", 14));
    write_byte(s, svc_stufftext);
    write_string(s, "precache " + std::to_string(level_key) + "\n");
    write_byte(s, 0);
    return s.bytes;
}

std::vector<uint8_t> setup_frame(uint32_t sequence, uint32_t ack, int32_t delta, int64_t sent_ns) {
    // Static, so the search through the entity counts runs once and not for each frame.
    static const int entities = entities_for_size(setup_frame_size);
    return bench::stamped_frame(sequence, ack, delta, entities, setup_frame_size,
                                stamp_text(sequence, sent_ns))
        .bytes;
}

// The last frame named by a clc_move at `at` (its type byte), or none when it is cut short.
std::optional<int32_t> move_last_frame(const uint8_t* data, size_t size, size_t at) {
    constexpr size_t checksum = 1;
    // The move holds its type byte, a checksum byte and the four-byte frame number, so at least 6
    // bytes must be left from `at` on.
    if (at + 1 + checksum + 4 > size) return std::nullopt;
    return static_cast<int32_t>(get_long(data + at + 1 + checksum));
}

}  // namespace

// Builds trial frames from 45 entities downwards and returns the highest count whose frame has
// exactly `size` bytes, or -1 when no count fits.
int entities_for_size(size_t size) {
    const std::string probe = stamp_text(1, 0);
    for (int e = max_entities; e >= 0; --e) {
        if (bench::stamped_frame(1, 0, 0, e, size, probe).bytes.size() == size) return e;
    }
    return -1;
}

load_game_server::load_game_server() {
    fd_ = open_loopback_socket(port_);
    if (fd_ < 0) {
        error_ = std::string("cannot open the game server's socket: ") + std::strerror(errno);
        return;
    }
    std::random_device device;
    level_key_ = static_cast<int32_t>(device() % 100000 + 1);
    // Started last, when the socket and the level key are set. If the socket could not be opened
    // there is no thread, and error_ holds the reason.
    thread_ = std::thread([this] { run(); });
}

load_game_server::~load_game_server() {
    // The thread has to end before the descriptor it polls and reads is closed.
    stop();
    if (fd_ >= 0) ::close(fd_);
}

void load_game_server::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void load_game_server::run() {
    tighten_timer_slack();
    const int64_t end = monotonic_ns() + lifetime_ns;
    const int64_t frame_interval = int64_t{setup_frame_interval_ms} * 1'000'000;
    int64_t next_frame = monotonic_ns();
    while (!stopping_ && monotonic_ns() < end) {
        std::shared_ptr<burst> b;
        {
            // The lock covers only the hand-over. send_burst runs without it, since its
            // drain_incoming takes the same mutex for each datagram.
            std::lock_guard lock(mutex_);
            b = std::move(pending_);
        }
        if (b) {
            send_burst(*b);
            // No setup frames go out during a burst, and the next pass looks for another burst
            // first.
            continue;
        }
        // Waits 2 ms at most, so a stop, a new burst or a due frame is noticed soon even when
        // nothing comes in.
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 2);
        drain_incoming();
        const int64_t now = monotonic_ns();
        if (streaming_ && in_game_ && now >= next_frame) {
            send_setup_frame();
            // Counted from now and not from the planned time, so frames missed during a burst are
            // not sent in a rush afterwards.
            next_frame = now + frame_interval;
        }
    }
}

void load_game_server::drain_incoming() {
    uint8_t buffer[2048];
    for (int i = 0; i < max_datagrams_per_drain; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return;
        // Taken per datagram, so handle and what it calls run under the mutex and must not lock it
        // again.
        std::lock_guard lock(mutex_);
        handle(buffer, static_cast<size_t>(n), ntohs(from.sin_port));
    }
}

// Connectionless packets are accepted from any port, as they come before a connection. Sequenced
// ones count only from the port of the last accepted connect.
void load_game_server::handle(const uint8_t* data, size_t size, int from_port) {
    if (size < 4) return;
    if (get_long(data) == 0xFFFFFFFFu) {
        handle_connectionless(std::string(data + 4, data + size), from_port);
    } else if (from_port == client_port_) {
        handle_sequenced(data, size);
    }
}

void load_game_server::handle_connectionless(const std::string& text, int from_port) {
    if (starts_with(text, "getchallenge")) {
        std::random_device device;
        challenge_ = static_cast<int32_t>(device() % 65535 + 1);
        reply("challenge " + std::to_string(challenge_) + " p=34", from_port);
        return;
    }
    if (!starts_with(text, "connect")) return;
    if (connect_challenge(text) != challenge_) {
        reply("print\nBad challenge.\n", from_port);
        return;
    }
    // A new connect replaces the previous client and restarts both sequences. All this is set
    // before the replies, because transmit uses the port, the sequence and the acknowledge state.
    client_port_ = from_port;
    outgoing_sequence_ = 1;
    incoming_sequence_ = 0;
    incoming_reliable_sequence_ = 0;
    client_last_frame_ = -1;
    in_game_ = false;
    frames_in_game_ = 0;
    reply("client_connect", from_port);
    transmit({});  // a real server's first packet is empty
}

void load_game_server::handle_sequenced(const uint8_t* data, size_t size) {
    if (size < client_header_size) return;
    const uint32_t word = get_long(data);
    const uint32_t sequence = word & ~top_bit;
    // Drops duplicates and late packets: after 7, another 7 or a 6 is ignored, while a 9 is
    // accepted and the gap is not looked into.
    if (sequence <= incoming_sequence_) return;
    incoming_sequence_ = sequence;
    // Each new reliable message flips the bit, and ack_word sends it back so that the client knows
    // it arrived.
    if (word & top_bit) incoming_reliable_sequence_ ^= 1;
    // Reliable commands come first in a client's packet, then its move.
    size_t at = client_header_size;
    while (at < size && (data[at] == clc_stringcmd || data[at] == clc_userinfo)) {
        const uint8_t type = data[at++];
        const size_t start = at;
        while (at < size && data[at] != 0) ++at;
        if (type == clc_stringcmd) handle_command(std::string(data + start, data + at));
        ++at;
    }
    // Moves sent before "begin" are ignored, so a frame number from an earlier level cannot become
    // a delta base.
    if (at < size && data[at] == clc_move && in_game_) {
        if (const auto last = move_last_frame(data, size, at)) client_last_frame_ = *last;
    }
}

void load_game_server::handle_command(const std::string& command) {
    if (starts_with(command, "new")) {
        in_game_ = false;
        transmit(join_answer(level_key_));
    } else if (starts_with(command, "begin")) {
        // The count starts again at each begin, so whoever waits for frames to fill the delay ring
        // counts only those of the current game.
        frames_in_game_ = 0;
        client_last_frame_ = -1;
        in_game_ = true;
    }
}

// Sequence 5 with the reliable bit set gives 0x80000005.
uint32_t load_game_server::ack_word() const {
    return incoming_sequence_ | (incoming_reliable_sequence_ << 31);
}

void load_game_server::transmit(const std::vector<uint8_t>& messages) {
    memory_stream s;
    write_long(s, outgoing_sequence_++);
    write_long(s, ack_word());
    write_bytes(s, messages.data(), messages.size());
    send_loopback(fd_, s.data(), s.size(), client_port_);
}

// The four 0xFF bytes mark the datagram as connectionless, the same mark that handle looks for.
void load_game_server::reply(const std::string& text, int port) {
    std::string datagram(4, '\xFF');
    datagram += text;
    send_loopback(fd_, datagram.data(), datagram.size(), port);
}

int32_t load_game_server::delta_base() const {
    // As a game server does: a delta from the frame the client's latest move named while that
    // frame is among the last ones kept, else a frame without delta.
    const int32_t last = client_last_frame_;
    if (last <= 0) return -1;
    // A slot is shared by sequences that lie a full array length apart, so the stored number is
    // compared to see whether the named frame has been overwritten since.
    const auto& kept = sent_frames_[static_cast<uint32_t>(last) % sent_frames_.size()];
    return kept == static_cast<uint32_t>(last) ? last : -1;
}

void load_game_server::send_setup_frame() {
    // The sequence number and the acknowledge state must be taken together, as plan_burst reserves
    // numbers from another thread.
    std::lock_guard lock(mutex_);
    const uint32_t sequence = outgoing_sequence_++;
    const auto packet = setup_frame(sequence, ack_word(), delta_base(), realtime_ns());
    sent_frames_[sequence % sent_frames_.size()] = sequence;
    send_loopback(fd_, packet.data(), packet.size(), client_port_);
    ++frames_in_game_;
}

// Builds the packets ahead of time, so that sending them costs little more than a copy and the
// time stamp.
std::shared_ptr<burst> load_game_server::plan_burst(size_t measured, size_t trailing, size_t size,
                                                    int64_t interval_ns) {
    auto b = std::make_shared<burst>();
    const size_t count = measured + trailing;
    uint32_t ack = 0;
    {
        std::lock_guard lock(mutex_);
        b->first_sequence = outgoing_sequence_;
        // Reserves the whole range at once. With 500 as the next number, 100 measured and 10
        // trailing packets take 500 to 609, and the next frame sent otherwise is 610.
        outgoing_sequence_ += static_cast<uint32_t>(count);
        ack = ack_word();
    }
    b->measured = measured;
    b->size = size;
    b->interval_ns = interval_ns;
    b->sent_ns = std::make_unique<std::atomic<int64_t>[]>(count);
    const int entities = entities_for_size(size);
    b->packets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto sequence = static_cast<uint32_t>(b->first_sequence + i);
        // Each a delta from the frame before, as for a client that has acknowledged every frame;
        // the first one's base is the latest setup frame.
        auto p = bench::stamped_frame(sequence, ack, static_cast<int32_t>(sequence - 1), entities,
                                      size, stamp_text(sequence, 0));
        // One offset serves the whole burst, as send_burst writes the time at the same place in
        // each packet.
        b->stamp_offset = p.stamp_offset;
        b->packets.push_back(std::move(p.bytes));
    }
    return b;
}

void load_game_server::start_burst(const std::shared_ptr<burst>& b, int port) {
    std::lock_guard lock(mutex_);
    // A port of 0 means the connected client, looked up now and not when the burst was planned.
    b->destination_port = port != 0 ? port : client_port_.load();
    pending_ = b;
}

void load_game_server::send_burst(burst& b) {
    std::vector<uint8_t> out;
    out.reserve(b.size);
    // Starts 1 ms ahead, so that the first packet also waits for its time.
    const int64_t start = monotonic_ns() + 1'000'000;
    size_t i = 0;
    for (; i < b.count() && !stopping_; ++i) {
        // Each packet has its own time counted from the start, so a late one does not delay those
        // after it. At an interval of 100,000 ns packet 50 is due after 5 ms.
        sleep_until_ns(start + static_cast<int64_t>(i) * b.interval_ns);
        out.assign(b.packets[i].begin(), b.packets[i].end());
        const int64_t now = realtime_ns();
        write_stamp_time(out.data() + b.stamp_offset, now);
        // Stored before the send, so that a receiver on another thread finds the time already
        // there. It is the same value as in the packet.
        b.sent_ns[i].store(now, std::memory_order_release);
        if (!send_loopback(fd_, out.data(), out.size(), b.destination_port)) ++b.send_errors;
        b.sent.store(i + 1, std::memory_order_release);
        // Keeps the client's packets from piling up in the socket buffer during a long burst.
        drain_incoming();
    }
    // Also set when a stop cut the burst short, and `sent` then tells how many packets were
    // handled.
    b.done.store(true, std::memory_order_release);
}

}  // namespace varrow::load
