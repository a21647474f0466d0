// Reading the watched games and their spectators out of the slot table.
#include "http/watched_games.hpp"

#include <algorithm>
#include <string_view>

#include "lobby/menu.hpp"

namespace varrow {

namespace {

constexpr size_t world_model = 33;  // the config string naming the map file, "maps/NAME.bsp"

// Without a NUL, find gives npos and substr keeps the whole text. The view points into `text`, so
// it must not outlive that string.
std::string_view up_to_nul(const std::string& text) {
    return std::string_view(text).substr(0, text.find('\0'));
}

// "maps/q2dm1.bsp" gives "q2dm1": the cut is after the last slash of either kind, then the
// extension goes. A name that is only ".bsp" is kept, and an empty config string gives an empty
// name.
std::string map_of(const game_view& v) {
    std::string_view name = up_to_nul(v.configstrings[world_model]);
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bsp") name.remove_suffix(4);
    return std::string(name);
}

// Slots count from 1. Clients still joining are listed too, with `joined` false and a time of 0.
std::vector<watching_spectator> spectators_of(const Proxy& px, int player, int64_t now_ms) {
    std::vector<watching_spectator> out;
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (!is_occupied(c) || c.watch_slot != player || !watches(c.phase)) continue;
        watching_spectator w;
        w.slot = i;
        w.name = c.name;
        w.joined = c.watching_since_ms != 0;
        // Held at 0 should `now_ms` lie before the stored start.
        w.watching_ms = w.joined ? std::max<int64_t>(0, now_ms - c.watching_since_ms) : 0;
        out.push_back(std::move(w));
    }
    return out;
}

// A ring counts its datagrams up to the delay, and one more once datagrams leave it; in seconds
// the oldest datagram's age tells how far it has come meanwhile.
double ring_fill(const Proxy& px, const client_slot& c, int64_t now_ms) {
    const int delay = px.settings.delay;
    if (c.ring_count > delay) return 1.0;
    // With a delay of 50, 20 counted datagrams give 0.4. A delay of 0 gives 0 here, which also
    // avoids dividing by zero.
    if (px.settings.delay_seconds <= 0)
        return delay > 0 ? std::max(0, c.ring_count) / double(delay) : 0;
    if (c.ring.empty()) return 0;
    const double age_ms = static_cast<double>(now_ms - c.ring.front().stored_ms);
    // With a delay of 10 seconds, an oldest datagram stored 4000 ms ago gives 0.4.
    return std::clamp(age_ms / (px.settings.delay_seconds * 1000.0), 0.0, 1.0);
}

watched_game game_of(const Proxy& px, int slot, int64_t now_ms) {
    const client_slot& c = px.slot(slot);
    watched_game g;
    g.kind = "player";
    g.slot = slot;
    g.player_name = c.name;
    g.server = c.server;
    if (c.view && c.view->has_level) {
        g.has_level = true;
        g.map = map_of(*c.view);
        g.level = std::string(up_to_nul(c.view->server_data.map_name));
    }
    g.ring_entries = static_cast<int>(c.ring.size());
    g.ring_fill = ring_fill(px, c, now_ms);
    g.watchable = takes_spectators(px, c);
    g.spectators = spectators_of(px, slot, now_ms);
    g.from_server = c.from_server;
    return g;
}

}  // namespace

// Players come first in slot order, then the cameras in the order of `px.cameras`.
std::vector<watched_game> watched_games(const Proxy& px, int64_t now_ms) {
    std::vector<watched_game> games;
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        if (is_player(px.slot(i))) games.push_back(game_of(px, i, now_ms));
    }
    for (const camera_state& k : px.cameras) {
        // game_of labels every entry "player", so the kind is overwritten afterwards.
        watched_game g = game_of(px, k.slot, now_ms);
        g.kind = "camera";
        g.camera = k.number;
        g.fault = k.fault;
        // A camera with a fault is not watchable, even when its slot would take spectators.
        g.watchable = g.watchable && k.fault.empty();
        games.push_back(std::move(g));
    }
    return games;
}

}  // namespace varrow
