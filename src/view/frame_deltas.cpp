// A spectator's frames from the delayed view. Its client rebuilds a frame from the base it names,
// as the view rebuilt the player's: an entity left out of the list carries over with its
// old_origin where the base had it and its event over, so a delta names every field in which
// the frame differs from that, old_origin included unless the room asks for a game server's form.
#include "view/frame_deltas.hpp"

#include "codec/entity_delta.hpp"
#include "codec/message_types.hpp"
#include "codec/message_writers.hpp"
#include "codec/player_state.hpp"
#include "codec/wire.hpp"
#include "view/view_update.hpp"

namespace varrow {

namespace {

// A stock server deltas from no frame this many frames back or more.
constexpr int32_t oldest_base_age = 12;
// A stock client keeps 1 024 parsed entities and refuses a base with more than 896 parsed since.
constexpr uint32_t parsed_entities_kept = 1024 - 128;

const held_frame& held_of(const client_slot& c, int32_t number) {
    return c.held[static_cast<uint32_t>(number) % view_frame_backup];
}

// The entities the client parsed from frame `from` up to `frame`, at most: those of every frame
// it was sent in between, received or not.
uint32_t parsed_since(const client_slot& c, int32_t from, int32_t frame) {
    uint32_t n = 0;
    for (const held_frame& h : c.held)
        if (h.number >= from && h.number < frame) n += h.count;
    return n;
}

player_type camera_of(const view_frame& f, int32_t fov) {
    player_type p = f.player;
    p.fov = fov;
    make_spectator_camera(p);
    return p;
}

uint16_t player_delta_mask(const player_type& a, const player_type& b) {
    uint16_t m = player_fov;
    const auto differs = [&](const auto& x, const auto& y, uint16_t bit) {
        if (x != y) m |= bit;
    };
    differs(a.move_type, b.move_type, player_move_type);
    differs(a.origin, b.origin, player_origin);
    differs(a.velocity, b.velocity, player_velocity);
    differs(a.move_time, b.move_time, player_move_time);
    differs(a.move_flags, b.move_flags, player_move_flags);
    differs(a.gravity, b.gravity, player_gravity);
    differs(a.delta_angles, b.delta_angles, player_delta_angles);
    differs(a.view_offset, b.view_offset, player_view_offset);
    differs(a.view_angles, b.view_angles, player_view_angles);
    differs(a.kick_angles, b.kick_angles, player_kick_angles);
    differs(a.gun_index, b.gun_index, player_gun_index);
    if (a.gun_frame != b.gun_frame || a.gun_offset != b.gun_offset || a.gun_angles != b.gun_angles)
        m |= player_gun_frame;
    differs(a.blend, b.blend, player_blend);
    differs(a.render_flags, b.render_flags, player_render_flags);
    return m;
}

uint32_t stat_delta_mask(const player_type& a, const player_type& b) {
    uint32_t m = 0;
    for (size_t i = 0; i < a.stats.size(); ++i)
        if (a.stats[i] != b.stats[i]) m |= 1u << i;
    return m;
}

// The bits of a mask that carry a field or the remove; the rest say how the header is written.
constexpr uint32_t header_bits =
    entity_more_mask1 | entity_more_mask2 | entity_more_mask3 | entity_number_long;

// Writes the delta of `to` against `from` (a base entity, or a baseline for an entity new to the
// frame); nothing when the client would already hold `to`. The client carries a base entity over
// with its old_origin at its origin and no event: the mask reads neither of those from `from`,
// so the base's entity is judged as it is stored.
void write_entity(memory_stream& out, const entity_type& from, const entity_type& to, bool fresh,
                  old_origins given) {
    uint32_t mask = entity_delta_mask(from, to, fresh);
    if (given == old_origins::exact && to.old_origin != from.origin) mask |= entity_old_origin;
    if (!(mask & ~header_bits)) return;
    write_entity_delta_with_mask(out, to, with_continuation_bits(mask));
}

void write_remove(memory_stream& out, uint32_t number) {
    uint32_t mask = entity_remove;
    if (number >= 256) mask |= entity_number_long | entity_more_mask1;
    write_byte(out, mask);
    if (mask & entity_more_mask1) write_byte(out, mask >> 8);
    write_le(out, number, (mask & entity_number_long) ? 2 : 1);
}

}  // namespace

void make_spectator_camera(player_type& p) {
    if (p.move_type != move_type_dead && p.move_type != move_type_gibbed)
        p.move_type = move_type_frozen;
    p.move_flags |= move_flag_no_prediction;
}

const view_frame* view_stored(const game_view& v, int32_t number) {
    const view_frame& f = v.frames[static_cast<uint32_t>(number) % view_frame_backup];
    return f.number == number && f.valid ? &f : nullptr;
}

view_frame_part spectator_base(const client_slot& c, const game_view& v, int32_t frame) {
    const int32_t named = c.client_move.last_frame;
    if (named <= 0) return {};
    const int64_t age = int64_t{frame} - named;
    if (age < 1 || age > oldest_base_age) return {};
    const held_frame& h = held_of(c, named);
    if (h.number != named) return {};
    const view_frame* f = view_stored(v, named);
    if (!f || parsed_since(c, named, frame) > parsed_entities_kept) return {};
    return {f, h.below};
}

void write_spectator_playerinfo(memory_stream& out, const view_frame* base, const view_frame& to,
                                int32_t fov) {
    const player_type now = camera_of(to, fov);
    begin_playerinfo(out);
    if (!base) {
        write_player_state(now, player_all_items, all_stats, out);
        return;
    }
    const player_type before = camera_of(*base, fov);
    write_player_state(now, player_delta_mask(before, now), stat_delta_mask(before, now), out);
}

entities_written write_packet_entities(memory_stream& out, const game_view& v, view_frame_part base,
                                       const view_frame& to, size_t budget, old_origins given) {
    begin_packet_entities(out);
    const size_t start = out.size();
    const auto fits = [&] { return out.size() - start + 1 + 2 <= budget; };
    entities_written r;
    static const std::vector<entity_type> nothing;
    const std::vector<entity_type>& old = base.frame ? base.frame->entities : nothing;
    size_t i = 0;  // into the base
    size_t k = 0;  // into `to`
    const auto base_left = [&] { return i < old.size() && old[i].entity < base.below; };
    while (base_left() || k < to.entities.size()) {
        const size_t before = out.size();
        const uint32_t next_old = base_left() ? old[i].entity : every_entity;
        const uint32_t next_new = k < to.entities.size() ? to.entities[k].entity : every_entity;
        if (next_old < next_new) {
            write_remove(out, next_old);
        } else if (next_old == next_new) {
            write_entity(out, old[i], to.entities[k], false, given);
        } else {
            write_entity(out, view_baseline(v, next_new), to.entities[k], true, old_origins::exact);
        }
        if (!fits()) {
            out.truncate(before);
            r.below = std::min(next_old, next_new);
            // Base entities from here on would be carried over as they were.
            r.usable = !base_left();
            break;
        }
        if (next_old <= next_new) ++i;
        if (next_new <= next_old) {
            ++k;
            ++r.count;
        }
    }
    write_byte(out, 0);
    write_byte(out, 0);
    return r;
}

}  // namespace varrow
