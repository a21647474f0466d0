// Queuing a stuffed command or a printed line in a slot's pending reliable buffer; both ride at
// the end of the next packet sent to that client.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/message_types.hpp"
#include "core/slot.hpp"

namespace varrow {

// What a slot may hold pending at most. A client sending many menu keys in one packet, or
// messages toward a client that has stopped reading, would otherwise grow it without bound until
// the idle check frees the slot.
inline constexpr size_t max_pending_bytes = 16 * 1024;
// Printed lines (chat, greetings, the game's notices) fill at most half of it and are dropped
// past that, so that what the client must get always finds room: config strings, join answers,
// stuffed commands. When even those do not fit, the client starts afresh.
inline constexpr size_t max_pending_notice_bytes = max_pending_bytes / 2;

// The client is given a fresh start instead of a game with pieces missing: what waits for it is
// dropped, and it is told why and to reconnect, coming back as what it was (a spectator joins its
// player's game again). A player, or a client already told to reconnect, is left as it is.
void start_afresh(client_slot& slot);

// Message 11 and the text; the caller supplies the text with its trailing NUL. A text that does not
// end in a line feed gets one before its NUL, so that two commands never run together.
void queue_stufftext(client_slot& slot, std::string_view text);
// Message 10, the level byte and the text; the caller supplies the trailing NUL. Dropped when
// printed lines already fill their part of the buffer.
void queue_print(client_slot& slot, uint8_t level, std::string_view text);
// Message 15 and the text; the caller supplies the trailing NUL. Dropped, as a printed line, when
// printed lines already fill their part of the buffer.
void queue_centerprint(client_slot& slot, std::string_view text);
// Message 13, the index and the text; the caller supplies the trailing NUL.
void queue_configstring(client_slot& slot, uint16_t index, std::string_view text);
// Whole messages as they are, such as a join answer.
void queue_messages(client_slot& slot, const memory_stream& messages);

}  // namespace varrow
