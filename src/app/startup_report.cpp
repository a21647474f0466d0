// The start-up report: banner, configuration source and the block of settings in effect.
#include "app/startup_report.hpp"

#include <cstdio>
#include <filesystem>

#include "core/version.hpp"
#include "lobby/menu_layout.hpp"
#include "trace/trace.hpp"

namespace varrow {

namespace {

// At a game server's 10 frames a second, the released datagram trails the newest by `delay` - 1.
std::string delay_text(const Settings& s) {
    // A delay in seconds from the command line takes precedence over the file's count of packets;
    // the text still names that count, so that a reader of the file sees why it has no effect.
    if (s.delay_seconds > 0) {
        return std::to_string(s.delay_seconds) + " s (--delay-seconds; the file's delay of " +
               std::to_string(s.delay) + " packets is not used)";
    }
    const int delay = s.delay;
    char seconds[32];
    // Dividing by 10.0 keeps the fraction: a delay of 26 packets gives 25 / 10.0, printed as
    // "2.5".
    std::snprintf(seconds, sizeof seconds, "%.1f", (delay - 1) / 10.0);
    return std::to_string(delay) + " packets (spectators trail the player by about " + seconds +
           " s at 10 packets a second)";
}

// The order of the tests decides the text. An empty password means off, wherever it came from.
// Without a file, the password is still the one start_up drew before it tried to read the
// configuration.
std::string password_text(const Proxy& px, const config_result& config) {
    if (px.settings.admin_password.empty()) return "off (line 11 is empty)";
    if (!config.found) return "on, six random digits drawn at this start and not shown";
    return "on";
}

// Looks at whether the trace is open at the moment of the call, so the report has to come after
// start_up, which opens it. Slot 0 is no client's slot but stands for senders that have none.
std::string debug_text(const Proxy& px) {
    if (!px.settings.debug) return "off";
    const int slot = px.settings.trace_slot;
    return "on, tracing slot " + std::to_string(slot) +
           (slot == 0 ? " (senders without a slot)" : "") + " to " + trace_path(px) +
           (px.trace.is_open() ? "" : " (the file could not be opened)");
}

// Address 0 is the wildcard that listens on every interface, so it is put into words instead of
// being printed as 0.0.0.0.
std::string http_text(const startup_ports& ports) {
    if (!ports.http) return "off";
    const std::string where =
        ports.http_ip == 0 ? "every local address" : dotted_ipv4(ports.http_ip);
    return "TCP port " + std::to_string(ports.http_port) + " on " + where +
           ": /, /status.json, /metrics, /demos/";
}

// Reads px.cameras to choose the wording, so the cameras must have been set up before the report
// is made.
std::string record_text(const Proxy& px) {
    if (px.demo.dir.empty()) return "off";
    const std::string what = px.cameras.empty()
                                 ? "what spectators see"
                                 : "what spectators see of the player's game and of each camera's";
    return what + ", one demo file per level, into " + px.demo.dir;
}

std::string row(const char* name, const std::string& value) {
    // Two spaces, the name padded to 16 and one more space make 19 characters, which with the
    // final null fit in 24. A name of up to 20 characters still fits but pushes its value out of
    // the column; a longer one is cut by snprintf.
    char label[24];
    std::snprintf(label, sizeof label, "  %-16s ", name);
    return label + value + "\n";
}

std::string camera_text(const Proxy& px) {
    return std::to_string(px.cameras.size()) + " on " + address_text(px.settings.camera_server) +
           "; Spectate watches camera 1 while nobody plays through the proxy";
}

}  // namespace

std::string startup_banner(const startup_ports& ports) {
    return "Varrow " + std::string(version) +
           " - a Quake II spectator proxy - clients on UDP port " + std::to_string(ports.client) +
           ", servers from UDP port " + std::to_string(ports.server) + "\n";
}

// Must run after the binds and the camera set-up, since it prints the ports really in use rather
// than those asked for, and one row for each camera present.
std::string startup_report(const Proxy& px, const config_result& config,
                           const startup_ports& ports) {
    const Settings& s = px.settings;
    std::string out = startup_banner(ports);
    if (config.found) {
        out += "config: read " + config.path + "\n";
    } else {
        // Splits the path into name and folder: "/srv/varrow/config.cfg" is reported as no
        // config.cfg found in /srv/varrow.
        const std::filesystem::path path(config.path);
        out += "config: no " + path.filename().string() + " found in " +
               path.parent_path().string() + "; the built-in settings apply\n";
    }
    out += "settings in effect:\n";
    out += row("client port", std::to_string(ports.client) + " (UDP)");
    out += row("server port", std::to_string(ports.server) + " (UDP, chosen by the system)");
    out += row("public address", s.public_host + ":" + s.public_port);
    out += row("maxclients", std::to_string(s.maxclients));
    out += row("delay", delay_text(s));
    out += row("admin password", password_text(px, config));
    out += row("debug", debug_text(px));
    out += row("game dir", s.lobby_game_dir);
    out += row("record", record_text(px));
    out += row("map changes", s.follow_map_changes
                                  ? "spectators follow the player (--follow-map-changes)"
                                  : "spectators go back to the lobby");
    out += row("http", http_text(ports));
    // The menu entries count from first_server_entry and the labels from 1, so i = 0 prints the
    // first entry as "server 1".
    for (int i = 0; i < 4; ++i) {
        const std::string name = "server " + std::to_string(i + 1);
        out += row(name.c_str(), px.menu(first_server_entry + i).text);
    }
    if (!px.cameras.empty()) out += row("cameras", camera_text(px));
    for (const camera_state& k : px.cameras) {
        const std::string name = "camera " + std::to_string(k.number);
        // A camera without a socket shows port 0 instead of following a null pointer. Its password
        // is only said to be set, never printed, as with the admin password.
        out += row(name.c_str(), "spectator \"" + s.camera_name + "\" on " +
                                     address_text(k.server) + " from UDP port " +
                                     std::to_string(k.socket ? k.socket->local_port() : 0) +
                                     ", chases player " + std::to_string(k.number) +
                                     (s.camera_password.empty() ? "" : ", spectator password set"));
    }
    return out;
}

}  // namespace varrow
