// The event log's line format, its stdout sink and the wording of each event.
#include "core/event_log.hpp"

#include <chrono>
#include <cstdio>

#include "core/proxy.hpp"

namespace varrow {

namespace {

// Keeps the last two decimal digits, with a leading zero: 7 gives "07". The year is printed
// without it.
std::string two_digits(unsigned n) {
    return std::string{char('0' + n / 10 % 10), char('0' + n % 10)};
}

// `slot 3: "Eve"`, how most events begin.
std::string who(const Proxy& px, int slot) {
    return "slot " + std::to_string(slot) + ": \"" + loggable(px.slot(slot).name) + "\"";
}

std::string client_address(const Proxy& px, int slot) {
    const client_slot& c = px.slot(slot);
    return address_text(c.client);
}

}  // namespace

void event_log::write_to_stdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Splits the time into a calendar day and the time since its midnight, then prints each field at a
// fixed width. The milliseconds are printed as a hundreds digit and two more: 7 gives "0" and
// "07", so "007".
std::string event_timestamp(int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    // Rounds down rather than towards zero, so a time before 1970 still leaves a positive time of
    // day: -1 ms is 23:59:59.999 on 1969-12-31.
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    const auto millis = static_cast<unsigned>(time.subseconds().count());
    return std::to_string(static_cast<int>(date.year())) + "-" +
           two_digits(static_cast<unsigned>(date.month())) + "-" +
           two_digits(static_cast<unsigned>(date.day())) + "T" +
           two_digits(static_cast<unsigned>(time.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(time.minutes().count())) + ":" +
           two_digits(static_cast<unsigned>(time.seconds().count())) + "." +
           std::to_string(millis / 100) + two_digits(millis % 100) + "Z";
}

void log_event(Proxy& px, std::string_view text) {
    // Calling an empty std::function would throw; with no sink the line is not even built.
    if (!px.events.sink) return;
    std::string line = event_timestamp(px.clock.wall_ms());
    line += ' ';
    line += text;
    line += '\n';
    // The sink gets the line in one call, already ended by its line feed, so it needs no state
    // between calls.
    px.events.sink(line);
}

// The limit counts the characters kept, not the dots: with a limit of 3, "abcd" becomes "abc...",
// four characters in and six out, while "abc" stays as it is.
std::string loggable(std::string_view text, size_t limit) {
    std::string out;
    for (char ch : text) {
        if (out.size() == limit) {
            out += "...";
            break;
        }
        // A NUL ends a text read off the wire; the game shows a character with its top bit set
        // as the same character in another colour.
        if (ch == '\0') break;
        // Drops the top bit first, so 0xC1 is logged as "A"; control characters and DEL become
        // "?", also when they came with the top bit set, as 0x8A does.
        const unsigned c = static_cast<unsigned char>(ch) & 0x7Fu;
        out += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return out;
}

void log_connected(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " connected from " + client_address(px, slot));
}

void log_entered_lobby(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " entered the lobby");
}

// Prints the slot's `server` address as it stands at the call, so that has to be set beforehand.
void log_became_player(Proxy& px, int slot) {
    const client_slot& c = px.slot(slot);
    log_event(px, who(px, slot) + " is the player on " + address_text(c.server));
}

void log_watching(Proxy& px, int spectator) {
    const int w = px.slot(spectator).watch_slot;
    // A watched number outside the table has no slot to read a name from, so only the number is
    // shown: "(slot 0)" instead of "\"Eve\" (slot 1)".
    const std::string watched =
        w >= 1 && w <= table_slots ? "\"" + loggable(px.slot(w).name) + "\" (slot " : "(slot ";
    log_event(px, who(px, spectator) + " watches " + watched + std::to_string(w) + ")");
}

void log_map_change(Proxy& px, int slot, std::string_view map) {
    const client_slot& c = px.slot(slot);
    log_event(px, who(px, slot) + " goes on to map \"" + loggable(map) + "\" on " +
                      address_text(c.server));
}

void log_following(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " stays for the player's next level");
}

// Unlike names, `why` goes into the line unfiltered, so callers must pass plain wording without
// line feeds.
void log_back_to_lobby(Proxy& px, int slot, std::string_view why) {
    log_event(px, who(px, slot) + " goes back to the lobby (" + std::string(why) + ")");
}

void log_disconnected(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " disconnected (" + client_address(px, slot) + ")");
}

// The name and address are read from the slot, so this has to run before reset_slot(), as
// timeout_timerTimer() does it.
void log_freed_as_idle(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " (" + client_address(px, slot) + ") freed as idle");
}

void log_freed_as_deaf(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " (" + client_address(px, slot) +
                      ") freed: it acknowledged nothing it was sent for a whole idle period");
}

// A refused client has no slot, so the address alone names it.
void log_server_full(Proxy& px, net_address refused) {
    log_event(px, "Server is full: refused " + address_text(refused));
}

void log_rcon(Proxy& px, net_address from, std::string_view command, std::string_view result) {
    // Both the command and the result pass through loggable(), so a result of several lines still
    // makes one log line, with "?" for each line feed.
    log_event(px, "rcon from " + address_text(from) + ": \"" + loggable(command, 100) + "\": " +
                      (result.empty() ? std::string("nothing done") : loggable(result, 100)));
}

void log_bad_rcon_password(Proxy& px, net_address from) {
    log_event(px, "rcon from " + address_text(from) + ": wrong rcon password");
}

void log_bad_admin_password(Proxy& px, int slot) {
    log_event(px, who(px, slot) + " (" + client_address(px, slot) + "): wrong admin password");
}

void log_demo_opened(Proxy& px, const std::string& path) {
    // A path gets 200 characters, since the default of 64 could cut off the file name at its end.
    log_event(px, "recording the spectators' view into " + loggable(path, 200));
}

void log_demo_closed(Proxy& px, const std::string& path, size_t blocks) {
    log_event(
        px, "demo " + loggable(path, 200) + " closed after " + std::to_string(blocks) + " blocks");
}

void log_demo_failed(Proxy& px, const std::string& path, std::string_view error) {
    log_event(px, "demo " + loggable(path, 200) + ": " + loggable(error, 100) +
                      "; the rest of this level goes unrecorded");
}

}  // namespace varrow
