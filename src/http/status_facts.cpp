// Gathering the page's facts.
#include "http/status_facts.hpp"

#include "client_side/status.hpp"
#include "core/version.hpp"
#include "http/page_text.hpp"

namespace varrow {

namespace {

// Turns one watched game into what the page and the JSON show, cleaning the names and messages on
// the way, so the writers only have to escape.
game_facts facts_of(const Proxy& px, const watched_game& g, const status_board& board,
                    int64_t now_ms) {
    game_facts f;
    f.id = g.kind + "-" + std::to_string(g.kind == "camera" ? g.camera : g.slot);
    f.kind = g.kind;
    f.player = readable_text(g.player_name);
    f.fault = readable_text(g.fault);
    f.server = address_text(g.server);
    f.map = readable_text(g.map);
    f.level = readable_text(g.level);
    f.watchable = g.watchable;
    f.ring_entries = g.ring_entries;
    f.ring_fill = g.ring_fill;
    // A delay in seconds wins over one in packets; the 0 tells the writers to show seconds alone.
    f.delay_packets = px.settings.delay_seconds > 0 ? 0 : px.settings.delay;
    f.delay_seconds = delay_seconds(px.settings);
    for (const auto& s : g.spectators)
        f.spectators.push_back({readable_text(s.name), s.watching_ms / 1000, s.joined});
    const status_board_entry* answer = board.find(g.server);
    // An entry may exist with its request still unanswered. Then players_age_seconds stays unset,
    // which is how the page tells "no answer yet" from an empty server.
    if (answer != nullptr && answer->answered_ms != 0) {
        f.server_name = readable_text(answer->answer.host_name);
        // Never below 0, and cut to whole seconds: 2999 ms gives 2.
        f.players_age_seconds = std::max<int64_t>(0, now_ms - answer->answered_ms) / 1000;
        for (const auto& p : answer->answer.players)
            f.players.push_back({readable_text(p.name), p.frags, p.ping});
        // Before the delayed view holds a level, the server's own word names the map.
        if (f.map.empty()) f.map = readable_text(answer->answer.map_name);
    }
    return f;
}

}  // namespace

// Without a delay in seconds, the packets are converted at ten a second, less one: 31 packets give
// 3.0 s.
double delay_seconds(const Settings& s) {
    return s.delay_seconds > 0 ? s.delay_seconds : (s.delay - 1) / 10.0;
}

status_facts gather_status(const Proxy& px, const status_board& board, int64_t now_ms) {
    status_facts f;
    f.version = std::string(version);
    f.host_name = std::string(proxy_host_name);
    f.connect = readable_text(px.settings.public_host + ":" + px.settings.public_port);
    // The message lines are numbered 1 to 4; empty ones are skipped and the rest keep their order.
    for (int j = 1; j <= 4; ++j)
        if (!px.motd(j).empty()) f.motd.push_back(readable_text(px.motd(j)));
    f.slot_count = px.slots_in_use();
    for (int i = 1; i <= f.slot_count; ++i)
        if (is_occupied(px.slot(i))) ++f.slots_in_use;
    f.delay_packets = px.settings.delay_seconds > 0 ? 0 : px.settings.delay;
    f.delay_seconds = delay_seconds(px.settings);
    // True when a demo directory is set, whether or not a demo is being written now.
    f.recording = !px.demo.dir.empty();
    for (const auto& g : watched_games(px, now_ms))
        f.games.push_back(facts_of(px, g, board, now_ms));
    return f;
}

}  // namespace varrow
