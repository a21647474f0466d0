// The stock-like client model over UDP: the socket, the wall clock and the packet record around it.
#include "support/q2_client.hpp"

#include <random>

namespace varrow::test {

namespace {

using clock_type = std::chrono::steady_clock;

// Drives the client model over a real UDP socket and records what passes. The model returns the
// datagrams to send; they all leave through send_raw, and everything from the server comes in
// through receive. pump_until alternates the two until a condition holds, and the handshake, the
// join and the waits are built on it. Calls that make the model act go through core(), which first
// brings its clock to now, while plain reads use core_ directly. The waits and join_start_ are
// positions in received_, so that list must not be cleared during a wait.
constexpr int max_pump_turns = 100000;

client_core_options with_qport(client_core_options options) {
    if (options.qport == 0) {
        std::random_device device;
        // Gives 1 to 65000, which fits 16 bits and is never 0, the value that asks for a draw.
        options.qport = static_cast<uint16_t>(1 + device() % 65000);
    }
    return options;
}

std::chrono::milliseconds until(clock_type::time_point t) {
    // The cast cuts off fractions, so less than a millisecond left counts as none, and pump_until
    // then takes the time as up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock_type::now());
    return left.count() > 0 ? left : 0ms;
}

}  // namespace

// The way back uses the inverted seed, so the two directions lose different datagrams while one
// seed still fixes both.
q2_client::q2_client(int server_port, client_options options)
    : server_port_(server_port),
      core_(with_qport(options)),
      up_(options.loss_seed, options.loss),
      down_(~options.loss_seed, options.loss) {}

q2_client::~q2_client() = default;

client_core& q2_client::core() {
    core_.advance_to(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - started_));
    return core_;
}

void q2_client::send_raw(const std::vector<uint8_t>& datagram) {
    // The model is not told of a loss, just as a real client is not; the datagram is recorded
    // either way.
    if (up_.pass()) socket_.send_to(server_port_, datagram);
    sent_.push_back(datagram);
}

void q2_client::send(const client_core::datagrams& datagrams) {
    for (const auto& d : datagrams) send_raw(d);
}

void q2_client::send_connectionless(std::string_view text) {
    send_raw(connectionless(text));
}

std::optional<int32_t> q2_client::wait_for_challenge(int attempts) {
    // The time limit stands in for the count: 8 attempts at the default 250 ms allow two seconds.
    if (!pump_until([&] { return core_.challenge().has_value(); },
                    attempts * core_.options().resend_interval))
        return std::nullopt;
    return core_.challenge();
}

std::optional<int32_t> q2_client::get_challenge(int attempts) {
    send(core().start());
    return wait_for_challenge(attempts);
}

bool q2_client::connect(int32_t challenge, int attempts) {
    send(core().connect(challenge));
    return pump_until([&] { return core_.state() == state::connected; },
                      attempts * core_.options().resend_interval);
}

bool q2_client::handshake() {
    const auto challenge = get_challenge();
    return challenge && connect(*challenge);
}

bool q2_client::join(std::chrono::milliseconds timeout) {
    // Taken before the request goes out, so every answer to it lies at this index or later.
    join_start_ = received_.size();
    send(core().join());
    return pump_until([&] { return core_.joined(); }, timeout);
}

bool q2_client::reconnect(std::chrono::milliseconds timeout) {
    send(core().reconnect());
    // Still joining: the level asked for again on the same connection.
    if (core_.state() == state::connected) {
        join_start_ = received_.size();
        return pump_until([&] { return core_.joined(); }, timeout);
    }
    // From the game: out of it, and the handshake from the start.
    const auto challenge = wait_for_challenge(8);
    // get_challenge would call start() again on top of what reconnect() has just sent, so this
    // only waits.
    return challenge && connect(*challenge) && join(timeout);
}

void q2_client::send_command(std::string_view command) {
    send(core().send_command(command));
}

void q2_client::send_userinfo() {
    send(core().send_userinfo());
}

void q2_client::send_move() {
    send(core().send_move());
}

void q2_client::quit() {
    send(core().quit());
}

void q2_client::send_unreliable(std::span<const uint8_t> messages) {
    send(core().send_unreliable(messages));
}

std::optional<received_packet> q2_client::receive(std::chrono::milliseconds timeout) {
    auto datagram = socket_.receive(timeout);
    // The link is asked only when a datagram came, so empty reads do not use up draws and shift
    // the seeded losses. A lost datagram looks like a timeout to the caller, and neither the model
    // nor the record sees it.
    if (!datagram || !down_.pass()) return std::nullopt;
    received_packet p;
    p.bytes = std::move(datagram->bytes);
    p.kernel_ns = datagram->kernel_ns;
    p.connectionless = is_connectionless(p.bytes);
    if (p.connectionless) {
        p.text.assign(p.bytes.begin() + 4, p.bytes.end());
    } else if (p.bytes.size() >= 8) {
        p.sequence = get_long(p.bytes, 0);
        p.ack = get_long(p.bytes, 4);
    }
    // The model must take the packet before last_taken and last_messages are read below, as they
    // describe the latest one. Its replies go out here as well.
    send(core().receive(p.bytes));
    if (!p.connectionless) {
        p.dropped = !core_.last_taken();
        // A dropped packet is recorded with no messages, so wait_for cannot match on it.
        if (!p.dropped) p.messages = core_.frames().last_messages();
    }
    received_.push_back(p);
    return p;
}

bool q2_client::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    // The cap on turns ends the loop even if time is left; the condition is then checked one last
    // time.
    for (int turn = 0; turn < max_pump_turns; ++turn) {
        // Checked before the time, so a condition that already holds succeeds even with a timeout
        // of zero.
        if (done()) return true;
        if (until(deadline).count() == 0) return false;
        send(core().poll());
        // Waits in slices of at most 10 ms, so that poll() gets its turn for keep-alives and
        // resends while the server is silent.
        receive(std::min<std::chrono::milliseconds>(until(deadline), 10ms));
    }
    return done();
}

int q2_client::pump_ready(int most) {
    send(core().poll());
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
    // Starts behind what is already recorded, so older messages do not count. An index stays valid
    // when the vector grows, and it carries over between turns, so each packet is looked at once.
    size_t next = received_.size();
    std::optional<server_message> found;
    pump_until(
        [&] {
            for (; next < received_.size() && !found; ++next) {
                for (const auto& m : received_[next].messages) {
                    if (match(m)) {
                        // A copy, because later packets may move the stored ones in memory.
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

std::optional<server_message> q2_client::wait_for_text(uint8_t type, std::string_view part,
                                                       std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const server_message& m) {
            // An empty `part` is found in any text, so it matches every message of the type.
            return m.type == type && m.text.find(part) != std::string::npos;
        },
        timeout);
}

std::optional<server_message> q2_client::wait_for_print(std::string_view part,
                                                        std::chrono::milliseconds timeout) {
    return wait_for_text(svc::print, part, timeout);
}

std::optional<server_message> q2_client::wait_for_stufftext(std::string_view part,
                                                            std::chrono::milliseconds timeout) {
    return wait_for_text(svc::stufftext, part, timeout);
}

std::optional<std::string> q2_client::wait_for_menu(std::chrono::milliseconds timeout) {
    const auto m = wait_for(
        [](const server_message& m) { return m.type == svc::configstring && m.index == 5; },
        timeout);
    // No menu in time gives none, which differs from a menu that came with empty text.
    if (!m) return std::nullopt;
    return m->text;
}

}  // namespace varrow::test
