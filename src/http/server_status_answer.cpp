// Building the status request and reading a game server's answer to it.
#include "http/server_status_answer.hpp"

#include <string_view>

#include "core/int_from_text.hpp"

namespace varrow {

namespace {

constexpr std::string_view answer_head = "\xFF\xFF\xFF\xFFprint\n";

// The value of `key` in a "\key\value\key\value" text; empty when it is not there.
std::string info_field(std::string_view info, std::string_view key) {
    size_t at = 0;
    while (at < info.size() && info[at] == '\\') {
        const size_t key_end = info.find('\\', at + 1);
        if (key_end == std::string_view::npos) return {};
        size_t value_end = info.find('\\', key_end + 1);
        if (value_end == std::string_view::npos) value_end = info.size();
        if (info.substr(at + 1, key_end - at - 1) == key)
            return std::string(info.substr(key_end + 1, value_end - key_end - 1));
        at = value_end;
    }
    return {};
}

// `frags ping "name"`; none for a line that is not one.
std::optional<listed_player> player_line(std::string_view line) {
    const size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    const size_t second_space = line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(second_space + 1);
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::nullopt;
    listed_player p;
    p.frags = int_from_text(line.substr(0, first_space), 0);
    p.ping = int_from_text(line.substr(first_space + 1, second_space - first_space - 1), 0);
    p.name = std::string(name.substr(1, name.size() - 2));
    return p;
}

}  // namespace

std::vector<uint8_t> status_request() {
    const std::string_view text = "\xFF\xFF\xFF\xFFstatus\n";
    return {text.begin(), text.end()};
}

std::optional<server_status_answer> read_status_answer(std::span<const uint8_t> datagram) {
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    if (!text.starts_with(answer_head)) return std::nullopt;
    std::string_view rest = text.substr(answer_head.size());
    // A "print" that is not a status answer (a refusal, a console line) has no server info.
    if (rest.empty() || rest.front() != '\\') return std::nullopt;
    const size_t info_end = rest.find('\n');
    const std::string_view info = rest.substr(0, info_end);
    server_status_answer answer;
    answer.host_name = info_field(info, "hostname");
    answer.map_name = info_field(info, "mapname");
    rest = info_end == std::string_view::npos ? std::string_view{} : rest.substr(info_end + 1);
    while (!rest.empty() && answer.players.size() < max_listed_players) {
        const size_t line_end = rest.find('\n');
        if (auto p = player_line(rest.substr(0, line_end))) answer.players.push_back(*p);
        if (line_end == std::string_view::npos) break;
        rest.remove_prefix(line_end + 1);
    }
    return answer;
}

}  // namespace varrow
