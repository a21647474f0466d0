// The in-process network of inproc_net.hpp: routing between the proxy's endpoints, the clients and
// the game server, and the simulated clock.
#include "support/inproc_net.hpp"

#include "app/idle_check.hpp"
#include "app/process_events.hpp"
#include "core/delay_ring.hpp"
#include "core/memory_stream.hpp"
#include "core/slot_reset.hpp"
#include "core/slot_search.hpp"
#include "lobby/menu_layout.hpp"
#include "server_side/feed.hpp"
#include "view/view_update.hpp"

namespace varrow::test {

// Joins scripted clients, the proxy and the scripted server by passing datagrams from the proxy's
// recording endpoints to the cores and feeding their answers back in. Simulated time moves only in
// step(); the actions a test takes in between, such as type or forge, end in settle(), which runs
// the traffic until nobody has more to say. The two seen counters mark how far each recording has
// been delivered, so each datagram is taken once.
inproc_net::inproc_net(inproc_settings settings) : server(settings.game) {
    px.settings.delay = settings.delay;
    px.settings.delay_seconds = settings.delay_seconds;
    px.settings.maxclients = settings.maxclients;
    px.settings.admin_password = settings.admin_password;
    menu_defaults(px);
    // Every server entry of the Admin Game page names the scripted server.
    for (int entry = 7; entry <= 10; ++entry)
        px.menu(entry).text = server_ip + ":" + std::to_string(server_port);
    for (int i = 1; i <= px.slots_in_use(); ++i) reset_slot(px, i);
}

inproc_net::peer& inproc_net::add_client(client_core_options options, uint64_t seed, double loss) {
    const int n = static_cast<int>(clients_.size()) + 1;
    clients_.push_back(std::make_unique<peer>("10.0.1." + std::to_string(n), 27000 + n,
                                              std::move(options), seed, loss));
    peer& p = *clients_.back();
    to_proxy(p, p.core.start());
    settle();
    return p;
}

// Only feeds the proxy; the caller must settle afterwards. settle itself calls this, so settling
// here would recurse.
void inproc_net::to_proxy(peer& p, std::vector<std::vector<uint8_t>> datagrams) {
    for (auto& d : datagrams) {
        if (p.silent || !p.up.pass()) continue;
        if (p.up_latency_steps > 0) {
            // With a latency of 2, a datagram sent at step 10 is due at step 12.
            p.in_flight.emplace_back(steps + p.up_latency_steps, std::move(d));
            continue;
        }
        memory_stream s(std::move(d));
        receive_client_datagram(px, s, p.address());
    }
}

// Counts the due datagrams at the front and stops at the first that is not due, so the order holds
// even if a test lowers the latency while some are in flight.
void inproc_net::deliver_due(peer& p) {
    size_t due = 0;
    while (due < p.in_flight.size() && p.in_flight[due].first <= steps) ++due;
    for (size_t i = 0; i < due; ++i) {
        memory_stream s(std::move(p.in_flight[i].second));
        receive_client_datagram(px, s, p.address());
    }
    p.in_flight.erase(p.in_flight.begin(), p.in_flight.begin() + static_cast<std::ptrdiff_t>(due));
}

// Takes what the server sent and hands it to the proxy as coming from the server's address; like
// to_proxy, it leaves settling to the caller.
void inproc_net::to_server(std::vector<std::vector<uint8_t>> datagrams) {
    for (auto& d : datagrams) {
        memory_stream s(std::move(d));
        receive_server_datagram(px, s, server_address);
    }
}

// Each round drains the server side, then the client side, and the loop ends after a round in
// which nothing moved. The limit of 1000 rounds stops two ends that would answer each other
// forever.
void inproc_net::settle() {
    for (int round = 0; round < 1000; ++round) {
        bool moved = false;
        while (server_seen_ < t.server.sent.size()) {
            // A copy, because handling it can make the proxy record more datagrams while this one
            // is still in use.
            const std::vector<uint8_t> d = t.server.sent[server_seen_++].bytes;
            moved = true;
            to_server(server.receive(d));
        }
        while (client_seen_ < t.client.sent.size()) {
            const sent_datagram d = t.client.sent[client_seen_++];
            moved = true;
            for (auto& p : clients_) {
                if (p->address() != d.to) continue;
                // The drop hook is asked only about datagrams the link let through.
                if (!p->down.pass() || (p->drop && p->drop(d.bytes))) break;
                p->received.push_back(d.bytes);
                to_proxy(*p, p->core.receive(d.bytes));
                // Walks back from the newest frame to the first one already kept, so only new
                // frames are copied.
                const auto& history = p->core.frames().history();
                for (auto it = history.rbegin(); it != history.rend(); ++it) {
                    if (p->all_frames.count(it->first)) break;
                    p->all_frames[it->first] = it->second;
                }
                break;
            }
        }
        if (!moved) return;
    }
}

// The order is fixed: delayed datagrams leave the rings, late client datagrams arrive, clients
// tick, and on even steps the server runs its frame, so that frame sees the moves of the same
// step.
void inproc_net::step() {
    ++steps;
    // The event loop's turn at the moment the next datagram is due to leave a ring.
    if (px.settings.delay_seconds > 0 || clock_runs) px.clock.advance_ms(50);
    release_due_datagrams(px);
    settle();
    for (auto& p : clients_) deliver_due(*p);
    settle();
    for (auto& p : clients_) to_proxy(*p, p->core.tick());
    settle();
    if (steps % 2 == 0) {
        to_server(server.run_frame());
        settle();
    }
}

// The condition is tested before each step and once more after the last, so a max_steps of 0 still
// tests it.
bool inproc_net::run_until(const std::function<bool()>& done, int max_steps) {
    for (int i = 0; i < max_steps; ++i) {
        if (done()) return true;
        step();
    }
    return done();
}

void inproc_net::run(int n) {
    for (int i = 0; i < n; ++i) step();
}

void inproc_net::type(peer& p, std::string_view line) {
    to_proxy(p, p.core.command(line));
    settle();
}

// Goes straight to the proxy, past the link's losses, the latency and the silent flag.
void inproc_net::forge(const peer& p, std::vector<uint8_t> datagram) {
    memory_stream s(std::move(datagram));
    receive_client_datagram(px, s, p.address());
    settle();
}

void inproc_net::restart_server() {
    to_server(server.restart());
    settle();
}

void inproc_net::handshake_again(peer& p) {
    to_proxy(p, p.core.start());
    settle();
}

void inproc_net::idle_check() {
    free_silent_slots(px);
    settle();
}

int inproc_net::slot_of(const peer& p) const {
    return find_client_slot(px, p.address());
}

// Slots count from 1, which leaves 0 free to mean none.
int inproc_net::player_slot() const {
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (is_player(px.slot(i))) return i;
    return 0;
}

// The namespace is needed: the member of the same name hides the free function.
bool inproc_net::ring_full(int slot) const {
    return varrow::ring_full(px.slot(slot), px.settings.delay);
}

bool inproc_net::reach_lobby(peer& p, int max_steps) {
    return run_until(
        [&] { return p.core.state() == client_core::phase::active && !p.core.menu().empty(); },
        max_steps);
}

bool inproc_net::in_game_on(const peer& p, std::string_view map) {
    const auto& cs = p.core.frames().configstrings();
    const auto it = cs.find(33);
    return it != cs.end() && it->second == map && p.core.state() == client_core::phase::active;
}

// A frame that is present but not valid also gives 0.
int32_t inproc_net::latest_whole(const peer& p) {
    const client_frame* f = p.core.frames().latest();
    return f && f->valid ? f->number : 0;
}

inproc_net::peer* inproc_net::bring_admin_in(uint64_t seed, double loss) {
    client_core_options o;
    o.name = "admin";
    o.password = px.settings.admin_password;
    o.qport = 2001;
    // The lobby wait below is 400 steps, 20 simulated seconds, or 2000 steps on a lossy link.
    peer& a = add_client(o, seed, loss);
    // A lossy link takes its time: its handshake waits for the client's retries.
    const int patience = loss > 0 ? 5 : 1;
    if (!reach_lobby(a, 400 * patience)) return nullptr;
    // The cursor opens on Spectate: up to Admin Game, in, and the first server.
    type(a, "invprev");
    type(a, "invuse");
    type(a, "invuse");
    // Both conditions are needed, since the client is already active while it is in the lobby.
    const bool in_game =
        run_until([&] { return server.in_game() && a.core.state() == client_core::phase::active; },
                  600 * patience);
    return in_game ? &a : nullptr;
}

inproc_net::peer* inproc_net::add_spectator(const std::string& name, int fov, uint64_t seed,
                                            double loss) {
    client_core_options o;
    o.name = name;
    o.fov = fov;
    // Taken before the client is added: with one client present, the new one gets 3001.
    o.qport = static_cast<uint16_t>(3000 + clients_.size());
    peer& w = add_client(o, seed, loss);
    const int patience = loss > 0 ? 5 : 1;
    if (!reach_lobby(w, 400 * patience)) return nullptr;
    // Spectating needs someone to watch, so a player must be in before this is called.
    const int player = player_slot();
    if (player == 0) return nullptr;
    // Spectate is taken once the ring is full and the player's join and first frame have left it.
    const auto watchable = [&] {
        const client_slot& a = px.slot(player);
        return ring_full(player) && a.view && view_holds_level(*a.view);
    };
    if (!run_until(watchable, 2000)) return nullptr;
    type(w, "invuse");
    const bool joined = run_until(
        [&] {
            // Looked up anew each step, because the client reconnects after its choice and its
            // slot may change; 0 means it has none at the moment.
            const int now = slot_of(w);
            return now != 0 && in_watched_game(px.slot(now)) &&
                   w.core.state() == client_core::phase::active &&
                   w.core.frames().latest() != nullptr;
        },
        800 * patience);
    return joined ? &w : nullptr;
}

}  // namespace varrow::test
