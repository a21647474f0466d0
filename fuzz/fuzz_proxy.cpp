// The fuzzers' proxy context and the invariants checked after every event.
#include "fuzz_proxy.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/process_events.hpp"
#include "core/delay_ring.hpp"
#include "core/slot_phases.hpp"
#include "core/slot_reset.hpp"
#include "link/packet_io.hpp"
#include "lobby/menu_layout.hpp"

namespace varrow::fuzz {

namespace {

// Sets up the proxy that the datagram fuzzers share and judges its state after each event. The
// constructor resets the slots, seats a lobby client, a player and the spectators, and then feeds
// server frames through the normal receive path. shared_fuzz_proxy hands the same context out many
// times, so state carries over between inputs. check_invariants ends in an abort at the first
// broken rule, which is what the fuzzer reports.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Slot 2 with the name "player" gets the userinfo "\name\player\fov\90". The address follows from
// the slot number, so datagrams from client_address(2) belong to it.
void occupy(Proxy& px, int s, const char* name) {
    client_slot& c = px.slot(s);
    claim(c, client_address(s));
    c.name = name;
    c.userinfo = std::string("\\name\\") + name + "\\fov\\90";
}

}  // namespace

void claim_and_watch(client_slot& c, net_address from, int watched) {
    claim(c, from);
    set_off_to_watch(c, watched);
    come_back(c);
    begin_watching(c);
    enter_game(c);
}

fuzz_proxy::fuzz_proxy(bool follow) {
    px.settings.maxclients = 8;
    px.settings.follow_map_changes = follow;
    px.settings.delay = 2;
    px.settings.admin_password = "secret";
    menu_defaults(px);
    // Slots are reset before anyone is seated; a reset after occupy would undo the seating.
    for (int s = 1; s <= px.settings.maxclients; ++s) reset_slot(px, s);
    occupy(px, lobby_slot, "lobby");
    occupy(px, player_slot, "player");
    client_slot& p = px.slot(player_slot);
    play_as_camera(p, server_address);
    ring_reset(px, player_slot);
    for (int j = first_spectator; j < first_spectator + spectators; ++j) {
        occupy(px, j, "spectator");
        claim_and_watch(px.slot(j), client_address(j), player_slot);
        px.slot(j).fov = 90;
    }
    // Fill the ring so every server datagram also feeds the spectators.
    memory_stream empty_frame(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
    // Runs once more than the delay: with a delay of 2, n takes 0, 1 and 2, which makes three
    // frames.
    for (int n = 0; n <= px.settings.delay; ++n)
        receive_server_datagram(px, empty_frame, server_address);
    // Drops what the set-up sent, so the first check sees only datagrams caused by the input.
    client.sent.clear();
    server.sent.clear();
}

fuzz_proxy& shared_fuzz_proxy() {
    static std::unique_ptr<fuzz_proxy> shared;
    static int uses = 0;
    static int made = 0;
    // Every other context has its spectators follow map changes, so that both ways of taking
    // one are fuzzed.
    if (!shared || ++uses % 2000 == 0) shared = std::make_unique<fuzz_proxy>(++made % 2 == 0);
    return *shared;
}

void check_invariants(const fuzz_proxy& f) {
    const Proxy& px = f.px;
    int players = 0;
    // Goes up to max_slots, not just the slots in use, or a client seated above maxclients would
    // go unseen.
    for (int s = 1; s <= max_slots; ++s) {
        const client_slot& c = px.slot(s);
        if (s > px.slots_in_use() && !is_free(c)) broken("a slot above maxclients was taken");
        if (is_player(c)) ++players;
        // 0 is accepted beside the slot numbers.
        if (c.watch_slot < 0 || c.watch_slot > table_slots) broken("watch_slot names no slot");
        if (c.reliable_buf.size() > 64 * 1024) broken("a pending buffer grows without bound");
    }
    if (players > 1) broken("more than one player");
    for (const auto& d : f.client.sent)
        if (d.bytes.size() >= max_client_datagram)
            broken("a datagram of 1400 bytes or more to a client");
}

}  // namespace varrow::fuzz
