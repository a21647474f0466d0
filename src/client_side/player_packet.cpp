// Forwarding the player's packets toward its game server.
#include "client_side/player_packet.hpp"

#include <string>

#include "client_side/client_datagram.hpp"
#include "client_side/client_userinfo.hpp"
#include "client_side/status.hpp"
#include "codec/message_types.hpp"
#include "codec/temp_entity.hpp"
#include "codec/wire.hpp"
#include "core/slot_reset.hpp"
#include "lobby/menu.hpp"

namespace varrow {

namespace {}  // namespace

// Builds a new packet in `out` rather than passing the bytes on: a header from the slot's fields,
// then each known message read and written again. handle_sequenced has to store cl_seq and cl_ack
// before the call, and it sends `out` only if the slot is still the player's afterwards.
void forward_player_packet(Proxy& px, int slot, read_cursor& datagram, memory_stream& out) {
    client_slot& c = px.slot(slot);
    write_long(out, static_cast<uint32_t>(c.cl_seq));
    write_long(out, static_cast<uint32_t>(c.cl_ack));
    write_short(out, c.qport);
    while (!at_end(datagram)) {
        const uint8_t type = read_byte(datagram);
        switch (type) {
            case clc_bad:
            case clc_nop:
                write_byte(out, type);
                break;
            case clc_move:
                read_client_move(datagram, c.client_move);
                write_byte(out, clc_move);
                write_client_move(out, c.client_move);
                break;
            case clc_userinfo: {
                const std::string userinfo = read_string(datagram);
                // The shown name is taken from the first 511 bytes, while the server gets the text
                // uncut.
                std::string name = shown_name(bounded_userinfo(userinfo));
                if (name != c.name) c.name = std::move(name);
                write_byte(out, clc_userinfo);
                write_string(out, userinfo);
                break;
            }
            case clc_stringcmd:
                handle_player_command(px, slot, datagram, out);
                break;
            default:
                // Only the type byte is dropped; the loop reads the byte behind it as the next
                // type.
                break;  // not a client message: dropped
        }
    }
}

// Commands match by prefix, and "new" still goes on to the server after the clearing.
void handle_player_command(Proxy& px, int slot, read_cursor& datagram, memory_stream& out) {
    const std::string t = read_string(datagram);
    if (t.starts_with("new")) {
        // The server is about to send a new game state; it is recorded from scratch.
        clear_game_state(px, slot);
    } else if (t.starts_with("speclist")) {
        queue_spectator_list(px, slot);
        return;
    } else if (handle_client_command(px, slot, out, t) != command_outcome::not_taken) {
        return;
    }
    // The type byte is written only here, so the early returns above leave no clc_stringcmd
    // without its text.
    write_byte(out, clc_stringcmd);
    write_string(out, t);
}

}  // namespace varrow
