// The relay game of the end-to-end tests: its proxy set-up, the admin's and the spectators' roads
// into the game, and the checks of the streams they received.
#include "support/relay_game.hpp"

#include <algorithm>

#include "support/hex.hpp"

namespace varrow::test {

// Configures a proxy in front of a scripted game server, walks the admin's client and then
// spectators through the lobby menu into the game, and compares what they received with what the
// server sent. The roads build on each other: join_lobby, then choose_game_server, then
// bring_admin_in, whose in_game_sent tells spectate when the delay ring is full. Their
// AssertionResult names the step that failed, so a caller can hand it on as it is. relay_config
// lists the scripted server first because choose_game_server takes the first entry.
config_values relay_config(int server_port, int delay, const std::string& maxclients) {
    config_values v;
    v.maxclients = maxclients;
    v.delay = std::to_string(delay);
    v.admin_password = admin_password;
    v.lobby_game_dir = "e2elobby";
    v.servers = {"127.0.0.1:" + std::to_string(server_port), "127.0.0.1:27002", "127.0.0.1:27003",
                 "127.0.0.1:27004"};
    return v;
}

client_options options_for(const std::string& name, int fov, const std::string& password) {
    client_options o;
    o.name = name;
    o.fov = fov;
    o.password = password;
    return o;
}

// The NUL goes on as a single character, because one inside a string literal would end the text at
// its conversion. Received texts keep their NUL and are compared whole, so an expected
// "reconnect\n" without it would not match.
std::string with_nul(std::string text) {
    text += '\0';
    return text;
}

// Config string 5 is the menu; one with another index counts as the server's. A Print or StuffText
// of the server passes here too, so a caller that must tell them apart compares the bytes first,
// as same_other_messages does.
bool is_proxy_message(const server_message& m) {
    return m.type == svc::print || m.type == svc::stufftext ||
           (m.type == svc::configstring && m.index == 5);
}

// Keeps every client going until `done` holds or the time is up.
bool pump_clients(const std::vector<q2_client*>& clients, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before the clock, so one that came true in the last turn still counts
    // as success. The turn limit ends the loop even when turns take no time, as with an empty
    // client list.
    for (int turn = 0; turn < 100000; ++turn) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The predicate never holds, so the clients share the time in slices: with two of them a
        // turn takes about 10 ms, and neither falls silent while the other is being waited for.
        for (q2_client* c : clients) c->pump_until([] { return false; }, 5ms);
    }
    return done();
}

bool pump_all(std::initializer_list<q2_client*> clients, const std::function<bool()>& done,
              std::chrono::milliseconds timeout) {
    return pump_clients(std::vector<q2_client*>(clients), done, timeout);
}

// The latest received packet that holds a message `match` accepts.
const received_packet* packet_with(const q2_client& c,
                                   const std::function<bool(const server_message&)>& match) {
    // Searched from the back, so an older packet with a matching message does not hide the latest.
    // The pointer leads into the client's own record; use it before that client receives again.
    for (auto p = c.received().rbegin(); p != c.received().rend(); ++p)
        for (const auto& m : p->messages)
            if (match(m)) return &*p;
    return nullptr;
}

bool has_message(const received_packet& p, uint8_t type, const std::string& text) {
    return std::any_of(p.messages.begin(), p.messages.end(),
                       [&](const server_message& m) { return m.type == type && m.text == text; });
}

bool got_stufftext_since(const q2_client& c, size_t from, const std::string& text) {
    // `from` is the size of the record before the step under test, which keeps an earlier
    // "reconnect" from passing for the new one. With nothing received since, the answer is false.
    for (size_t i = from; i < c.received().size(); ++i)
        if (has_message(c.received()[i], svc::stufftext, text)) return true;
    return false;
}

// A server datagram as the player got it: the same bytes, and at most some messages the proxy
// queued for the player behind them.
testing::AssertionResult relayed_unchanged(const std::vector<uint8_t>& sent,
                                           const std::vector<uint8_t>& got) {
    // The size is compared first, since std::equal would otherwise read past the end of a shorter
    // `got`.
    if (got.size() < sent.size() || !std::equal(sent.begin(), sent.end(), got.begin()))
        return testing::AssertionFailure()
               << "server sent " << to_hex(sent) << "\nplayer got  " << to_hex(got);
    if (got.size() == sent.size()) return testing::AssertionSuccess();
    // Only the tail is parsed: with 40 bytes sent and 52 received, bytes 40 to 51 must read as
    // messages of the proxy's kinds.
    for (const auto& m : read_server_messages(std::span<const uint8_t>(got).subspan(sent.size())))
        if (!is_proxy_message(m))
            return testing::AssertionFailure()
                   << "behind the server's bytes: " << to_hex(m.bytes) << "\nin " << to_hex(got);
    return testing::AssertionSuccess();
}

// The handshake with the proxy and the lobby join, up to the menu.
testing::AssertionResult join_lobby(q2_client& w) {
    if (!(w.handshake() && w.join()))
        return testing::AssertionFailure() << w.name() << ": lobby join failed";
    // Config string 5 arriving is the sign that the lobby is ready for menu commands.
    if (!w.pump_until([&] { return w.configstrings().count(5) == 1; }))
        return testing::AssertionFailure() << w.name() << ": no menu";
    return testing::AssertionSuccess();
}

// Lobby join, Admin Game, the entry of the game server at `server_port` (the first one), the
// proxy's "reconnect", and the admin's client leaving the lobby game for it.
testing::AssertionResult choose_game_server(q2_client& a, int server_port) {
    if (auto joined = join_lobby(a); !joined) return joined;
    // The cursor is moved to Admin Game before invuse opens it. The new menu is awaited in
    // between, so that invuse acts on the moved cursor.
    a.send_command("invprev");
    if (!a.wait_for_menu()) return testing::AssertionFailure() << "no menu after invprev";
    a.send_command("invuse");
    const auto page2 = a.wait_for_menu();
    const std::string entry = "127.0.0.1:" + std::to_string(server_port);
    // The closing quote belongs to the search: without it an entry ending in port 2700 would also
    // be found in 27002. The fixed position ties the entry to the first line, the one the next
    // invuse chooses.
    if (!page2 || page2->find("xv 58 yv 42 string2 \"" + entry + "\" ") == std::string::npos)
        return testing::AssertionFailure()
               << "page 2 does not list " << entry << ": " << page2.value_or("(none)");
    a.send_command("invuse");
    if (!a.wait_for_stufftext("reconnect"))
        return testing::AssertionFailure() << "no reconnect after choosing " << entry;
    // Both Prints and the StuffText must stand in this one packet; spread over several they would
    // not pass.
    const auto* told =
        packet_with(a, [](const server_message& m) { return m.type == svc::stufftext; });
    if (told == nullptr ||
        !has_message(*told, svc::print, with_nul("[Trying: " + entry + ".]\n")) ||
        !has_message(*told, svc::print, with_nul("[Connecting To: " + entry + ".]\n")) ||
        !has_message(*told, svc::stufftext, with_nul("reconnect\n")))
        return testing::AssertionFailure() << "connect messages: " << to_hex(told->bytes);

    // From inside the lobby game a real client leaves before it reconnects.
    a.quit();
    return testing::AssertionSuccess();
}

// Lobby join, Admin Game, the first server entry, the reconnect and the join on the game server.
testing::AssertionResult bring_admin_in(relay_game& g, bool frames_expected) {
    q2_client& a = g.admin;
    // Without a running proxy the later steps would only time out, so its own output is reported
    // at once.
    if (!g.proxy.started()) return testing::AssertionFailure() << g.proxy.output();
    if (auto chosen = choose_game_server(a, g.server.port()); !chosen) return chosen;
    // Taken after the admin has left the lobby and before the new handshake, so both marks point
    // at the first datagrams exchanged with the game server. Taken later they would miss the
    // getchallenge.
    g.admin_sent_mark = a.sent().size();
    g.admin_received_mark = a.received().size();
    if (!a.handshake()) return testing::AssertionFailure() << "no handshake with the game server";
    if (!a.join(8s)) return testing::AssertionFailure() << "no join on the game server";
    if (!g.server.wait_until([&] { return g.server.in_game(); }))
        return testing::AssertionFailure() << "the server never heard begin";
    // spectate counts the ring's filling from here, so this must be set before a spectator is
    // brought in.
    g.in_game_sent = g.server.sent_count();
    // A server scripted to send no frames would never make the client active; such tests pass
    // false and stop at "begin".
    if (frames_expected &&
        !a.pump_until([&] { return a.current_state() == q2_client::state::active; }))
        return testing::AssertionFailure() << "no frame reached the admin";
    return testing::AssertionSuccess();
}

// A lobby client that chooses Spectate once the player's ring is full, reconnects and joins
// the player's game.
testing::AssertionResult spectate(relay_game& g, q2_client& w) {
    // The ring holds `delay` datagrams; once it has moved past the join, its oldest is a frame.
    const size_t needed = g.in_game_sent + static_cast<size_t>(g.delay) + 2;
    // With 12 datagrams sent at "begin" and a delay of 20, this waits for 34. The admin is pumped
    // along with the spectator, here and below, so that the player's connection stays alive during
    // the wait.
    if (!pump_all(
            {&g.admin, &w}, [&] { return g.server.sent_count() >= needed; }, 10s))
        return testing::AssertionFailure() << "the server sent too little";
    // The menu is read anew on each turn, because the Spectate line appears in a later version of
    // config string 5 than the one join_lobby waited for. The quotes make the name match as a
    // whole.
    if (!pump_all({&g.admin, &w}, [&] {
            const auto menu = w.configstrings().find(5);
            return menu != w.configstrings().end() &&
                   menu->second.find("\"Spectate - " + admin_name + "\"") != std::string::npos;
        }))
        return testing::AssertionFailure() << "the menu never offered to spectate the admin";
    // Set before the command goes out, so that its answer cannot fall in front of the mark.
    const size_t mark = w.received().size();
    w.send_command("invuse");  // the cursor rests on Spectate
    if (!pump_all({&g.admin, &w},
                  [&] { return got_stufftext_since(w, mark, with_nul("reconnect\n")); }))
        return testing::AssertionFailure() << "no reconnect after Spectate";
    // The wait above has seen a StuffText, so a packet is found here. The Print must ride in the
    // same packet as the latest StuffText.
    const auto* told =
        packet_with(w, [](const server_message& m) { return m.type == svc::stufftext; });
    if (!has_message(*told, svc::print,
                     with_nul("[Server: Attempting to Spectate " + admin_name + "]\n")))
        return testing::AssertionFailure() << "spectate messages: " << to_hex(told->bytes);
    if (!w.reconnect(8s)) return testing::AssertionFailure() << "the spectator's join failed";
    return testing::AssertionSuccess();
}

namespace {

// These three are rebuilt for a spectator and may differ in bytes from the server's, so they are
// left out of the byte comparison and judged by their decoded content in same_world.
bool is_frame_part(uint8_t type) {
    return type == svc::frame || type == svc::playerinfo || type == svc::packetentities;
}

}  // namespace

testing::AssertionResult stream_check::packets(const q2_client& w, size_t from,
                                               std::vector<int32_t>& frames) {
    // Stops at the first packet that fails; `frames` then holds the numbers that passed before it.
    // Neither `frames` nor complete_ is cleared, so a second call adds to both.
    for (size_t i = from; i < w.received().size(); ++i) {
        const auto& p = w.received()[i];
        const auto frame =
            std::find_if(p.messages.begin(), p.messages.end(),
                         [](const server_message& m) { return m.type == svc::frame; });
        // A packet without a Frame was not fed from the stream, so only messages of the proxy's
        // kinds may stand in it.
        if (frame == p.messages.end()) {
            for (const auto& m : p.messages)
                if (!is_proxy_message(m))
                    return testing::AssertionFailure() << "packet " << i << ": " << to_hex(p.bytes);
            continue;
        }
        // The frame number is the link between the two sides: sequence numbers cannot serve,
        // because the spectator's connection has its own.
        const auto sent = server_.frame_datagram(frame->frame);
        if (!sent)
            return testing::AssertionFailure() << "the server never sent frame " << frame->frame;
        if (frame->delta_frame == -1) ++complete_;
        if (auto r = same_other_messages(p, *sent); !r) return r << "\npacket " << i;
        if (auto r = same_world(w, frame->frame); !r) return r << "\npacket " << i;
        frames.push_back(frame->frame);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult stream_check::same_world(const q2_client& w, int32_t number) {
    // Both histories must still hold the frame, so the player's client has to have received it as
    // well; a frame known to one side only is a failure.
    const auto mine = w.frames().history().find(number);
    if (mine == w.frames().history().end())
        return testing::AssertionFailure() << "the spectator kept no frame " << number;
    if (!mine->second.valid)
        return testing::AssertionFailure() << "the spectator's frame " << number << " is not whole";
    const auto theirs = player_.frames().history().find(number);
    if (theirs == player_.frames().history().end())
        return testing::AssertionFailure() << "the player has no frame " << number;
    const std::string differs = compare_frames(theirs->second, mine->second, true);
    if (!differs.empty())
        return testing::AssertionFailure()
               << "frame " << number << " differs from the player's: " << differs;
    // The fov is held against the one this check was built with, not against the player's, since a
    // spectator keeps its own.
    if (mine->second.player.fov != fov_)
        return testing::AssertionFailure()
               << "frame " << number << " has fov " << int(mine->second.player.fov);
    return testing::AssertionSuccess();
}

// Everything but the frame, as the server sent it, in its order; the proxy's own messages may
// stand around it.
testing::AssertionResult stream_check::same_other_messages(const received_packet& got,
                                                           const std::vector<uint8_t>& sent) {
    std::vector<server_message> expected;
    // The first 8 bytes are the sequence and acknowledge words, not messages; `sent` must be at
    // least that long.
    for (auto& m : read_server_messages(std::span<const uint8_t>(sent).subspan(8)))
        if (!is_frame_part(m.type)) expected.push_back(std::move(m));
    size_t next = 0;
    for (const auto& m : got.messages) {
        if (is_frame_part(m.type)) continue;
        // The server's next message is tried before the proxy's kinds. If the server sent Prints
        // A, B and the client got B, A, then B passes as a proxy message, A matches, and B is
        // reported missing at the end, so a wrong order is still caught.
        if (next < expected.size() && m.bytes == expected[next].bytes) {
            ++next;
            continue;
        }
        if (!is_proxy_message(m))
            return testing::AssertionFailure() << "not the server's: " << to_hex(m.bytes);
    }
    if (next < expected.size())
        return testing::AssertionFailure() << "missing: " << to_hex(expected[next].bytes);
    return testing::AssertionSuccess();
}

void expect_own_numbering(const q2_client& w) {
    // Counts packets and not reliable ones: 0x80000003 is compared as 3. After a gap such as 1, 2,
    // 4 the packets behind it fail too, as the count goes on by one.
    uint32_t expected = 1;
    for (size_t i = w.join_start(); i < w.received().size(); ++i) {
        const auto& p = w.received()[i];
        ASSERT_FALSE(p.connectionless) << i;
        EXPECT_FALSE(p.dropped) << "packet " << i << " sequence " << p.sequence;
        EXPECT_EQ(p.sequence & 0x7FFFFFFFu, expected++) << "packet " << i;
    }
}

size_t stream_start(const q2_client& w) {
    // The stream begins behind the join: the first packet with a Frame.
    for (size_t i = w.join_start(); i < w.received().size(); ++i)
        for (const auto& m : w.received()[i].messages)
            if (m.type == svc::frame) return i;
    // Without a Frame this is the end of the record, so a loop that starts there does nothing.
    return w.received().size();
}

int32_t latest_frame(const q2_client& w) {
    // The whole record is searched, frames of earlier connections included, and the highest number
    // wins rather than the last to arrive. The result is 0 when there is none.
    int32_t latest = 0;
    for (const auto& p : w.received())
        for (const auto& m : p.messages)
            if (m.type == svc::frame) latest = std::max(latest, m.frame);
    return latest;
}

size_t count_frames(const q2_client& w, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < w.received().size(); ++i)
        for (const auto& m : w.received()[i].messages)
            if (m.type == svc::frame) ++n;
    return n;
}

void expect_consecutive(const std::vector<int32_t>& frames) {
    // A gap and a repeat both fail: 41, 42, 44 is reported at index 2. Lists of fewer than two
    // numbers pass, so a caller that needs frames must check the size itself.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], frames[i - 1] + 1) << "at " << i;
}

}  // namespace varrow::test
