// The stock-like client: its connection states and what it sends in each of them.
#include "support/client_core.hpp"

#include <algorithm>
#include <charconv>

#include "support/bytes.hpp"
#include "support/client_console.hpp"

namespace varrow::test {

namespace {

int number_in(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::string stock_userinfo(const std::string& name, int fov, const std::string& password) {
    std::string info = "\\fov\\" + std::to_string(fov) + "\\gender\\male\\hand\\0\\name\\" + name;
    if (!password.empty()) info += "\\password\\" + password;
    info +=
        "\\rate\\8000\\skin\\male/grunt\\spectator\\0\\vid_pauseonfocuslost\\0\\windowed_mouse\\0";
    return info;
}

client_core::client_core(client_core_options options)
    : options_(std::move(options)), channel_(options_.qport) {}

std::string client_core::userinfo() const {
    return stock_userinfo(options_.name, options_.fov, options_.password);
}

std::vector<uint8_t> client_core::connectionless(std::string_view text) {
    ticks_since_send_ = 0;
    return test::connectionless(text);
}

std::string client_core::connect_line() const {
    return test::connect_line(options_.qport, challenge_.value_or(0), userinfo());
}

void client_core::begin_handshake(datagrams& out) {
    state_ = phase::challenging;
    challenge_.reset();
    ++handshakes_;
    out.push_back(connectionless("getchallenge\n"));
}

client_core::datagrams client_core::start() {
    datagrams out;
    begin_handshake(out);
    return out;
}

void client_core::send_command(std::string text) {
    channel_.queue_command(text);
    commands_.push_back(std::move(text));
}

void client_core::leave(datagrams& out) {
    // "disconnect" three times, each at the very end of its datagram with no NUL.
    if (state_ == phase::connected || state_ == phase::active) {
        const bytes last = disconnect_at_end();
        for (int i = 0; i < 3; ++i) out.push_back(channel_.transmit(last));
    }
    state_ = phase::disconnected;
}

client_core::datagrams client_core::receive(std::span<const uint8_t> datagram) {
    if (datagram.size() > options_.max_datagram) {
        ++oversize_;
        return {};
    }
    if (is_connectionless(datagram)) {
        const std::string text = connectionless_text(datagram);
        connectionless_.push_back(text);
        return take_connectionless(text);
    }
    if (state_ != phase::connected && state_ != phase::active) return {};
    return take_sequenced(datagram);
}

client_core::datagrams client_core::take_connectionless(std::string_view text) {
    datagrams out;
    if (starts_with(text, "challenge ") && state_ == phase::challenging) {
        challenge_ = number_in(text.substr(10));
        state_ = phase::connecting;
        out.push_back(connectionless(connect_line()));
    } else if (starts_with(text, "client_connect") && state_ == phase::connecting) {
        channel_.setup();
        state_ = phase::connected;
        ++joins_;
        send_command("new");
        out.push_back(channel_.transmit());
        ticks_since_send_ = 0;
    }
    return out;
}

client_core::datagrams client_core::take_sequenced(std::span<const uint8_t> datagram) {
    datagrams out;
    const auto messages = channel_.process(datagram);
    if (!messages) return out;
    frames_.take(*messages);
    bool reconnect = false;
    bool disconnect = false;
    bool framed = false;
    for (const auto& m : frames_.last_messages()) {
        if (m.type == svc::configstring && m.index == 5) {
            menu_ = m.text;
            if (!menu_.empty() && menu_.back() == '\0') menu_.pop_back();
        }
        reconnect |= m.type == svc::reconnect;
        disconnect |= m.type == svc::disconnect;
        framed |= m.type == svc::frame;
    }
    // A valid frame ends the join.
    if (framed && state_ == phase::connected && frames_.latest() && frames_.latest()->valid)
        state_ = phase::active;
    if (disconnect) {
        state_ = phase::disconnected;
        return out;
    }
    if (reconnect) {
        // The server restarted: a fresh handshake, as from the start.
        begin_handshake(out);
        return out;
    }
    // Stuffed text runs once the whole datagram has been read, as console input does.
    for (const auto& m : frames_.last_messages())
        if (m.type == svc::stufftext) run_stufftext(m.text, out);
    if (state_ == phase::connected && channel_.messages_queued() && out.empty()) {
        out.push_back(channel_.transmit());
        ticks_since_send_ = 0;
    }
    return out;
}

void client_core::run_stufftext(std::string_view text, datagrams& out) {
    for (const std::string_view line : console_lines(text)) run_line(line, out);
}

void client_core::run_line(std::string_view line, datagrams& out) {
    lines_.emplace_back(line);
    const console_line l = read_console_line(line);
    switch (l.what) {
        case console_line::kind::command:
        case console_line::kind::begin:
            send_command(l.command);
            break;
        case console_line::kind::changing:
            if (state_ == phase::active) state_ = phase::connected;
            break;
        case console_line::kind::reconnect:
            if (state_ == phase::connected) {
                // Still joining (after "changing"): ask for the level again on this connection.
                send_command("new");
                return;
            }
            // From inside the game: leave, then a fresh handshake.
            leave(out);
            begin_handshake(out);
            break;
        case console_line::kind::disconnect:
            leave(out);
            break;
        case console_line::kind::other:
            break;
    }
}

std::vector<uint8_t> client_core::move() {
    // Three commands, each with no optional field: bits, msec, light level.
    std::vector<uint8_t> body{clc::move, static_cast<uint8_t>(channel_.outgoing_sequence())};
    put_long(body, static_cast<uint32_t>(frames_.move_last_frame()));
    for (int i = 0; i < 3; ++i) {
        body.push_back(0);
        body.push_back(50);
        body.push_back(0);
    }
    ++moves_;
    return body;
}

client_core::datagrams client_core::tick() {
    datagrams out;
    ++ticks_since_send_;
    switch (state_) {
        case phase::disconnected:
            break;
        case phase::challenging:
            if (ticks_since_send_ >= options_.resend_ticks)
                out.push_back(connectionless("getchallenge\n"));
            break;
        case phase::connecting:
            if (ticks_since_send_ >= options_.resend_ticks)
                out.push_back(connectionless(connect_line()));
            break;
        case phase::connected:
            if (channel_.messages_queued() || ticks_since_send_ >= options_.keepalive_ticks) {
                out.push_back(channel_.transmit());
                ticks_since_send_ = 0;
            }
            break;
        case phase::active:
            if (userinfo_changed_) {
                std::vector<uint8_t> m{clc::userinfo};
                const std::string info = userinfo();
                m.insert(m.end(), info.begin(), info.end());
                m.push_back(0);
                channel_.queue_reliable(m);
                userinfo_changed_ = false;
            }
            out.push_back(channel_.transmit(move()));
            ticks_since_send_ = 0;
            break;
    }
    return out;
}

client_core::datagrams client_core::command(std::string_view line) {
    datagrams out;
    if (line == "quit" || line == "disconnect") {
        leave(out);
    } else if (starts_with(line, "name ")) {
        options_.name = std::string(line.substr(5));
        userinfo_changed_ = true;
    } else if (starts_with(line, "fov ")) {
        options_.fov = number_in(line.substr(4));
        userinfo_changed_ = true;
    } else if (line == "userinfo") {
        userinfo_changed_ = true;
    } else if (!line.empty()) {
        send_command(std::string(line));
    }
    return out;
}

}  // namespace varrow::test
