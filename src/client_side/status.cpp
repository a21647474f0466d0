// Status, rcon and the spectator list.
#include "client_side/status.hpp"

#include "codec/pending.hpp"
#include "codec/wire.hpp"
#include "core/ascii.hpp"
#include "core/int_from_text.hpp"

namespace varrow {

namespace {

constexpr std::string_view connectionless_print = "\xFF\xFF\xFF\xFFprint\n";
constexpr std::string_view host_name = "Varrow - spectator proxy for Quake II (beta) 0.6";
constexpr size_t spectator_list_limit = 720;

void send_to_address(Proxy& px, const std::string& ip, int port, const std::string& text) {
    memory_stream out;
    write_string(out, text);
    px.client->RemoteHost = ip;
    px.client->RemotePort = port;
    px.client->send(out);
}

bool is_control_or_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view trim(std::string_view t) {
    while (!t.empty() && is_control_or_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_control_or_blank(t.back())) t.remove_suffix(1);
    return t;
}

// The text before the first space and the text behind it; no space gives an empty word.
std::pair<std::string_view, std::string_view> split_word(std::string_view t) {
    const size_t space = t.find(' ');
    if (space == std::string_view::npos) return {{}, t};
    return {t.substr(0, space), t.substr(space + 1)};
}

// The reply line of a kick, or nothing when the command is not a boot of a slot in use.
std::string boot(Proxy& px, std::string_view command) {
    const auto [word, argument] = split_word(command);
    if (lower_ascii(word) != "boot") return {};
    const int32_t n = int_from_text(argument, 0);
    if (n < 1 || n > px.slots_in_use()) return {};
    Tclient& c = px.slot(n);
    if (!is_occupied(c)) return std::string("That player is not connected.\n") + '\0';
    queue_stufftext(c, std::string("disconnect\n") + '\0');
    return c.name + " kicked.\n" + '\0';
}

}  // namespace

void send_status_reply(Proxy& px, const std::string& ip, int port) {
    std::string text(connectionless_print);
    text += "\\mapname\\q2dm1\\hostname\\";
    text += host_name;
    text += "\\maxclients\\" + std::to_string(px.settings.maxclients) + "\\game\\pooy\n";
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const Tclient& c = px.slot(i);
        if (!is_occupied(c)) continue;
        text += "0 " + std::to_string(i) + " \"" + c.name + (is_player(c) ? " - Admin" : "") + "\"\n";
    }
    send_to_address(px, ip, port, text);
}

void handle_rcon(Proxy& px, const std::string& ip, int port, std::string_view text) {
    std::string reply(connectionless_print);
    std::string_view t = trim(text);
    t.remove_prefix(std::min<size_t>(5, t.size()));
    const auto [password, command] = split_word(t);
    // With no admin password configured, admin access is off: rcon boots nobody.
    const std::string& admin = px.settings.admin_password;
    if (!admin.empty() && password == admin) reply += boot(px, command);
    send_to_address(px, ip, port, reply);
}

void queue_spectator_list(Proxy& px, int s) {
    std::string text = "Spectator List :\n";
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const Tclient& c = px.slot(i);
        if (is_occupied(c) && !c.name.empty())
            text += std::to_string(i) + ". " + c.name + (is_player(c) ? " - Admin" : "") + "\n";
        if (text.size() > spectator_list_limit) {
            text += "....more\n";
            break;
        }
    }
    text += '\0';
    queue_print(px.slot(s), 0, text);
}

std::string leading_digits(std::string_view text) {
    if (text.empty()) return "0";
    std::string digits;
    for (size_t i = 0; i + 1 < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    return digits;
}

}  // namespace varrow
