// The frames of the delayed view as a spectator's client is given them: the player's state as a
// chase camera shows it, and each frame a delta from a frame the client holds (or complete, from
// the baselines), written as a game server writes its deltas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/game_view.hpp"
#include "core/memory_stream.hpp"
#include "core/records.hpp"
#include "core/slot.hpp"

namespace varrow {

// The player's state as its spectators get it: the player's view from the player's place, drawn
// by their clients as a chase camera (frozen, or dead or gibbed as the player is) and without
// their own prediction.
void make_spectator_camera(player_type& p);

// The view's frame `number`, while the view still has it and could rebuild it; else null.
const view_frame* view_stored(const game_view& v, int32_t number);

// The base of a spectator's next frame, `frame`: the frame its latest move names, while its
// client holds it (it was sent on this level and is among the last 16), the view still has it,
// it is at most 12 frames older, and the client has parsed at most 896 entities since its start
// (a stock client refuses an older base). No frame: the next one is complete.
view_frame_part spectator_base(const client_slot& c, const game_view& v, int32_t frame);

// Appends a PlayerInfo of `to`'s player state as a spectator's camera with field of view `fov`:
// the items and stats that differ from `base`'s camera, and the fov always; without a base every
// item and every stat.
void write_spectator_playerinfo(memory_stream& out, const view_frame* base, const view_frame& to,
                                int32_t fov);

// What a Packet Entities message gives its client of the frame it builds: the frame's entities
// numbered below `below`, `count` of them. Not `usable` when the budget ran out before the
// entities the base holds were all brought up to date: the client would keep stale ones.
struct entities_written {
    uint32_t below = every_entity;
    uint32_t count = 0;
    bool usable = true;
};

// How the old_origin of an entity in both the base and the frame is given: `exact` names it
// whenever it differs from the base's origin, so the client holds the player's frame field for
// field; `as_a_server_writes` leaves it, as a game server's delta does, to the base's origin,
// which a client draws from only for an entity its previous frame did not hold. From a base
// older than the frame before, an exact delta names it for every entity that moved.
enum class old_origins { exact, as_a_server_writes };

// Appends a Packet Entities message that takes a client from `base` (null: from the baselines,
// as a frame without delta) to frame `to`: a remove for each entity of the base gone from `to`,
// the fields that changed of each entity in both, and each entity new to the base whole against
// its baseline, in entity-number order, as far as `budget` bytes hold them with the end marker.
entities_written write_packet_entities(memory_stream& out, const game_view& v, view_frame_part base,
                                       const view_frame& to, size_t budget,
                                       old_origins given = old_origins::exact);

}  // namespace varrow
