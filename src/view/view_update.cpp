// The delayed view follows the released datagrams as a game client follows its server: a Frame
// with a delta is built from the stored frame it names (entities not listed carry over, a listed
// entity new to the frame starts from its baseline, the remove bit drops one), a Frame without
// delta from the baselines alone; a frame whose base is missing or invalid is itself invalid.
#include "view/view_update.hpp"

namespace varrow {

namespace {

int frame_index(int32_t number) {
    return static_cast<int>(static_cast<uint32_t>(number) % view_frame_backup);
}

const std::vector<entity_type>* base_entities(const game_view& v) {
    return v.open_base < 0 ? nullptr : &v.frames[static_cast<size_t>(v.open_base)].entities;
}

// Carries the base frame's entities numbered below `number` over, as a client takes an entity
// the list leaves out: an update without fields, so it was last seen where the base had it, and
// the base's event is over.
void carry_over_below(game_view& v, uint32_t number) {
    const std::vector<entity_type>* base = base_entities(v);
    if (!base) return;
    while (v.base_next < base->size() && (*base)[v.base_next].entity < number) {
        entity_type e = (*base)[v.base_next++];
        e.old_origin = e.origin;
        e.event = 0;
        v.open.entities.push_back(e);
    }
}

}  // namespace

entity_type view_baseline(const game_view& v, uint32_t number) {
    if (number < static_cast<uint32_t>(view_entity_count) && v.baselines[number].in_use)
        return v.baselines[number];
    entity_type e;
    e.entity = number;
    return e;
}

void view_reset(game_view& v) {
    v.has_level = false;
    v.level_ending = false;
    v.server_data = level_header{};
    for (auto& text : v.configstrings) text.clear();
    v.configstring_changed_at.fill(0);
    for (auto& b : v.baselines) clear_entity(b);
    for (auto& f : v.frames) {
        f.number = 0;
        f.valid = false;
        f.entities.clear();
    }
    v.latest = -1;
    v.frame_open = false;
    v.open_base = -1;
}

void view_end_level(game_view& v) {
    v.level_ending = true;
}

bool view_holds_level(const game_view& v) {
    // A game server sends frames only from the client's "begin" on, behind the whole join.
    return v.has_level && !v.level_ending && v.latest >= 0;
}

void view_take_server_data(game_view& v, const level_header& data) {
    view_reset(v);
    v.has_level = true;
    v.server_data = data;
}

void view_take_configstring(game_view& v, uint16_t index, const std::string& text) {
    if (index >= view_configstring_count) return;
    v.configstrings[index] = text;
    v.configstring_changed_at[index] = ++v.configstring_changes;
}

void view_take_baseline(game_view& v, const entity_header& h, read_cursor& fields) {
    entity_type b;
    read_entity_fields(fields, h.mask, b);
    if (h.number >= static_cast<uint32_t>(view_entity_count)) return;
    b.in_use = true;
    b.entity = h.number;
    b.first_mask = h.mask;
    b.mask = h.mask;
    v.baselines[h.number] = b;
}

void view_begin_frame(game_view& v, int32_t number, int32_t delta) {
    if (v.frame_open) view_end_frame(v);
    v.open.number = number;
    v.open.entities.clear();
    v.open.player = player_type{};
    v.open_base = -1;
    v.base_next = 0;
    if (delta <= 0) {
        v.open.valid = true;
    } else {
        const int i = frame_index(delta);
        const view_frame& base = v.frames[static_cast<size_t>(i)];
        // A client parses against whatever it holds there, but the frame counts only when the
        // base is the one named and was itself whole.
        v.open_base = i;
        v.open.valid = base.number == delta && base.valid;
        v.open.player = base.player;
    }
    if (!v.open.valid) ++v.invalid_frames;
    v.frame_open = true;
}

player_type& view_frame_player(game_view& v) {
    return v.open.player;
}

void view_take_entity(game_view& v, const entity_header& h, read_cursor& fields) {
    if (!v.frame_open) return;
    carry_over_below(v, h.number);
    const std::vector<entity_type>* base = base_entities(v);
    const bool in_base =
        base && v.base_next < base->size() && (*base)[v.base_next].entity == h.number;
    if (h.mask & entity_remove) {
        if (in_base) ++v.base_next;
        return;
    }
    entity_type e = in_base ? (*base)[v.base_next++] : view_baseline(v, h.number);
    // Without an old_origin of its own, an entity was last seen where the base frame had it.
    e.old_origin = e.origin;
    read_entity_fields(fields, h.mask, e);
    e.in_use = true;
    e.entity = h.number;
    e.mask = h.mask;
    v.open.entities.push_back(e);
}

void view_end_frame(game_view& v) {
    if (!v.frame_open) return;
    carry_over_below(v, static_cast<uint32_t>(-1));
    const int i = frame_index(v.open.number);
    std::swap(v.frames[static_cast<size_t>(i)], v.open);
    v.latest = i;
    v.frame_open = false;
    v.open_base = -1;
}

const view_frame* view_latest_valid(const game_view& v) {
    if (v.latest < 0) return nullptr;
    const view_frame& f = v.frames[static_cast<size_t>(v.latest)];
    return f.valid ? &f : nullptr;
}

}  // namespace varrow
