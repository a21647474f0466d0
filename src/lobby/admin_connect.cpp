// Connecting a slot upstream.
#include "lobby/admin_connect.hpp"

#include "codec/pending.hpp"
#include "core/delay_ring.hpp"
#include "core/event_log.hpp"
#include "core/int_from_text.hpp"
#include "core/slot_phases.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void report(client_slot& c, std::string_view opening, std::string_view text) {
    std::string line(opening);
    line += text;
    line += ".]\n";
    line += '\0';
    queue_print(c, 2, line);
}

}  // namespace

std::string host_part(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::string(text);
    std::string_view host = text.substr(0, colon);
    if (!host.empty() && !is_digit(host.front())) host.remove_prefix(1);
    return std::string(host);
}

std::string port_part(std::string_view text) {
    const size_t colon = text.find(':');
    std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    if (!port.empty() && !is_digit(port.back())) port.remove_suffix(1);
    if (port.empty()) return {};
    for (char c : port)
        if (!is_digit(c)) return {};
    return std::string(port);
}

void connect_slot(Proxy& px, int slot, std::string_view text) {
    client_slot& c = px.slot(slot);
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    report(c, "[Trying: ", text);
    const std::string host = host_part(text);
    const std::string port_text = port_part(text);
    // The server endpoint resolves no names, and datagrams from a server are matched to the slot
    // by its numeric address: anything but a numeric IPv4 host and a port of 1..65535 is bad.
    uint32_t address = 0;
    const int32_t port = int_from_text(port_text, 0);
    if (host.empty() || port_text.empty() || !parse_ipv4(host, address) || port < 1 ||
        port > 65535) {
        report(c, "[Bad Server Address: ", text);
        return;
    }
    // Kept as a number, as the socket reports the server's datagrams, so that they find the slot:
    // "127.000.0.01" is the same server as "127.0.0.1".
    become_player(c, {address, static_cast<uint16_t>(port)});
    report(c, "[Connecting To: ", text);
    queue_stufftext(c, std::string("reconnect") + '\0');
    // Its spectators' view starts empty with its new connection.
    ring_reset(px, slot);
    if (!c.view) c.view = std::make_unique<game_view>();
    view_reset(*c.view);
    c.levels_seen = 0;
    c.awaiting_host = false;
    log_became_player(px, slot);
}

}  // namespace varrow
