// The stock-like client: its connection states and what it sends in each of them.
#include "support/client_core.hpp"

#include <algorithm>
#include <charconv>

#include "support/bytes.hpp"
#include "support/client_console.hpp"
#include "support/move_checksum.hpp"

namespace varrow::test {

namespace {

// Reads the decimal number at the start of the text and ignores what follows it: " 123 p=34" gives
// 123. Leading spaces are removed by hand because from_chars does not skip them.
int number_in(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // from_chars leaves the value untouched when there are no digits or the number does not fit an
    // int, so this 0 is the answer in both cases.
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string without_nul(std::string text) {
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Three commands as a player packs them: the oldest two repeat earlier input, the newest turns,
// runs forward and presses attack on every second move.
void put_playing_commands(std::vector<uint8_t>& body, int count) {
    // The cast wraps the angle at 16 bits, so a long run keeps turning: move 720 gives 65520, move
    // 721 gives 65611 - 65536 = 75.
    const auto turn = static_cast<uint16_t>(count * 91);
    body.push_back(0x00);         // no fields
    body.push_back(16);           // msec
    body.push_back(0);            // light level
    body.push_back(0x02 | 0x08);  // yaw, forward
    put_short(body, turn);
    put_short(body, 400);
    body.push_back(17);
    body.push_back(0x96);
    body.push_back(0x01 | 0x02 | 0x40);  // pitch, yaw, buttons
    // Read as a signed short this stays between -256 and -241, and repeats every 16 moves.
    put_short(body, static_cast<uint16_t>(0xFF00 + count % 16));
    put_short(body, static_cast<uint16_t>(turn + 91));
    body.push_back(static_cast<uint8_t>(count % 2));
    body.push_back(18);
    body.push_back(0x96);
}

// Three commands with no optional field: bits, msec, light level.
void put_idle_commands(std::vector<uint8_t>& body) {
    for (int i = 0; i < 3; ++i) {
        body.push_back(0);
        body.push_back(50);
        body.push_back(0);
    }
}

}  // namespace

std::string stock_userinfo(const std::string& name, int fov, const std::string& password) {
    std::string info = "\\fov\\" + std::to_string(fov) + "\\gender\\male\\hand\\0\\name\\" + name;
    // The password key sits between name and rate, and is left out altogether when there is no
    // password.
    if (!password.empty()) info += "\\password\\" + password;
    info +=
        "\\rate\\8000\\skin\\male/grunt\\spectator\\0\\vid_pauseonfocuslost\\0\\windowed_mouse\\0";
    return info;
}

// The channel reads the qport from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before channel_ in the class.
client_core::client_core(client_core_options options)
    : options_(std::move(options)), channel_(options_.qport) {}

void client_core::advance_to(std::chrono::milliseconds now) {
    now_ = std::max(now_, now);
}

std::string client_core::userinfo() const {
    return stock_userinfo(options_.name, options_.fov, options_.password);
}

std::string client_core::connect_line() const {
    // The namespace has to be named here, since the member of the same name would hide the free
    // function. Without a challenge the line carries 0.
    return test::connect_line(options_.qport, challenge_.value_or(0), userinfo());
}

void client_core::emit(datagrams& out, std::vector<uint8_t> datagram) {
    // Datagrams of all kinds restart the one timer that due() measures from, so an answer or a
    // command sent just now also puts off the next resend, keep-alive or move.
    last_send_ = now_;
    out.push_back(std::move(datagram));
}

void client_core::emit_connectionless(datagrams& out, std::string_view text) {
    emit(out, test::connectionless(text));
}

void client_core::emit_channel(datagrams& out, std::span<const uint8_t> unreliable) {
    emit(out, channel_.transmit(unreliable));
}

void client_core::begin_handshake(datagrams& out) {
    state_ = phase::challenging;
    // take_connectionless() takes a challenge only while none is held, and poll() repeats the
    // request only under the same condition. A leftover challenge would block both.
    challenge_.reset();
    ++handshakes_;
    emit_connectionless(out, "getchallenge\n");
}

// Runs before queue_join(), so that "new" goes into the channel that has just been set up. The
// followed frame goes too, and moves name the frames read here again until the next follow(). The
// frame model is not touched; a ServerData message clears its level state.
void client_core::setup_connection() {
    channel_.setup();
    state_ = phase::connected;
    begin_sent_ = false;
    last_frame_ = 0;
    followed_frame_.reset();
    ++joins_;
}

void client_core::queue_join() {
    configstrings_.clear();
    // After "changing" this is still true from the previous join. Left so, the first valid frame
    // would end the new join before its own "begin" was queued.
    begin_sent_ = false;
    queue_command("new");
}

void client_core::queue_command(std::string text) {
    // The channel gets the text first, because the next line moves it into the record.
    channel_.queue_command(text);
    commands_.push_back(std::move(text));
}

// Only queues the message; it leaves with a later transmit of the channel. The text is built from
// the options as they are now, and its closing NUL is added by hand.
void client_core::queue_userinfo() {
    std::vector<uint8_t> m{clc::userinfo};
    put_text(m, userinfo());
    m.push_back(0);
    channel_.queue_reliable(m);
}

void client_core::leave(datagrams& out) {
    // "disconnect" three times, each at the very end of its datagram with no NUL.
    if (state_ == phase::connected || state_ == phase::active) {
        const bytes last = disconnect_at_end();
        for (int i = 0; i < 3; ++i) emit_channel(out, last);
    }
    // Set in every phase, also when nothing was sent because there was no connection yet. From
    // here poll() stays silent and sequenced datagrams are ignored until a new handshake gets
    // through.
    state_ = phase::disconnected;
}

client_core::datagrams client_core::start() {
    datagrams out;
    begin_handshake(out);
    return out;
}

client_core::datagrams client_core::connect(int32_t challenge) {
    datagrams out;
    // Stored before the line is built, since connect_line() reads it from here, and so do the
    // resends in poll(). It replaces a challenge that is already held.
    challenge_ = challenge;
    state_ = phase::connecting;
    emit_connectionless(out, connect_line());
    return out;
}

// Does not ask due() or look at the phase, but the datagram still restarts the send timer through
// emit().
client_core::datagrams client_core::transmit_now(std::span<const uint8_t> unreliable) {
    datagrams out;
    emit_channel(out, unreliable);
    return out;
}

client_core::datagrams client_core::join() {
    queue_join();
    return transmit_now();
}

client_core::datagrams client_core::reconnect() {
    if (state_ == phase::connected) return join();
    datagrams out;
    // leave() sends its datagrams only on a connection, so from the game the caller gets four:
    // three disconnects, then "getchallenge". It must come first, because it ends in the
    // disconnected phase and begin_handshake() then sets the new one.
    leave(out);
    begin_handshake(out);
    return out;
}

client_core::datagrams client_core::receive(std::span<const uint8_t> datagram) {
    // Cleared first, so that the early returns below report the datagram as not taken.
    last_taken_ = false;
    // Checked before the content is looked at, so an oversize datagram of either kind is only
    // counted. With the default limit 1399 bytes pass and 1400 do not.
    if (datagram.size() > options_.max_datagram) {
        ++oversize_;
        return {};
    }
    if (is_connectionless(datagram)) {
        // A connectionless datagram counts as taken in every phase, even when its text leads to no
        // answer.
        last_taken_ = true;
        const std::string text = connectionless_text(datagram);
        connectionless_.push_back(text);
        return take_connectionless(text);
    }
    // Before "client_connect" nothing sequenced belongs to this connection.
    if (state_ != phase::connected && state_ != phase::active) return {};
    return take_sequenced(datagram);
}

client_core::datagrams client_core::take_connectionless(std::string_view text) {
    datagrams out;
    if (starts_with(text, "challenge ") && state_ == phase::challenging && !challenge_) {
        // The prefix "challenge " is 10 characters long. A second challenge is ignored, as one is
        // held by then.
        challenge_ = number_in(text.substr(10));
        // When the caller drives, the phase stays at challenging with the challenge stored. poll()
        // then sends nothing more, and the caller goes on with connect().
        if (options_.drives_itself) {
            state_ = phase::connecting;
            emit_connectionless(out, connect_line());
        }
    } else if (starts_with(text, "client_connect") && state_ == phase::connecting) {
        // Resent connect lines can bring several "client_connect" answers. Only the first finds
        // the connecting phase; a later one must not set up the channel again in the middle of the
        // join.
        setup_connection();
        if (options_.drives_itself) {
            queue_join();
            emit_channel(out);
        }
    }
    return out;
}

void client_core::take_message(const server_message& m) {
    switch (m.type) {
        case svc::serverdata:
            server_data_ = m.server_data;
            break;
        case svc::configstring:
            configstrings_[m.index] = without_nul(m.text);
            // Kept apart from the map, so the last menu is still there after queue_join() has
            // cleared the config strings.
            if (m.index == 5) menu_ = configstrings_[m.index];
            break;
        case svc::frame:
            last_frame_ = m.frame;
            // Follows each Frame message, whether or not the frame could be rebuilt as valid.
            break;
        default:
            break;
    }
}

client_core::datagrams client_core::take_sequenced(std::span<const uint8_t> datagram) {
    datagrams out;
    const auto messages = channel_.process(datagram);
    // The channel did not accept the datagram: last_taken_ stays false and neither the frames nor
    // the phase change.
    if (!messages) return out;
    last_taken_ = true;
    // Parses the messages and rebuilds the frame first; the loops below go over the same parsed
    // list, and the phase check needs the finished frame.
    frames_.take(*messages);
    // The requests are only noted while reading and acted on afterwards, so a disconnect in the
    // middle does not keep the messages behind it from being read.
    bool reconnect = false;
    bool disconnect = false;
    bool framed = false;
    for (const auto& m : frames_.last_messages()) {
        take_message(m);
        reconnect |= m.type == svc::reconnect;
        disconnect |= m.type == svc::disconnect;
        framed |= m.type == svc::frame;
    }
    // A valid frame after "begin" ends the join.
    if (framed && state_ == phase::connected && begin_sent_ && frames_.latest() &&
        frames_.latest()->valid)
        state_ = phase::active;
    // A disconnect wins over a reconnect and over stuffed text in the same datagram. It holds in
    // both driving modes and sends nothing back.
    if (disconnect) {
        state_ = phase::disconnected;
        return out;
    }
    if (reconnect && options_.drives_itself) {
        // The server restarted: a fresh handshake, as from the start.
        begin_handshake(out);
        return out;
    }
    // Stuffed text runs once the whole datagram has been read, as console input does.
    for (const auto& m : frames_.last_messages())
        if (m.type == svc::stufftext) run_stufftext(m.text, out);
    // While joining, what it has to say goes out at once; in the game, with the next move.
    if (state_ == phase::connected && channel_.messages_queued() && out.empty()) emit_channel(out);
    return out;
}

void client_core::run_stufftext(std::string_view text, datagrams& out) {
    for (const std::string_view line : console_lines(text)) run_line(line, out);
}

void client_core::run_line(std::string_view line, datagrams& out) {
    // Recorded before it is interpreted, so the caller also sees the lines that the client does
    // not act on.
    lines_.emplace_back(line);
    const console_line l = read_console_line(line);
    switch (l.what) {
        case console_line::kind::command:
            queue_command(l.command);
            break;
        case console_line::kind::begin:
            queue_command(l.command);
            // Marks "begin" as queued, not yet as sent, which is why joined() also asks whether
            // the channel still has messages waiting.
            begin_sent_ = true;
            break;
        case console_line::kind::changing:
            // The server loads another map: out of the game, still connected.
            if (state_ == phase::active) state_ = phase::connected;
            break;
        case console_line::kind::reconnect:
            // Otherwise the line is only recorded, and the caller decides whether to call
            // reconnect().
            if (!options_.drives_itself) break;
            if (state_ == phase::connected) {
                // Still joining (after "changing"): ask for the level again on this connection.
                queue_join();
                return;
            }
            // From inside the game: leave, then a fresh handshake.
            leave(out);
            begin_handshake(out);
            break;
        case console_line::kind::disconnect:
            if (options_.drives_itself) leave(out);
            break;
        case console_line::kind::other:
            break;
    }
}

// Builds the body for the very next datagram of the channel. Nothing may be transmitted between
// this call and the one that sends the body, or the checksum would belong to another sequence.
std::vector<uint8_t> client_core::move() {
    // The checksum byte, then the last frame as a stock client names it: -1 while its latest
    // frame is invalid.
    std::vector<uint8_t> body{clc::move, 0};
    put_long(body,
             static_cast<uint32_t>(followed_frame_ ? *followed_frame_ : frames_.move_last_frame()));
    if (options_.moves == move_content::playing) {
        put_playing_commands(body, moves_);
    } else {
        put_idle_commands(body);
    }
    const uint32_t sequence = channel_.outgoing_sequence();
    // Filled in last, because the checksum covers everything behind this byte, from the frame
    // number on. Without a table, sequence 300 gives 300 - 256 = 44.
    body[1] = options_.move_checksum_table.empty()
                  ? static_cast<uint8_t>(sequence)
                  : move_checksum(std::span<const uint8_t>(body).subspan(2), sequence,
                                  options_.move_checksum_table);
    // Raised after the commands are packed, so the first move is built with count 0.
    ++moves_;
    return body;
}

client_core::datagrams client_core::poll() {
    datagrams out;
    switch (state_) {
        case phase::disconnected:
            break;
        case phase::challenging:
            // With a challenge held there is nothing left to ask for; only a caller that drives
            // the client itself can be in this state.
            if (!challenge_ && due(options_.resend_interval))
                emit_connectionless(out, "getchallenge\n");
            break;
        case phase::connecting:
            if (due(options_.resend_interval)) emit_connectionless(out, connect_line());
            break;
        case phase::connected:
            // Two rates while joining: queued messages go out after one move interval, and an
            // otherwise silent client sends an empty datagram after the longer keep-alive
            // interval.
            if ((channel_.messages_queued() && due(options_.move_interval)) ||
                due(options_.keepalive_interval))
                emit_channel(out);
            break;
        case phase::active:
            if (!due(options_.move_interval)) break;
            // Changes made between two moves are sent as one userinfo, and those made before the
            // game wait here for the first move. It is queued ahead of the transmit, so the
            // channel has it when this datagram is built.
            if (userinfo_changed_) {
                queue_userinfo();
                userinfo_changed_ = false;
            }
            emit_channel(out, move());
            break;
    }
    return out;
}

client_core::datagrams client_core::tick() {
    advance_to(now_ + 50ms);
    return poll();
}

client_core::datagrams client_core::command(std::string_view line) {
    datagrams out;
    if (line == "quit" || line == "disconnect") {
        leave(out);
    } else if (starts_with(line, "name ")) {
        // The rest of the line is the name, spaces included.
        options_.name = std::string(line.substr(5));
        userinfo_changed_ = true;
    } else if (starts_with(line, "fov ")) {
        // Text that is not a number gives a fov of 0.
        options_.fov = number_in(line.substr(4));
        userinfo_changed_ = true;
    } else if (line == "userinfo") {
        // Sends the userinfo again although nothing in it has changed.
        userinfo_changed_ = true;
    } else if (!line.empty()) {
        queue_command(std::string(line));
    }
    return out;
}

client_core::datagrams client_core::send_command(std::string_view text) {
    queue_command(std::string(text));
    return transmit_now();
}

client_core::datagrams client_core::send_userinfo() {
    queue_userinfo();
    return transmit_now();
}

client_core::datagrams client_core::send_move() {
    // Does not look at userinfo_changed_; a pending change waits for the next move that poll()
    // sends.
    return transmit_now(move());
}

client_core::datagrams client_core::send_unreliable(std::span<const uint8_t> messages) {
    return transmit_now(messages);
}

client_core::datagrams client_core::quit() {
    datagrams out;
    leave(out);
    return out;
}

void client_core::follow(uint32_t sequence, uint32_t reliable_parity, uint32_t acknowledge,
                         int32_t move_frame) {
    constexpr uint32_t top_bit = 0x80000000u;
    // The header of a datagram whose reliable bit brings the channel's parity to the one read.
    const bool flips = (reliable_parity & 1u) != channel_.incoming_reliable_parity();
    std::vector<uint8_t> header;
    // With sequence 7, a parity of 3 read elsewhere and a channel parity of 0, the low bits differ
    // and the word becomes 0x80000007. With equal parities it stays 7, and the channel sees no new
    // reliable block.
    put_long(header, (sequence & ~top_bit) | (flips ? top_bit : 0u));
    put_long(header, acknowledge);
    channel_.process(header);
    // Set whatever the channel made of the header. It takes precedence over the frame model in
    // move() until the next connection is set up.
    followed_frame_ = move_frame;
}

}  // namespace varrow::test
