// Keeping a player's delayed view: the level, config strings and baselines, and each frame
// rebuilt from its delta base the way a game client rebuilds it.
#pragma once

#include <cstdint>
#include <string>

#include "codec/entity_delta.hpp"
#include "core/game_view.hpp"
#include "core/memory_stream.hpp"
#include "core/read_cursor.hpp"

namespace varrow {

// Empties the view, as at the start of a connection.
void view_reset(game_view& v);

// The entity a delta applies to when it is not in the base frame: its baseline, or a cleared
// record of that number when it has none.
entity_type view_baseline(const game_view& v, uint32_t number);

// The released stream says that the level ends; the view holds no level to join until the next
// Server Data.
void view_end_level(game_view& v);
// A new level: everything of the old one goes.
void view_take_server_data(game_view& v, const level_header& data);
void view_take_configstring(game_view& v, uint16_t index, const std::string& text);
// A Spawn Baseline whose fields lie at the stream's position.
void view_take_baseline(game_view& v, const entity_header& h, read_cursor& fields);

// A Frame opens the frame that its PlayerInfo and Packet Entities build.
void view_begin_frame(game_view& v, int32_t number, int32_t delta);
// The player state the frame's PlayerInfo applies to: its delta base's, or a zeroed one.
player_type& view_frame_player(game_view& v);
// One delta of the frame's Packet Entities, its fields at the stream's position.
void view_take_entity(game_view& v, const entity_header& h, read_cursor& fields);
// The end of the Packet Entities, or of the packet: the open frame is stored.
void view_end_frame(game_view& v);

// Whether a spectator can join the level the view holds: its Server Data has come, and with a
// frame of it the player's whole join (config strings, baselines) is in.
bool view_holds_level(const game_view& v);

// The newest frame of the view, or null when there is none or it could not be rebuilt.
const view_frame* view_latest_valid(const game_view& v);

}  // namespace varrow
