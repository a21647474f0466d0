// The event log: one line per thing an admin follows on the console (clients coming and going,
// the player, spectators, map changes, idle slots, refusals, rcon, wrong passwords), each with
// a timestamp and handed to the sink as it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/endpoint.hpp"

namespace varrow {

struct Proxy;

// Where the lines go: stdout, flushed line by line, unless a test puts another sink in.
struct event_log {
    // Gets each whole line, timestamp and line feed included.
    std::function<void(std::string_view line)> sink = write_to_stdout;

    static void write_to_stdout(std::string_view line);
};

// "2026-12-22T06:44:00.123Z" for milliseconds since the Unix epoch (UTC).
std::string event_timestamp(int64_t ms);

// Sends "<timestamp> <text>\n" to the proxy's sink, timestamped by the proxy's clock.
void log_event(Proxy& px, std::string_view text);

// A client's text (a name, an rcon command) as it may stand in a log line: printable ASCII
// only, so that no text can end a line or forge one, and at most `limit` characters.
std::string loggable(std::string_view text, size_t limit = 64);

// The events, worded once. `slot` is the slot the event is about.
void log_connected(Proxy& px, int slot);
void log_entered_lobby(Proxy& px, int slot);
void log_became_player(Proxy& px, int slot);
void log_watching(Proxy& px, int spectator);
// The player's game server has moved to another map; `map` as the server names it.
void log_map_change(Proxy& px, int slot, std::string_view map);
// The player's level ends in the delayed stream and the spectator stays for the next one.
void log_following(Proxy& px, int slot);
// The proxy sends the client back to the lobby; `why` says what happened.
void log_back_to_lobby(Proxy& px, int slot, std::string_view why);
void log_disconnected(Proxy& px, int slot);
void log_freed_as_idle(Proxy& px, int slot);
// A spectator freed because it acknowledged nothing of what it was sent for a whole idle period.
void log_freed_as_deaf(Proxy& px, int slot);
// A "connect" with a valid challenge finds no free slot.
void log_server_full(Proxy& px, net_address refused);
// `command` is the rcon text behind the password, `result` what the reply says.
void log_rcon(Proxy& px, net_address from, std::string_view command, std::string_view result);
void log_bad_rcon_password(Proxy& px, net_address from);
void log_bad_admin_password(Proxy& px, int slot);
// Demo files: one opened for a level, closed with its count of blocks, or given up on.
void log_demo_opened(Proxy& px, const std::string& path);
void log_demo_closed(Proxy& px, const std::string& path, size_t blocks);
void log_demo_failed(Proxy& px, const std::string& path, std::string_view error);

}  // namespace varrow
