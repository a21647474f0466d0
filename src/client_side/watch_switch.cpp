// Switching a spectator between the games it may watch.
#include "client_side/watch_switch.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/pending.hpp"
#include "codec/wire.hpp"
#include "core/event_log.hpp"
#include "lobby/reconnects.hpp"
#include "server_side/camera.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

bool watchable(const Proxy& px, int player) {
    const client_slot& g = px.slot(player);
    return g.view && view_holds_level(*g.view) && g.ring_count > px.settings.delay;
}

// The games in the order the keys go through them: the player's first when it plays on the
// cameras' server, then the cameras'.
std::vector<int> watch_cycle(const Proxy& px) {
    std::vector<int> out;
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (c.phase == slot_phase::player && c.server == px.settings.camera_server &&
            watchable(px, i))
            out.push_back(i);
    }
    for (const camera_state& k : px.cameras)
        if (watchable(px, k.slot)) out.push_back(k.slot);
    return out;
}

std::string subject(const Proxy& px, int player) {
    if (const camera_state* k = px.camera_of_slot(player)) return camera_subject(px, *k);
    return px.slot(player).name;
}

// The same level in both views: the client's level data and baselines serve for the other game.
// The player number in the level data is each connection's own and may differ.
bool same_level(const game_view& a, const game_view& b) {
    const level_header& x = a.server_data;
    const level_header& y = b.server_data;
    return x.version == y.version && x.level_key == y.level_key && x.game_dir == y.game_dir &&
           x.map_name == y.map_name && a.baselines == b.baselines;
}

// The config strings in which the other game's view differs from the one the spectator has.
void queue_differences(client_slot& c, const game_view& from, const game_view& to) {
    memory_stream message;
    for (int i = 0; i < view_configstring_count; ++i) {
        const std::string& text = to.configstrings[static_cast<size_t>(i)];
        if (text == from.configstrings[static_cast<size_t>(i)]) continue;
        message.clear();
        write_configstring(message, static_cast<uint16_t>(i),
                           text.empty() ? std::string(1, '\0') : text);
        queue_messages(c, message);
    }
    c.configstrings_given = to.configstring_changes;
}

}  // namespace

void switch_watched_game(Proxy& px, int spectator, int step) {
    client_slot& c = px.slot(spectator);
    const std::vector<int> cycle = watch_cycle(px);
    const auto here = std::find(cycle.begin(), cycle.end(), c.watch_slot);
    if (cycle.empty() || (cycle.size() == 1 && here != cycle.end())) {
        queue_print(c, 2, std::string("[Server: There is no other game to watch.]\n") + '\0');
        return;
    }
    const int n = static_cast<int>(cycle.size());
    const int at =
        here == cycle.end() ? (step > 0 ? -1 : 0) : static_cast<int>(here - cycle.begin());
    const int next = cycle[static_cast<size_t>(((at + step) % n + n) % n)];
    const client_slot& old = px.slot(c.watch_slot);
    const game_view& to = *px.slot(next).view;
    if (old.view && same_level(*old.view, to)) {
        queue_differences(c, *old.view, to);
        // The frames its client holds are the other game's: its next frame is a complete one.
        c.held = {};
    } else {
        // Another level: the client leaves the game and asks for the other game's level.
        tell_level_change(c);
    }
    c.watch_slot = next;
    memory_stream centre;
    write_centerprint(centre, "Watching " + subject(px, next) + "\n" + '\0');
    queue_messages(c, centre);
    log_watching(px, spectator);
}

}  // namespace varrow
