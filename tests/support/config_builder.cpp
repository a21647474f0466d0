// The config.cfg builder for tests.
#include "support/config_builder.hpp"

#include <stdexcept>

namespace varrow::test {

namespace {

// Builds the text of a config.cfg in memory: config_text checks the MOTD, then appends labels and
// values in a fixed order through add, which ends each line with a newline. A value is known by
// its line number alone, so a line added or dropped in the middle shifts all that follow, and a
// value must not hold a newline of its own.
void add(std::string& text, const std::string& line) {
    text += line;
    text += '\n';
}

}  // namespace

std::string config_text(const config_values& v) {
    if (v.motd.size() > 4) throw std::invalid_argument("config.cfg holds at most four MOTD lines");
    for (const auto& line : v.motd) {
        if (line.empty()) throw std::invalid_argument("an empty line would end the MOTD block");
    }
    std::string text;
    add(text, "Varrow configuration, written by a test");                         // 1
    add(text, "public host:");                                                    // 2
    add(text, v.public_host);                                                     // 3
    add(text, "client port:");                                                    // 4
    add(text, v.client_port);                                                     // 5
    add(text, "maxclients:");                                                     // 6
    add(text, v.maxclients);                                                      // 7
    add(text, "delay in server packets:");                                        // 8
    add(text, v.delay);                                                           // 9
    add(text, "admin password:");                                                 // 10
    add(text, v.admin_password);                                                  // 11
    add(text, "debug:");                                                          // 12
    add(text, v.debug);                                                           // 13
    add(text, "trace slot:");                                                     // 14
    add(text, v.trace_slot);                                                      // 15
    add(text, "lobby game directory:");                                           // 16
    add(text, v.lobby_game_dir);                                                  // 17
    add(text, "");                                                                // 18
    add(text, "MOTD, up to four lines, then an empty line, then four servers:");  // 19
    // Two MOTD lines take 20 and 21, the closing empty line is 22 and the servers are 23 to 26.
    // Without a MOTD the empty line is 20 and the servers start at 21.
    for (const auto& line : v.motd) add(text, line);
    add(text, "");
    for (const auto& server : v.servers) add(text, server);
    return text;
}

}  // namespace varrow::test
