// The scripted game client: the join driven by stuffed commands over the stock client's channel,
// and what it received, read by the stock client's frame model.
#include "support/q2_client.hpp"

#include <random>

#include "support/client_console.hpp"
#include "support/client_core.hpp"
#include "support/move_checksum.hpp"

namespace varrow::test {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int max_pump_turns = 100000;
constexpr size_t oversize_datagram = 1400;

std::string without_nul(std::string text) {
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

client_options with_qport(client_options options) {
    if (options.qport == 0) {
        std::random_device device;
        options.qport = static_cast<uint16_t>(1 + device() % 65000);
    }
    return options;
}

std::chrono::milliseconds until(clock_type::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock_type::now());
    return left.count() > 0 ? left : 0ms;
}

}  // namespace

q2_client::q2_client(int server_port, client_options options)
    : server_port_(server_port),
      options_(with_qport(std::move(options))),
      channel_(options_.qport),
      up_(options_.loss_seed, options_.loss),
      down_(~options_.loss_seed, options_.loss) {}

q2_client::~q2_client() = default;

std::string q2_client::userinfo() const {
    return stock_userinfo(options_.name, options_.fov, options_.password);
}

void q2_client::send_raw(const std::vector<uint8_t>& datagram) {
    if (up_.pass()) socket_.send_to(server_port_, datagram);
    sent_.push_back(datagram);
    last_send_ = clock_type::now();
}

void q2_client::send_connectionless(std::string_view text) {
    if (starts_with(text, "getchallenge") || starts_with(text, "connect"))
        state_ = state::connecting;
    send_raw(connectionless(text));
}

void q2_client::reset_connection() {
    channel_.setup();
    begin_sent_ = false;
    last_frame_ = 0;
    followed_frame_.reset();
}

std::optional<received_packet> q2_client::wait_connectionless(std::string_view prefix,
                                                              std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    for (int turn = 0; turn < max_pump_turns; ++turn) {
        const auto left = until(deadline);
        if (left.count() == 0) break;
        auto p = receive(left);
        if (p && p->connectionless && starts_with(p->text, prefix)) return p;
    }
    return std::nullopt;
}

std::optional<int32_t> q2_client::get_challenge(int attempts) {
    challenge_.reset();
    for (int i = 0; i < attempts; ++i) {
        send_connectionless("getchallenge\n");
        if (wait_connectionless("challenge", options_.resend_interval)) return challenge_;
    }
    return std::nullopt;
}

bool q2_client::connect(int32_t challenge, int attempts) {
    const std::string line = connect_line(options_.qport, challenge, userinfo());
    for (int i = 0; i < attempts; ++i) {
        send_connectionless(line);
        if (wait_connectionless("client_connect", options_.resend_interval)) return true;
    }
    return false;
}

bool q2_client::handshake() {
    const auto challenge = get_challenge();
    return challenge && connect(*challenge);
}

bool q2_client::join(std::chrono::milliseconds timeout) {
    join_start_ = received_.size();
    configstrings_.clear();
    begin_sent_ = false;
    send_command("new");
    return pump_until([&] { return begin_sent_ && !channel_.messages_queued(); }, timeout);
}

bool q2_client::reconnect(std::chrono::milliseconds timeout) {
    if (state_ == state::connected) return join(timeout);
    if (state_ == state::active) quit();
    return handshake() && join(timeout);
}

void q2_client::send_command(std::string_view command) {
    channel_.queue_command(command);
    transmit();
}

void q2_client::send_userinfo() {
    std::vector<uint8_t> message{clc::userinfo};
    put_text(message, userinfo());
    message.push_back(0);
    channel_.queue_reliable(message);
    transmit();
}

void q2_client::send_move() {
    // Three commands as a real client packs them: the oldest two repeat earlier input.
    // The last frame as a stock client names it: -1 while its latest frame is invalid.
    std::vector<uint8_t> move{clc::move, static_cast<uint8_t>(0x25 + move_count_)};
    put_long(move,
             static_cast<uint32_t>(followed_frame_ ? *followed_frame_ : frames_.move_last_frame()));
    const auto turn = static_cast<uint16_t>(move_count_ * 91);
    move.push_back(0x00);         // no fields
    move.push_back(16);           // msec
    move.push_back(0);            // light level
    move.push_back(0x02 | 0x08);  // yaw, forward
    put_short(move, turn);
    put_short(move, 400);
    move.push_back(17);
    move.push_back(0x96);
    move.push_back(0x01 | 0x02 | 0x40);  // pitch, yaw, buttons
    put_short(move, static_cast<uint16_t>(0xFF00 + move_count_ % 16));
    put_short(move, static_cast<uint16_t>(turn + 91));
    move.push_back(static_cast<uint8_t>(move_count_ % 2));  // attack now and then
    move.push_back(18);
    move.push_back(0x96);
    if (!options_.move_checksum_table.empty())
        move[1] = move_checksum(std::span<const uint8_t>(move).subspan(2),
                                channel_.outgoing_sequence(), options_.move_checksum_table);
    ++move_count_;
    transmit(move);
}

void q2_client::quit() {
    const bytes body = disconnect_at_end();
    for (int i = 0; i < 3; ++i) transmit(body);
    state_ = state::disconnected;
}

void q2_client::send_unreliable(std::span<const uint8_t> messages) {
    transmit(messages);
}

void q2_client::follow(uint32_t sequence, uint32_t reliable_parity, uint32_t acknowledge,
                       int32_t move_frame) {
    constexpr uint32_t top_bit = 0x80000000u;
    // The header of a datagram whose reliable bit brings the channel's parity to the one read.
    const bool flips = (reliable_parity & 1u) != channel_.incoming_reliable_parity();
    std::vector<uint8_t> header;
    put_long(header, (sequence & ~top_bit) | (flips ? top_bit : 0u));
    put_long(header, acknowledge);
    channel_.process(header);
    followed_frame_ = move_frame;
}

void q2_client::transmit(std::span<const uint8_t> unreliable) {
    send_raw(channel_.transmit(unreliable));
}

std::optional<received_packet> q2_client::receive(std::chrono::milliseconds timeout) {
    auto datagram = socket_.receive(timeout);
    if (!datagram || !down_.pass()) return std::nullopt;
    received_packet p;
    p.bytes = std::move(datagram->bytes);
    p.kernel_ns = datagram->kernel_ns;
    p.connectionless = is_connectionless(p.bytes);
    if (p.connectionless) {
        take_connectionless(p);
    } else {
        take_sequenced(p);
    }
    received_.push_back(p);
    return p;
}

void q2_client::take_connectionless(received_packet& p) {
    p.text.assign(p.bytes.begin() + 4, p.bytes.end());
    if (starts_with(p.text, "challenge ")) {
        challenge_ = std::stoi(p.text.substr(10));
    } else if (starts_with(p.text, "client_connect") && state_ == state::connecting) {
        reset_connection();
        state_ = state::connected;
    }
}

void q2_client::take_sequenced(received_packet& p) {
    // A stock client refuses a datagram of 1 400 bytes or more ("Oversize packet").
    if (p.bytes.size() < 8 || p.bytes.size() >= oversize_datagram) {
        p.dropped = true;
        return;
    }
    p.sequence = get_long(p.bytes, 0);
    p.ack = get_long(p.bytes, 4);
    // Before "client_connect" nothing sequenced belongs to this connection; late or repeated
    // packets are dropped as a real client drops them.
    if (state_ == state::disconnected || state_ == state::connecting) {
        p.dropped = true;
        return;
    }
    const auto messages = channel_.process(p.bytes);
    if (!messages) {
        p.dropped = true;
        return;
    }
    frames_.take(*messages);
    p.messages = frames_.last_messages();
    for (const auto& m : p.messages) take_message(m);
    // Stuffed text runs once the whole packet has been read, as console input does.
    for (const auto& m : p.messages)
        if (m.type == svc::stufftext) obey(m.text);
    // Something to say goes out at once, as it does from a client that is joining.
    if (channel_.messages_queued()) transmit();
}

void q2_client::take_message(const server_message& m) {
    switch (m.type) {
        case svc::serverdata:
            server_data_ = m.server_data;
            break;
        case svc::configstring:
            configstrings_[m.index] = without_nul(m.text);
            break;
        case svc::frame:
            last_frame_ = m.frame;
            if (begin_sent_ && state_ == state::connected) state_ = state::active;
            break;
        default:
            break;
    }
}

void q2_client::obey(std::string_view stuffed) {
    for (const std::string_view line : console_lines(stuffed)) run_line(line);
}

void q2_client::run_line(std::string_view line) {
    const console_line l = read_console_line(line);
    switch (l.what) {
        case console_line::kind::command:
            send_command(l.command);
            break;
        case console_line::kind::begin:
            send_command(l.command);
            begin_sent_ = true;
            break;
        case console_line::kind::changing:
            // The server loads another map: out of the game, still connected.
            if (state_ == state::active) state_ = state::connected;
            break;
        default:
            // "reconnect" and "disconnect" are left to the test, which checks that they came.
            break;
    }
}

void q2_client::send_if_due() {
    const auto now = clock_type::now();
    if (state_ == state::active && now - last_send_ >= options_.move_interval) {
        send_move();
    } else if (state_ == state::connected && now - last_send_ >= options_.keepalive_interval) {
        transmit();
    }
}

bool q2_client::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    for (int turn = 0; turn < max_pump_turns; ++turn) {
        if (done()) return true;
        if (until(deadline).count() == 0) return false;
        send_if_due();
        receive(std::min<std::chrono::milliseconds>(until(deadline), 10ms));
    }
    return done();
}

int q2_client::pump_ready(int most) {
    send_if_due();
    int read = 0;
    for (; read < most; ++read) {
        const size_t before = received_.size();
        receive(0ms);
        if (received_.size() == before) break;
    }
    return read;
}

std::optional<server_message> q2_client::wait_for(
    const std::function<bool(const server_message&)>& match, std::chrono::milliseconds timeout) {
    size_t next = received_.size();
    std::optional<server_message> found;
    pump_until(
        [&] {
            for (; next < received_.size() && !found; ++next) {
                for (const auto& m : received_[next].messages) {
                    if (match(m)) {
                        found = m;
                        break;
                    }
                }
            }
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<server_message> q2_client::wait_for_print(std::string_view part,
                                                        std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const server_message& m) {
            return m.type == svc::print && m.text.find(part) != std::string::npos;
        },
        timeout);
}

std::optional<server_message> q2_client::wait_for_stufftext(std::string_view part,
                                                            std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const server_message& m) {
            return m.type == svc::stufftext && m.text.find(part) != std::string::npos;
        },
        timeout);
}

std::optional<std::string> q2_client::wait_for_menu(std::chrono::milliseconds timeout) {
    const auto m = wait_for(
        [](const server_message& m) { return m.type == svc::configstring && m.index == 5; },
        timeout);
    if (!m) return std::nullopt;
    return m->text;
}

}  // namespace varrow::test
