// The goodbye at shutdown: a Print and a Disconnect to every client, "disconnect" to the player's
// game server.
#include "server_side/goodbye.hpp"

#include <string>

#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/wire.hpp"
#include "link/packet_io.hpp"

namespace varrow {

namespace {

constexpr int packets_to_client = 2;  // as a stock server sends its final message
constexpr int packets_to_server = 3;  // as a stock client sends its "disconnect"
constexpr uint8_t print_high = 2;

// The Print and the Disconnect a client gets.
memory_stream farewell() {
    memory_stream m;
    write_print(m, print_high, std::string("[Server: The proxy is shutting down.]\n") + '\0');
    write_disconnect(m);
    return m;
}

void goodbye_on_own_channel(Proxy& px, int slot, const memory_stream& message) {
    for (int i = 0; i < packets_to_client; ++i)
        send_channel_packet(px, slot, message.bytes, "cl <- pr: goodbye");
}

// Packets the player's client takes as its server's: numbered after the server's newest, with the
// acknowledge word the server would send (the player's newest packet and the parity of the
// player's blocks the server had taken by its newest).
void goodbye_to_player(Proxy& px, int slot, const memory_stream& message) {
    const client_slot& c = px.slot(slot);
    memory_stream out;
    for (int i = 1; i <= packets_to_client; ++i) {
        out.clear();
        write_long(out, (c.server_newest + static_cast<uint32_t>(i)) & sequence_number_bits);
        write_long(
            out, (c.player_newest & sequence_number_bits) | (c.server_acknowledge & reliable_bit));
        write_bytes(out, message.data(), message.size());
        send_to_client(px, slot, out);
    }
}

// Packets the server takes as the player's: numbered after the player's newest, acknowledging
// the server's newest with the parity of the server's blocks the player has.
void goodbye_to_server(Proxy& px, int slot) {
    const client_slot& c = px.slot(slot);
    memory_stream out;
    for (int i = 1; i <= packets_to_server; ++i) {
        out.clear();
        write_long(out, (c.player_newest + static_cast<uint32_t>(i)) & sequence_number_bits);
        write_long(out,
                   (c.server_newest & sequence_number_bits) | parity_bit(c.player_block_parity));
        write_short(out, c.qport);
        write_byte(out, clc_stringcmd);
        write_string(out, "disconnect");  // at the very end, with no NUL, as a stock client
        send_to_server(px, slot, out);
    }
}

}  // namespace

void say_goodbye(Proxy& px) {
    const memory_stream message = farewell();
    for (int s = 1; s <= px.slots_in_use(); ++s) {
        const client_slot& c = px.slot(s);
        if (!is_occupied(c)) continue;
        if (is_player(c)) {
            goodbye_to_server(px, s);
            // A player still on its lobby connection (told to reconnect to its server) hears
            // the lobby's goodbye; one in its game hears its server's.
            if (has_own_channel(c)) {
                goodbye_on_own_channel(px, s, message);
            } else {
                goodbye_to_player(px, s, message);
            }
        } else if (c.connect_accepted) {
            goodbye_on_own_channel(px, s, message);
        }
    }
}

}  // namespace varrow
