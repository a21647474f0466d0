// The stock client's console as both client models run it, in process and over UDP: the lines a
// server stuffs into it and what each asks of the client, its connect line, and its goodbye.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.hpp"
#include "support/server_message_reader.hpp"

namespace varrow::test {

// What one stuffed console line asks of the client.
struct console_line {
    enum class kind { other, command, begin, changing, reconnect, disconnect };
    kind what = kind::other;
    // For `command` and `begin`: the string command the client sends ("begin KEY\n" for begin).
    std::string command;
};

inline console_line read_console_line(std::string_view line) {
    using k = console_line::kind;
    if (starts_with(line, "cmd ")) return {k::command, std::string(line.substr(4))};
    if (starts_with(line, "precache")) {
        const std::string_view key = line.size() > 9 ? line.substr(9) : std::string_view{};
        return {k::begin, "begin " + std::string(key) + "\n"};
    }
    if (line == "changing") return {k::changing, {}};
    if (line == "reconnect") return {k::reconnect, {}};
    if (line == "disconnect") return {k::disconnect, {}};
    return {};
}

// Stuffed text runs like console input: its lines end at line feeds, semicolons and the NUL.
inline std::vector<std::string_view> console_lines(std::string_view stuffed) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i <= stuffed.size(); ++i) {
        if (i < stuffed.size() && stuffed[i] != '\n' && stuffed[i] != ';' && stuffed[i] != '\0')
            continue;
        if (i > start) lines.push_back(stuffed.substr(start, i - start));
        start = i + 1;
    }
    return lines;
}

// The connectionless connect line: protocol 34, the qport, the challenge and the userinfo.
inline std::string connect_line(uint16_t qport, int32_t challenge, const std::string& userinfo) {
    return "connect 34 " + std::to_string(qport) + " " + std::to_string(challenge) + " \"" +
           userinfo + "\"\n";
}

// The goodbye a stock client sends three times: "disconnect" at the very end of its datagram,
// with no NUL.
inline bytes disconnect_at_end() {
    bytes body{clc::stringcmd};
    put_text(body, "disconnect");
    return body;
}

}  // namespace varrow::test
