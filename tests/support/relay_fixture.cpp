// The scripted session of relay_fixture.hpp: its packet builders and the client side of the
// handshake and the join, driven through the proxy's intake handlers.
#include "support/relay_fixture.hpp"

#include <gtest/gtest.h>

#include "app/process_events.hpp"
#include "core/delay_ring.hpp"
#include "core/slot_reset.hpp"
#include "core/slot_search.hpp"
#include "lobby/admin_connect.hpp"
#include "lobby/menu_layout.hpp"
#include "support/client_console.hpp"
#include "support/hex.hpp"
#include "support/slot_setups.hpp"

namespace varrow::test {

namespace {

// The stuffed command at the end of a join answer, up to its NUL; empty when there is none.
std::string last_stuffed(const bytes& answer, std::string_view word) {
    // Searches from the end, so the latest command wins when the answer holds several. Without a
    // NUL after it, the rest of the text is returned.
    const std::string text = text_of(answer);
    const size_t at = text.rfind(word);
    if (at == std::string::npos) return {};
    const size_t nul = text.find('\0', at);
    return text.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
}

}  // namespace

bytes client_header(uint32_t seq, uint32_t ack) {
    bytes b;
    put_long(b, seq);
    put_long(b, ack);
    return b;
}

bytes server_packet(uint32_t seq, uint32_t ack, std::string_view hex_messages) {
    return server_packet(seq, ack, from_hex(hex_messages));
}

bytes server_packet(uint32_t seq, uint32_t ack, const bytes& messages) {
    return concat({client_header(seq, ack), messages});
}

bytes string_command(std::string_view text) {
    return concat({{4}, bytes_of(text), {0}});
}

bytes stufftext_message(std::string_view text) {
    return concat({{11}, bytes_of(text)});
}

bytes print_message(uint8_t level, std::string_view text) {
    return concat({{10, level}, bytes_of(text)});
}

relay_session::relay_session(int delay, int maxclients) {
    px.settings.delay = delay;
    px.settings.maxclients = maxclients;
    menu_defaults(px);
    // Slots count from 1, so the last one is included.
    for (int i = 1; i <= px.slots_in_use(); ++i) reset_slot(px, i);
}

void relay_session::bind_player() {
    client_slot& c = px.slot(player);
    c.client = player_client.address();
    connect_slot(px, player, server_ip + ":" + std::to_string(server_port));
    // A fatal assertion returns from this method at once, which works because it returns void; the
    // caller still carries on.
    ASSERT_EQ(c.server, server()) << "connect_slot refused the server address";
    c.reliable_buf.clear();
}

void relay_session::player_handshake() {
    from_client(player_client, connectionless("getchallenge\n"));
    // No game server answers in this session, so the challenge is a fixed number instead of one
    // read from a reply, as connect_lobby() does.
    from_client(player_client,
                connectionless(connect_line(player_client.qport, 14650, player_client.userinfo)));
}

void relay_session::connect_player() {
    bind_player();
    // The slot must be bound first, since the handshake is relayed to the server it is bound to.
    player_handshake();
}

void relay_session::from_server(const bytes& datagram) {
    memory_stream d(datagram);
    receive_server_datagram(px, d, server());
}

// With the default delay of 3, the loop ends when ring_count reaches 4; a full ring gets no
// packets. Growth of ring_count is the sole way out, and the sequence starts at 1 on each call.
void relay_session::fill_ring() {
    uint32_t seq = 1;
    while (px.slot(player).ring_count <= px.settings.delay)
        from_server(server_packet(seq++, 0, ""));
}

void relay_session::from_client(const client_peer& peer, const bytes& datagram) {
    memory_stream d(datagram);
    receive_client_datagram(px, d, peer.address());
}

// The field seen is an index into the peer's own list from sent_to(), so each datagram is counted
// once. That holds as long as t.client.sent only grows between calls.
void relay_session::take_received(client_peer& peer) const {
    const std::vector<bytes> got = sent_to(peer);
    for (; peer.seen < got.size(); ++peer.seen) peer.received.take(got[peer.seen]);
}

void relay_session::send(client_peer& peer, const bytes& messages) {
    // Must come before the packet is built, so that its acknowledge word covers everything the
    // proxy has sent so far.
    take_received(peer);
    ++peer.seq;
    from_client(peer, client_datagram(peer.seq, peer.received.word(), peer.qport, messages));
}

int relay_session::connect_lobby(client_peer& peer) {
    peer.seq = 0;
    peer.received = {};
    // Skips what was sent to the peer before this handshake; otherwise old packets would be
    // counted into the fresh acknowledge state.
    peer.seen = sent_to(peer).size();
    from_client(peer, connectionless("getchallenge\n"));
    from_client(peer, connectionless("getchallenge\n"));
    const std::string reply = text_of(last_sent_to(peer));
    const size_t at = reply.find("challenge ");
    EXPECT_NE(at, std::string::npos) << "no challenge for " << peer.ip;
    // The number starts after the 10 characters of the word and its space, and stoi stops at the
    // first non-digit: "challenge 4711 p=34" gives 4711. With no challenge, 0 is used and the run
    // goes on, as the check above is not fatal.
    const int32_t challenge = at == std::string::npos ? 0 : std::stoi(reply.substr(at + 10));
    from_client(peer, connectionless(connect_line(peer.qport, challenge, peer.userinfo)));
    EXPECT_EQ(text_of(last_sent_to(peer)), text_of(connectionless("client_connect")));
    return find_client_slot(px, peer.address());
}

int relay_session::ready_spectator(client_peer& peer) {
    const int s = connect_lobby(peer);
    // The menu opens with the cursor on Spectate.
    send(peer, string_command("invuse"));
    EXPECT_TRUE(chose_to_watch(px.slot(s), player)) << "Spectate was refused";
    // The second handshake resets the peer's sequence and acknowledge state, and must lead back to
    // the same slot.
    EXPECT_EQ(connect_lobby(peer), s);
    return s;
}

void relay_session::run_join(client_peer& peer) {
    send(peer, string_command("new"));
    // The limit turns a proxy that repeats the same request into a test failure instead of an
    // endless loop.
    for (int request = 0; request < 100; ++request) {
        // Just the newest datagram is examined, so the stuffed command has to be in the last one
        // the proxy sent for the request.
        const bytes answer = last_sent_to(peer);
        std::string next = last_stuffed(answer, "cmd configstrings ");
        if (next.empty()) next = last_stuffed(answer, "cmd baselines ");
        if (!next.empty()) {
            // Drops the 4 characters of "cmd ", as a client does when it forwards the rest: "cmd
            // baselines 5 32" is sent as "baselines 5 32".
            send(peer, string_command(next.substr(4)));
            continue;
        }
        const std::string precache = last_stuffed(answer, "precache ");
        ASSERT_FALSE(precache.empty()) << "join answer without a stuffed command";
        // Whatever follows the 9 characters of "precache " is handed back, so "precache 5" is
        // answered with "begin 5".
        send(peer, string_command("begin " + precache.substr(9) + "\n"));
        return;
    }
    ADD_FAILURE() << "the join did not reach precache";
}

int relay_session::join_spectator(client_peer& peer) {
    const int s = ready_spectator(peer);
    // A fatal failure in run_join() ends that method alone, so the check below still runs and
    // reports the slot as not joined.
    run_join(peer);
    EXPECT_TRUE(in_watched_game(px.slot(s))) << "not joined after begin";
    return s;
}

int relay_session::watch_by_fields(const client_peer& peer, int slot, int watched) {
    client_slot& c = px.slot(slot);
    claim_and_watch(c, peer.address(), watched);
    c.userinfo = peer.userinfo;
    c.held = {};
    // Its join gave it the config strings the view holds now.
    const client_slot& game = px.slot(player);
    // The player's slot may have no view yet; the count is then 0.
    c.configstrings_given = game.view ? game.view->configstring_changes : 0;
    return slot;
}

// Returns copies in the order they were sent, which take_received() relies on for its index.
std::vector<bytes> relay_session::sent_to(const client_peer& peer) const {
    std::vector<bytes> out;
    for (const sent_datagram& d : t.client.sent)
        if (d.to == peer.address()) out.push_back(d.bytes);
    return out;
}

bytes relay_session::last_sent_to(const client_peer& peer) const {
    for (auto it = t.client.sent.rbegin(); it != t.client.sent.rend(); ++it)
        if (it->to == peer.address()) return it->bytes;
    return {};
}

}  // namespace varrow::test
