// Writing the metrics: one HELP and TYPE line per family, then its samples.
#include "http/metrics_text.hpp"

#include <cstdio>

#include "core/version.hpp"

namespace varrow {

namespace {

// A label value with backslash, double quote and line feed escaped.
std::string label_value(const std::string& text) {
    // Each character of the input is looked at once, so a backslash added here is not escaped
    // again. The quotes around the value are left to the caller.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            // A raw line feed would end the sample's line in the middle of its label, so it goes
            // out as a backslash and the letter n.
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Collects the whole answer in one string. A family() call has to come right before the samples of
// that name, because the format wants a family's lines together under its HELP and TYPE. Nothing
// here checks the order or that the names match.
class exposition {
  public:
    // `help` goes in as it is, so it must be one line; a line feed in it would start a new line of
    // the exposition.
    void family(const char* name, const char* type, const char* help) {
        text_ +=
            std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // Whole numbers are written with all their digits. An int argument fits this overload and the
    // double one equally well and does not compile, which is why callers cast to uint64_t.
    void sample(const char* name, const std::string& labels, uint64_t value) {
        text_ += name + braced(labels) + " " + std::to_string(value) + "\n";
    }
    // For ratios: six significant digits, so a third is written as 0.333333. A large counter sent
    // through here would lose its low digits, 1234567 becoming 1.23457e+06.
    void sample(const char* name, const std::string& labels, double value) {
        char number[40];
        std::snprintf(number, sizeof number, "%.6g", value);
        text_ += name + braced(labels) + " " + number + "\n";
    }
    const std::string& text() const { return text_; }

  private:
    // `labels` is the finished list, its values already escaped and quoted. With an empty list the
    // braces are left out too, giving "varrow_spectators 3".
    static std::string braced(const std::string& labels) {
        return labels.empty() ? std::string() : "{" + labels + "}";
    }
    std::string text_;
};

// Both arguments are put in unescaped, so pass plain literals: side("client", "in") gives
// side="client",direction="in".
std::string side(const char* name, const char* direction) {
    return std::string("side=\"") + name + "\",direction=\"" + direction + "\"";
}

// Labels that tell one watched game's samples from another's. The number is the camera's for a
// camera and the slot's otherwise, so camera 2 gives game="camera-2", the same text as the game's
// id in /status.json.
std::string game_labels(const watched_game& g) {
    const int number = g.kind == "camera" ? g.camera : g.slot;
    return "game=\"" + label_value(g.kind + "-" + std::to_string(number)) + "\",server=\"" +
           label_value(address_text(g.server)) + "\"";
}

// What came in is read from the proxy's own counters, what went out from the client and server
// objects, which must both be set. The four samples of a family differ only in their labels.
void traffic(exposition& out, const Proxy& px) {
    const proxy_counters& c = px.counters;
    out.family("varrow_datagrams_total", "counter",
               "Datagrams taken and sent, by side (client: game clients, server: game servers).");
    out.sample("varrow_datagrams_total", side("client", "in"), c.from_clients.datagrams);
    out.sample("varrow_datagrams_total", side("client", "out"), px.client->datagrams_sent());
    out.sample("varrow_datagrams_total", side("server", "in"), c.from_servers.datagrams);
    out.sample("varrow_datagrams_total", side("server", "out"), px.server->datagrams_sent());
    out.family("varrow_bytes_total", "counter", "Bytes of those datagrams, by side.");
    out.sample("varrow_bytes_total", side("client", "in"), c.from_clients.bytes);
    out.sample("varrow_bytes_total", side("client", "out"), px.client->bytes_sent());
    out.sample("varrow_bytes_total", side("server", "in"), c.from_servers.bytes);
    out.sample("varrow_bytes_total", side("server", "out"), px.server->bytes_sent());
    out.family("varrow_reliable_resends_total", "counter",
               "Reliable blocks sent again to lobby and spectator clients that lost them.");
    out.sample("varrow_reliable_resends_total", "", c.reliable_resends);
    out.family("varrow_rate_limit_refusals_total", "counter",
               "Requests turned away by the flood limits, by limit.");
    out.sample("varrow_rate_limit_refusals_total", "limit=\"query\"", c.refused_queries);
    out.sample("varrow_rate_limit_refusals_total", "limit=\"challenge\"", c.refused_challenges);
    out.sample("varrow_rate_limit_refusals_total", "limit=\"password\"", c.refused_password_checks);
    out.family("varrow_demo_bytes_written_total", "counter", "Bytes written to demo files.");
    out.sample("varrow_demo_bytes_written_total", "", px.demo.bytes_written());
}

// Totals over the whole proxy. The spectator total is the sum of the lists that per_game() reports
// one by one, so the two agree within an answer.
void slots(exposition& out, const Proxy& px, const std::vector<watched_game>& games) {
    uint64_t occupied = 0;
    // Slots are numbered from 1 and slots_in_use() is the last number, not a count of clients; the
    // occupied ones are counted here.
    for (int i = 1; i <= px.slots_in_use(); ++i)
        if (is_occupied(px.slot(i))) ++occupied;
    uint64_t spectators = 0;
    for (const auto& g : games) spectators += g.spectators.size();
    out.family("varrow_slots_in_use", "gauge", "Slots that hold a client.");
    out.sample("varrow_slots_in_use", "", occupied);
    out.family("varrow_slots", "gauge", "Slots of the table in use (maxclients).");
    out.sample("varrow_slots", "", static_cast<uint64_t>(px.slots_in_use()));
    out.family("varrow_spectators", "gauge", "Spectators joining or watching a game.");
    out.sample("varrow_spectators", "", spectators);
}

// Goes through the games once per family instead of once per game, since all samples of a family
// must stand together. With no games the families are still announced, without samples.
void per_game(exposition& out, const std::vector<watched_game>& games) {
    out.family("varrow_game_spectators", "gauge", "Spectators of each watched game.");
    for (const auto& g : games)
        out.sample("varrow_game_spectators", game_labels(g),
                   static_cast<uint64_t>(g.spectators.size()));
    out.family("varrow_game_ring_entries", "gauge", "Server datagrams in the game's delay ring.");
    for (const auto& g : games)
        out.sample("varrow_game_ring_entries", game_labels(g),
                   static_cast<uint64_t>(g.ring_entries));
    out.family("varrow_game_ring_fill_ratio", "gauge",
               "How full the game's delay ring is, 0 to 1; spectators are taken at 1.");
    for (const auto& g : games)
        out.sample("varrow_game_ring_fill_ratio", game_labels(g), g.ring_fill);
    out.family("varrow_game_server_datagrams_total", "counter",
               "Datagrams from the game's server.");
    for (const auto& g : games)
        out.sample("varrow_game_server_datagrams_total", game_labels(g), g.from_server.datagrams);
    out.family("varrow_game_server_bytes_total", "counter", "Bytes from the game's server.");
    for (const auto& g : games)
        out.sample("varrow_game_server_bytes_total", game_labels(g), g.from_server.bytes);
}

}  // namespace

// The caller hands in the games, so every family here describes the same snapshot of them.
std::string metrics_text(const Proxy& px, const std::vector<watched_game>& games,
                         const http_counters& http) {
    exposition out;
    out.family("varrow_info", "gauge", "The proxy's version.");
    // The version is text and a sample can only be a number, so it travels as a label on a
    // constant 1.
    out.sample("varrow_info", "version=\"" + label_value(std::string(version)) + "\"", uint64_t{1});
    traffic(out, px);
    slots(out, px, games);
    per_game(out, games);
    out.family("varrow_http_responses_total", "counter", "HTTP answers given, by status code.");
    // The map is sorted, so codes come out in rising order; a code with no entry in it has no
    // sample.
    for (const auto& [code, count] : http.responses)
        out.sample("varrow_http_responses_total", "code=\"" + std::to_string(code) + "\"", count);
    return out.text();
}

}  // namespace varrow
