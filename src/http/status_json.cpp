// Writing the status facts as JSON.
#include "http/status_json.hpp"

#include <cstdio>

#include "http/page_text.hpp"

namespace varrow {

namespace {

// One decimal, for delays in seconds: 3 is written as 3.0. The result is a bare JSON number, ready
// for json_object::add().
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Two decimals, for the ring's fill from 0 to 1, where a single one would show only steps of ten
// percent.
std::string fraction(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

// `"key":value` pairs joined into an object.
class json_object {
  public:
    // `raw_value` must already be JSON, such as a number, null or a finished object; it is not
    // quoted or checked. The text starts as "{", so a length above 1 means a member is there and a
    // comma is due.
    json_object& add(const char* key, const std::string& raw_value) {
        text_ += (text_.size() > 1 ? "," : "") + json_string(key) + ":" + raw_value;
        return *this;
    }
    // For plain text: json_string() quotes and escapes it. A nested object passed here would end
    // up as a string, so those go through add().
    json_object& text(const char* key, const std::string& value) {
        return add(key, json_string(value));
    }
    json_object& integer(const char* key, int64_t value) { return add(key, std::to_string(value)); }
    // Returns a copy with the closing brace and leaves the builder open; with no members it is
    // "{}".
    std::string done() const { return text_ + "}"; }

  private:
    std::string text_ = "{";
};

// `write` turns one item into finished JSON, which is joined unquoted. An empty vector gives "[]".
template <typename T, typename Write>
std::string array(const std::vector<T>& items, Write write) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + write(items[i]);
    return out + "]";
}

// A delay in seconds (--delay-seconds) has no count of packets.
std::string delay_object(int packets, double seconds) {
    // The facts mark such a delay with 0 packets. It becomes null here, and the page's script
    // tests for null to leave the packets out.
    return json_object()
        .add("packets", packets > 0 ? std::to_string(packets) : std::string("null"))
        .add("seconds", number(seconds))
        .done();
}

// An empty host name or fault is written as null, but an empty map or level stays "". The inner
// objects and arrays are finished first and then added as raw values.
std::string game_json(const game_facts& g) {
    const std::string server =
        json_object()
            .text("address", g.server)
            .add("host_name",
                 g.server_name.empty() ? std::string("null") : json_string(g.server_name))
            .done();
    const std::string players = array(g.players, [](const player_facts& p) {
        return json_object()
            .text("name", p.name)
            .integer("frags", p.frags)
            .integer("ping", p.ping)
            .done();
    });
    const std::string spectators = array(g.spectators, [](const spectator_facts& s) {
        return json_object()
            .text("name", s.name)
            .integer("watching_seconds", s.watching_seconds)
            .add("joined", boolean(s.joined))
            .done();
    });
    return json_object()
        .text("id", g.id)
        .text("kind", g.kind)
        .text("player", g.player)
        .add("fault", g.fault.empty() ? std::string("null") : json_string(g.fault))
        .add("server", server)
        .text("map", g.map)
        .text("level", g.level)
        .add("watchable", boolean(g.watchable))
        .add("ring", json_object()
                         .integer("entries", g.ring_entries)
                         .add("fill", fraction(g.ring_fill))
                         .done())
        .add("delay", delay_object(g.delay_packets, g.delay_seconds))
        .add("players", players)
        .add("players_age_seconds",
             g.players_age_seconds ? std::to_string(*g.players_age_seconds) : std::string("null"))
        .integer("spectator_count", static_cast<int64_t>(g.spectators.size()))
        .add("spectators", spectators)
        .done();
}

}  // namespace

// The script in status_page.cpp reads these keys by name, so renaming or dropping one it uses
// breaks the page's refresh.
std::string status_json(const status_facts& f) {
    const std::string proxy = json_object()
                                  .text("name", f.name)
                                  .text("version", f.version)
                                  .text("host_name", f.host_name)
                                  .text("connect", f.connect)
                                  .done();
    const std::string lobby =
        json_object()
            .add("motd", array(f.motd, [](const std::string& line) { return json_string(line); }))
            .integer("slots_in_use", f.slots_in_use)
            .integer("slot_count", f.slot_count)
            .done();
    // Each game is written by game_json(); with none watched, "games" is an empty array, which the
    // script shows as nobody playing.
    return json_object()
               .add("proxy", proxy)
               .add("lobby", lobby)
               .add("delay", delay_object(f.delay_packets, f.delay_seconds))
               .add("recording", boolean(f.recording))
               .add("games", array(f.games, game_json))
               .done() +
           "\n";
}

}  // namespace varrow
