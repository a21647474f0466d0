// The proxy's own lobby game: its fixed config strings with their serving order, and the frozen
// lobby frame.
#pragma once

#include <cstdint>
#include <string>

#include "core/memory_stream.hpp"
#include "core/slot.hpp"

namespace varrow {

inline constexpr int lobby_last_index = 1312;
inline constexpr int lobby_end_index = 1313;  // no config string follows

// The value of a lobby config string with its terminating NUL; an index without a value gives
// the NUL alone.
std::string lobby_configstring(int index);
// The index served after `index`: the next one of the table, 1313 after the last and for any
// index the table does not hold.
int next_lobby_index(int index);
// The level name of the lobby's Server Data, with its NUL: the proxy's banner.
const std::string& lobby_level_name();
// Whether a Server Data is the one a Varrow lobby sends, of this version or another: its level
// name opens with the banner's fixed first words, which no game level carries. A proxy watching
// through another one tells by it that its player has been sent to that proxy's lobby.
bool is_lobby_level(const level_header& data);
// Frame, the canned PlayerInfo and an empty Packet Entities list, under the slot's next frame.
void write_lobby_frame(memory_stream& out, client_slot& slot);

}  // namespace varrow
