// Status, info, ping, rcon and the spectator list.
#include "client_side/status.hpp"

#include "codec/message_types.hpp"
#include "codec/pending.hpp"
#include "codec/wire.hpp"
#include "core/ascii.hpp"
#include "core/event_log.hpp"
#include "core/int_from_text.hpp"
#include "core/version.hpp"
#include "link/packet_io.hpp"
#include "server_side/camera.hpp"

namespace varrow {

namespace {

constexpr std::string_view connectionless_print = "\xFF\xFF\xFF\xFFprint\n";
constexpr size_t spectator_list_limit = 720;
constexpr int32_t protocol_version = 34;

void send_to_address(Proxy& px, net_address to, const std::string& text) {
    memory_stream out;
    write_string(out, text);
    px.client->send(out, to);
}

bool is_control_or_blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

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
    client_slot& c = px.slot(n);
    if (!is_occupied(c)) return std::string("That player is not connected.\n") + '\0';
    queue_stufftext(c, std::string("disconnect\n") + '\0');
    return c.name + " kicked.\n" + '\0';
}

// A field padded on the left to `width`, as printf's "%16s" and "%2i" give it; never cut.
std::string right_aligned(std::string text, size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Slots whose client has got through the handshake: what a server list counts as players.
int connected_clients(const Proxy& px) {
    int n = 0;
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (is_occupied(c) && c.connect_accepted) ++n;
    }
    return n;
}

// The number after the first word, read as the game reads a command argument.
int32_t first_argument(std::string_view text) {
    const size_t blank = text.find_first_of(" \t\n");
    if (blank == std::string_view::npos) return 0;
    std::string_view rest = text.substr(blank);
    while (!rest.empty() && is_control_or_blank(rest.front()) && rest.front() != '\0')
        rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_control_or_blank(rest[end])) ++end;
    return int_from_text(rest.substr(0, end), 0);
}

bool rcon_proven(const Proxy& px, net_address from) {
    for (const net_address a : px.limits.rcon_proven)
        if (a == from && a.ip != 0) return true;
    return false;
}

void remember_rcon_address(Proxy& px, net_address from) {
    flood_limits& l = px.limits;
    l.rcon_proven[l.rcon_proven_next] = from;
    l.rcon_proven_next = (l.rcon_proven_next + 1) % l.rcon_proven.size();
}

// The line behind a reply's "print\n", as the log shows it.
std::string_view reply_line(std::string_view appended) {
    while (!appended.empty() && is_control_or_blank(appended.back())) appended.remove_suffix(1);
    return appended;
}

// "2 on 127.0.0.1:27910: Alice, Bob": how many cameras watch which server, and whom.
std::string cameras_text(const Proxy& px) {
    std::string text =
        std::to_string(px.cameras.size()) + " on " + address_text(px.settings.camera_server) + ":";
    for (size_t i = 0; i < px.cameras.size(); ++i)
        text += (i == 0 ? " " : ", ") + camera_subject(px, px.cameras[i]);
    return text;
}

}  // namespace

void send_status_reply(Proxy& px, net_address to) {
    std::string text(connectionless_print);
    text += "\\mapname\\q2dm1\\hostname\\";
    text += proxy_host_name;
    text += "\\maxclients\\" + std::to_string(px.settings.maxclients) + "\\game\\pooy";
    if (!px.cameras.empty()) text += "\\cameras\\" + cameras_text(px);
    text += "\n";
    // One datagram that a game client reads: the players that fit, in slot order.
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (!is_occupied(c)) continue;
        const std::string line =
            "0 " + std::to_string(i) + " \"" + c.name + (is_player(c) ? " - Admin" : "") + "\"\n";
        if (text.size() + line.size() >= max_client_datagram) break;
        text += line;
    }
    send_to_address(px, to, text);
}

void send_info_reply(Proxy& px, net_address to, std::string_view text) {
    std::string reply = "\xFF\xFF\xFF\xFFinfo\n";
    if (first_argument(text) != protocol_version) {
        reply += std::string(proxy_host_name) + ": wrong version\n";
    } else {
        reply += right_aligned(std::string(proxy_host_name), 16) + " " + right_aligned("q2dm1", 8) +
                 " " + right_aligned(std::to_string(connected_clients(px)), 2) + "/" +
                 right_aligned(std::to_string(px.settings.maxclients), 2) + "\n";
        if (!px.cameras.empty()) reply += "cameras: " + cameras_text(px) + "\n";
    }
    send_to_address(px, to, reply);
}

void send_ack(Proxy& px, net_address to) {
    send_to_address(px, to, std::string(4, '\xFF') + "ack");
}

void handle_rcon(Proxy& px, net_address from, std::string_view text) {
    const int64_t now = px.clock.now_ms();
    token_bucket& tries = px.limits.wrong_rcon_passwords.bucket(from, now);
    // An address that has given the right password keeps its own allowance through a flood of
    // wrong ones from elsewhere.
    const bool proven = rcon_proven(px, from);
    // Past the limit the password is not even looked at, and nothing goes back to an address
    // that may be forged.
    if (!tries.ready(now) || (!proven && !px.limits.wrong_rcon.ready(now))) {
        ++px.counters.refused_password_checks;
        return;
    }
    std::string_view t = trim(text);
    t.remove_prefix(std::min<size_t>(5, t.size()));
    const auto [password, command] = split_word(t);
    // With no admin password configured, admin access is off: every rcon password is wrong.
    const std::string& admin = px.settings.admin_password;
    if (admin.empty() || password != admin) {
        tries.take(now);
        if (!proven) px.limits.wrong_rcon.take(now);
        log_bad_rcon_password(px, from);
        send_to_address(px, from, std::string(connectionless_print) + "Bad rcon_password.\n");
        return;
    }
    if (!proven) remember_rcon_address(px, from);
    const std::string done = boot(px, command);
    log_rcon(px, from, command, reply_line(done));
    send_to_address(px, from, std::string(connectionless_print) + done);
}

void queue_spectator_list(Proxy& px, int slot) {
    std::string text = "Spectator List :\n";
    for (int i = 1; i <= px.slots_in_use(); ++i) {
        const client_slot& c = px.slot(i);
        if (is_occupied(c) && !c.name.empty())
            text += std::to_string(i) + ". " + c.name + (is_player(c) ? " - Admin" : "") + "\n";
        if (text.size() > spectator_list_limit) {
            text += "....more\n";
            break;
        }
    }
    if (!px.cameras.empty() && text.size() <= spectator_list_limit)
        text += "Cameras: " + cameras_text(px) + "\n";
    text += '\0';
    queue_print(px.slot(slot), 0, text);
}

}  // namespace varrow
