// Reading the command line and the texts of --help and --version.
#include "app/command_line.hpp"

#include <optional>

#include "app/idle_check.hpp"
#include "core/camera_state.hpp"
#include "core/endpoint.hpp"
#include "core/int_from_text.hpp"
#include "core/version.hpp"

namespace varrow {

namespace {

// Turns the argument list into a command_line in one pass from left to right. parse_command_line
// tries the option names one after another through option_value; the one that matches checks its
// text, stores it and moves on, so a repeated option keeps its last value. A bad value ends the
// pass through refused, while help and version end it at once. The numeric options share
// all_digits as a gate before the conversion, and the address readers also serve as checks.
constexpr int shortest_idle_interval_ms = 100;

// "--name=value" or "--name value": the value, or none when the option is not `name`. `i` moves
// past a value taken from the next argument; `missing` is set when the last argument is `name`.
std::optional<std::string> option_value(const std::vector<std::string>& args, size_t& i,
                                        const std::string& name, bool& missing) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            missing = true;
            // An empty string rather than nullopt, so that the caller enters this option's branch
            // and can refuse with its own message.
            return std::string{};
        }
        // Moves the caller's index, so its loop does not read the value as an option. The next
        // argument is taken whatever it looks like: after "--config", even "--http" is a file
        // name.
        return args[++i];
    }
    // Matches only at the start, and the "=" keeps "--camera" from taking "--cameras=2". For
    // "--config=a.cfg" the name has 8 characters, so the value starts at index 9.
    if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
    return std::nullopt;
}

bool all_digits(const std::string& text) {
    // Nine digits are at most 999999999, which fits an int32_t, so the conversion after this check
    // cannot overflow. Signs and spaces fail too; leading zeros pass.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A text that can stand in a userinfo and in the quoted connect request.
bool info_safe(const std::string& text) {
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        // A backslash separates keys and values in a userinfo, a quote would end the quoted
        // request, and a semicolon separates console commands. Bytes from 128 up pass, and so does
        // an empty text, which callers must test for themselves.
        if (ch == '\\' || ch == '"' || ch == ';' || u < 32 || u == 127) return false;
    }
    return true;
}

// Starts from a fresh command_line, so options read before the bad one are not carried along.
command_line refused(std::string why) {
    command_line c;
    c.what = command_line::action::refuse;
    c.error = std::move(why);
    return c;
}

}  // namespace

std::optional<net_address> camera_address(std::string_view text) {
    constexpr uint16_t default_port = 27910;
    const size_t colon = text.find(':');
    uint32_t ip = 0;
    // Without a colon, substr(0, npos) is the whole text, so both forms go through this one check.
    if (!parse_ipv4(text.substr(0, colon), ip) || ip == 0) return std::nullopt;
    if (colon == std::string_view::npos) return net_address{ip, default_port};
    const std::string port(text.substr(colon + 1));
    const int32_t n = all_digits(port) ? int_from_text(port, 0) : 0;
    if (n < 1 || n > 65535) return std::nullopt;
    return net_address{ip, static_cast<uint16_t>(n)};
}

command_line parse_command_line(const std::vector<std::string>& args) {
    command_line c;
    // The index is needed because option_value advances it past a value given as its own argument.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Arguments behind this one are not looked at, so "--help --bogus" still asks for help,
        // while "--bogus --help" is refused.
        if (arg == "-h" || arg == "--help") {
            c.what = command_line::action::help;
            return c;
        }
        if (arg == "--version") {
            c.what = command_line::action::version;
            return c;
        }
        // One flag is enough for the whole chain: only a matching option sets it, and that
        // option's branch then returns.
        bool missing = false;
        if (auto file = option_value(args, i, "--config", missing)) {
            if (missing || file->empty()) return refused("--config needs a file name");
            c.config_path = *file;
            c.config_named = true;
            continue;
        }
        if (auto dir = option_value(args, i, "--record", missing)) {
            if (missing || dir->empty()) return refused("--record needs a folder name");
            c.record_dir = *dir;
            continue;
        }
        if (auto ms = option_value(args, i, "--idle-interval-ms", missing)) {
            // A missing, empty or non-numeric value becomes 0, which lies below the shortest
            // interval, so one range check covers them all. "99" is refused, "100" is taken.
            const int32_t n = all_digits(*ms) ? int_from_text(*ms, 0) : 0;
            if (missing || n < shortest_idle_interval_ms || n > idle_timer_interval_ms) {
                return refused("--idle-interval-ms needs a number of milliseconds from " +
                               std::to_string(shortest_idle_interval_ms) + " to " +
                               std::to_string(idle_timer_interval_ms));
            }
            c.idle_interval_ms = n;
            continue;
        }
        if (auto where = option_value(args, i, "--http", missing)) {
            // `missing` is tested first, so the parser does not run without a value; on success it
            // fills http_where itself.
            if (missing || !parse_http_listen(*where, c.http_where))
                return refused(
                    "--http needs [ADDRESS:]PORT, a numeric IPv4 address and a port "
                    "from 0 to 65535, such as 8080 or 127.0.0.1:8080");
            c.http = true;
            continue;
        }
        if (auto server = option_value(args, i, "--camera", missing)) {
            // The address is parsed only to refuse a bad one early. The text is what gets stored,
            // so a user of camera_server has to parse it again.
            if (missing || !camera_address(*server))
                return refused(
                    "--camera needs a numeric IPv4 address and an optional port, "
                    "HOST[:PORT]");
            c.camera_server = *server;
            continue;
        }
        if (auto count = option_value(args, i, "--cameras", missing)) {
            const int32_t n = all_digits(*count) ? int_from_text(*count, 0) : 0;
            if (missing || n < 1 || n > max_cameras)
                return refused("--cameras needs a number from 1 to " + std::to_string(max_cameras));
            c.cameras = n;
            continue;
        }
        if (auto password = option_value(args, i, "--camera-password", missing)) {
            // info_safe accepts an empty text, hence the separate test. Control characters are
            // refused as well, though the message names only the three printable ones.
            if (missing || password->empty() || !info_safe(*password))
                return refused("--camera-password needs a text without \\, \" or ;");
            c.camera_password = *password;
            continue;
        }
        if (auto name = option_value(args, i, "--camera-name", missing)) {
            // size() counts bytes, so a UTF-8 letter outside ASCII uses up more than one of the
            // 15.
            if (missing || name->empty() || name->size() > 15 || !info_safe(*name))
                return refused(
                    "--camera-name needs a name of 1 to 15 characters without \\, \" or ;");
            c.camera_name = *name;
            continue;
        }
        if (auto seconds = option_value(args, i, "--delay-seconds", missing)) {
            const int32_t n = all_digits(*seconds) ? int_from_text(*seconds, 0) : 0;
            // 0 cannot be asked for: it is the field's default and means that the file's delay
            // applies.
            if (missing || n < 1 || n > longest_delay_seconds) {
                return refused("--delay-seconds needs a number of seconds from 1 to " +
                               std::to_string(longest_delay_seconds));
            }
            c.delay_seconds = n;
            continue;
        }
        // Compared as a whole because it takes no value; "--follow-map-changes=1" falls through to
        // the refusal below.
        if (arg == "--follow-map-changes") {
            c.follow_map_changes = true;
            continue;
        }
        // Bare words end here too: a configuration file must come with "--config", not on its own.
        return refused("unknown option '" + arg + "'");
    }
    // With no arguments at all this is the default command_line, whose action is run.
    return c;
}

// `where` is written only after every check has passed, so a false result leaves the caller's
// value as it was.
bool parse_http_listen(const std::string& text, http_listen& where) {
    const size_t colon = text.rfind(':');
    const std::string port_text = colon == std::string::npos ? text : text.substr(colon + 1);
    // The length limit counts leading zeros: "00080" is port 80, "000080" is refused.
    if (!all_digits(port_text) || port_text.size() > 5) return false;
    // The fallback is -1 here because 0 is a valid port, unlike in camera_address.
    const int32_t port = int_from_text(port_text, -1);
    if (port < 0 || port > 65535) return false;
    // Stays 0, meaning every local address, when the text is a port alone; an address is parsed
    // only if there is a colon.
    uint32_t ip = 0;
    if (colon != std::string::npos && !parse_ipv4(text.substr(0, colon), ip)) return false;
    where = {ip, port};
    return true;
}

// The ranges and defaults are written out as text, such as 100 to 30000, 1 to 1800 and 1 to 8.
// They do not follow the constants that parse_command_line checks, so a changed limit must be
// changed here as well.
std::string usage_text() {
    return "usage: varrow [--config FILE] [--record DIR] [--idle-interval-ms N]\n"
           "              [--delay-seconds S] [--follow-map-changes] [--camera HOST[:PORT]]\n"
           "              [--cameras N] [--camera-password PW] [--camera-name NAME]\n"
           "              [--http [ADDRESS:]PORT] [--help] [--version]\n"
           "Varrow " +
           std::string(version) +
           ", a Quake II (protocol 34) spectator proxy.\n"
           "\n"
           "  --config FILE          read the settings from FILE (default: config.cfg in the\n"
           "                         working directory; without that file the built-in values\n"
           "                         apply, while a FILE named here must exist)\n"
           "  --record DIR           record what spectators see into DIR (made when missing):\n"
           "                         one demo file per level the player plays, named by its\n"
           "                         start time (UTC) and map, e.g. 20261222-154501-q2dm1.dm2;\n"
           "                         a stock client plays it with 'demomap NAME.dm2'\n"
           "  --idle-interval-ms N   check for silent slots every N ms (100 to 30000, default\n"
           "                         30000); shorter periods are for tests\n"
           "  --delay-seconds S      spectators see the game S seconds late (1 to 1800), in\n"
           "                         place of the file's delay in packets (line 9)\n"
           "  --follow-map-changes   keep spectators with the player when its server changes\n"
           "                         the map or restarts: they join the next level on their\n"
           "                         connection and see it after the delay, instead of going\n"
           "                         back to the lobby (recommended for matches)\n"
           "  --http [ADDRESS:]PORT  serve a \"now playing\" page, /status.json, /metrics and\n"
           "                         the recorded demos over HTTP on that TCP port (every\n"
           "                         local address unless ADDRESS names one; off by default)\n"
           "  --camera HOST[:PORT]   watch that game server (numeric IPv4, port 27910 when\n"
           "                         none is named) with cameras: the proxy's own spectator\n"
           "                         clients, which chase its players; Spectate watches the\n"
           "                         first camera when nobody plays through the proxy, and\n"
           "                         spectators switch cameras with their inventory keys\n"
           "  --cameras N            how many cameras (1 to 8, default 1), each chasing\n"
           "                         another player\n"
           "  --camera-password PW   the server's spectator password, if it has one\n"
           "  --camera-name NAME     the cameras' name on the server (default [Varrow])\n"
           "  -h, --help             print this text and exit\n"
           "  --version              print the version and exit\n"
           "\n"
           "It serves game clients on the UDP port of the file's line 5 and runs until SIGINT,\n"
           "SIGTERM or SIGHUP, each of which stops it cleanly with exit status 0.\n";
}

// Brings its own line end, like the usage text.
std::string version_text() {
    return "Varrow " + std::string(version) + "\n";
}

}  // namespace varrow
