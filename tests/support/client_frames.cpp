// The stock client's frame handling: each Frame, PlayerInfo and Packet Entities rebuilt into a
// whole frame, kept by number among the last 16.
#include "support/client_frames.hpp"

#include <sstream>

#include "support/client_camera.hpp"

namespace varrow::test {

namespace {

// The entities a stock client keeps parsed (1 024) less its margin of 128.
constexpr int64_t parse_entities_kept = 1024 - 128;

std::string without_nul(std::string t) {
    if (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
}

}  // namespace

// Applies the messages in order and stops at the first one that is cut or unknown. What came
// before it stays applied, and last_ keeps the list as it was read.
void client_frames::take(std::span<const uint8_t> messages) {
    last_ = read_server_messages(messages);
    for (const auto& m : last_) {
        if (m.cut) {
            mark_malformed("message " + std::to_string(m.type) + " cut short");
            break;
        }
        if (!m.known) {
            mark_malformed("message type " + std::to_string(m.type) + " refused");
            break;
        }
        take_message(m);
    }
    // A Frame's PlayerInfo and Packet Entities come in the same datagram.
    if (expecting_ != frame_part::none) {
        mark_malformed("frame " + std::to_string(building_.number) + " without its parts");
        // A half-built frame is simply dropped, since only take_entities() stores one. Without
        // this reset, a PlayerInfo in the next datagram would be taken as part of it.
        expecting_ = frame_part::none;
    }
}

void client_frames::mark_malformed(std::string why) {
    // Only the first reason is kept. One broken message often causes further complaints, such as a
    // frame without its parts, and these must not hide the cause.
    if (malformed_why_.empty()) malformed_why_ = std::move(why);
}

// Expects PlayerInfo right after Frame and Packet Entities right after PlayerInfo. Another message
// in between gives up the frame, but is itself still handled by the switch below.
void client_frames::take_message(const server_message& m) {
    if (expecting_ == frame_part::player && m.type != svc::playerinfo) {
        mark_malformed("frame without PlayerInfo");
        expecting_ = frame_part::none;
    } else if (expecting_ == frame_part::entities && m.type != svc::packetentities) {
        mark_malformed("frame without Packet Entities");
        expecting_ = frame_part::none;
    }
    switch (m.type) {
        case svc::serverdata: {
            // A new level: nothing of the old one stays.
            const auto& d = m.server_data;
            server_ = {d.version, d.level_key,
                       d.is_demo, without_nul(d.game_dir),
                       d.entity,  without_nul(d.map_name)};
            ++server_data_count_;
            configstrings_.clear();
            baselines_.clear();
            history_.clear();
            // Frame numbers of the old level must not serve as a base for deltas in the new one.
            // The running count parse_entities_ goes on, which does no harm, as only differences
            // of it are used.
            ring_ = {};
            // move_last_frame() gives -1 from here until the new level brings a valid frame.
            latest_.reset();
            return;
        }
        case svc::configstring:
            if (m.index < 0 || m.index >= max_configstrings)
                return mark_malformed("config string " + std::to_string(m.index));
            configstrings_[m.index] = without_nul(m.text);
            return;
        case svc::spawnbaseline: {
            // Relies on the reader having put the one delta of this message into the list.
            const entity_delta& d = m.entities.front();
            if (d.number >= max_entities)
                return mark_malformed("baseline " + std::to_string(d.number));
            // Always built on an empty entity, so a repeated baseline replaces the earlier one
            // instead of adding to it.
            baselines_[d.number] = apply_entity_delta(entity_state{}, d);
            return;
        }
        case svc::stufftext:
            stufftexts_.push_back(without_nul(m.text));
            return;
        case svc::print:
            prints_.push_back(without_nul(m.text));
            return;
        case svc::centerprint:
            centerprints_.push_back(without_nul(m.text));
            return;
        case svc::reconnect:
            ++reconnects_;
            return;
        case svc::disconnect:
            ++disconnects_;
            return;
        case svc::frame:
            begin_frame(m);
            return;
        case svc::playerinfo:
            take_player(m);
            return;
        case svc::packetentities:
            take_entities(m);
            return;
        default:
            return;
    }
}

void client_frames::begin_frame(const server_message& m) {
    building_ = client_frame{};
    building_.number = m.frame;
    // The count before this frame's own entities are added. Later frames that use this one as
    // their base measure its age from here.
    building_.parse_start = parse_entities_;
    building_.delta = m.delta_frame;
    building_from_ = nullptr;
    expecting_ = frame_part::player;
    // No base is named, so the frame stands on its own and is valid from the start.
    if (m.delta_frame <= 0) {
        building_.valid = true;
        return;
    }
    // The stock client takes the stored frame in the delta's place even when it is stale; the
    // result is invalid then.
    const auto& old = ring_[static_cast<size_t>(m.delta_frame & 15)];
    // Nothing was ever stored in this slot, so the parts are applied to empty states.
    if (!old) return;
    // Points into the ring, so it may be used only until take_entities() writes the new frame,
    // which can land in the same slot.
    building_from_ = &*old;
    // The base must be the very frame named, must be valid itself, and its entities must still be
    // within the last 896 parsed. With a count of 2000, a base that started at 1104 just passes
    // and one at 1103 is too old.
    building_.valid = old->number == m.delta_frame && old->valid &&
                      parse_entities_ - old->parse_start <= parse_entities_kept;
}

void client_frames::take_player(const server_message& m) {
    if (expecting_ != frame_part::player) return mark_malformed("PlayerInfo out of place");
    const player_view from = building_from_ ? building_from_->player : player_view{};
    building_.player = apply_player_delta(from, m.player);
    expecting_ = frame_part::entities;
}

void client_frames::take_entities(const server_message& m) {
    if (expecting_ != frame_part::entities) return mark_malformed("Packet Entities out of place");
    // Cleared before the list is read, so a return on a bad entity number drops the whole frame:
    // it is neither stored nor made the latest.
    expecting_ = frame_part::none;
    // A copy of the base's entities. The deltas below must start from these states, not from the
    // carried-over ones already placed in the new frame.
    std::map<int, entity_state> old;
    if (building_from_) old = building_from_->entities;
    // Entities the list leaves out carry over as an update without fields: their old_origin
    // becomes their origin and their event ends.
    for (const auto& [number, state] : old) {
        building_.entities[number] = apply_entity_delta(state, entity_delta{0, number, {}, {}});
        // Remembers where the entity was in the base frame; compare_entity_sets() needs this when
        // it compares a spectator's view.
        building_.base_origins[number] = state.origin;
    }
    for (const auto& d : m.entities) {
        if (d.number >= max_entities) return mark_malformed("entity " + std::to_string(d.number));
        if (d.bits & ent::remove) {
            // Takes out the carried-over entry; for an entity the base did not have, this does
            // nothing.
            building_.entities.erase(d.number);
            continue;
        }
        const auto was = old.find(d.number);
        if (was != old.end()) {
            // Replaces the carried-over entry with the delta applied to the base frame's state.
            building_.entities[d.number] = apply_entity_delta(was->second, d);
            continue;
        }
        // An entity new to this frame starts from its baseline, or from an empty state when the
        // level gave it none.
        const auto base = baselines_.find(d.number);
        building_.entities[d.number] =
            apply_entity_delta(base != baselines_.end() ? base->second : entity_state{}, d);
    }
    if (!building_.valid) ++invalid_frames_;
    // Adds the full size of the rebuilt frame, carried-over entities included, not just the deltas
    // received. A frame of 30 entities with 2 changes adds 30, and the age check in begin_frame()
    // depends on that.
    parse_entities_ += static_cast<int64_t>(building_.entities.size());
    // The low four bits pick the slot: frame 37 goes to slot 5 and replaces frame 21. Invalid
    // frames are stored as well, so a later delta from one finds it and becomes invalid too.
    ring_[static_cast<size_t>(building_.number & 15)] = building_;
    history_[building_.number] = building_;
    latest_ = building_.number;
    building_from_ = nullptr;
}

int32_t client_frames::move_last_frame() const {
    const client_frame* f = latest();
    return f && f->valid ? f->number : -1;
}

const client_frame* client_frames::latest() const {
    return latest_ ? stored(*latest_) : nullptr;
}

const client_frame* client_frames::stored(int32_t number) const {
    const auto& slot = ring_[static_cast<size_t>(number & 15)];
    // The slot may by now hold a frame 16 or more numbers away, so the number is checked. The
    // pointer is good only until the slot is written again or a new level clears the ring.
    return slot && slot->number == number ? &*slot : nullptr;
}

namespace {

// Collects "name: want W, got G" lines.
struct differences {
    std::ostringstream out;
    std::string where;
    template <class T>
    void field(const char* name, const T& want, const T& got) {
        // The unary plus turns byte-sized values into int, so that they print as numbers and not
        // as characters.
        if (want != got) out << where << name << ": want " << +want << ", got " << +got << "\n";
    }
    // Chosen over the general template for arrays; reports just the elements that differ, each
    // with its index.
    template <class T, size_t N>
    void field(const char* name, const std::array<T, N>& want, const std::array<T, N>& got) {
        for (size_t i = 0; i < N; ++i)
            if (want[i] != got[i])
                out << where << name << "[" << i << "]: want " << +want[i] << ", got " << +got[i]
                    << "\n";
    }
};

void compare_entities(differences& d, const entity_state& w, const entity_state& g,
                      bool old_origin_too = true) {
    d.field("modelindex", w.modelindex, g.modelindex);
    d.field("modelindex2", w.modelindex2, g.modelindex2);
    d.field("modelindex3", w.modelindex3, g.modelindex3);
    d.field("modelindex4", w.modelindex4, g.modelindex4);
    d.field("frame", w.frame, g.frame);
    d.field("skin", w.skin, g.skin);
    d.field("effects", w.effects, g.effects);
    d.field("renderfx", w.renderfx, g.renderfx);
    d.field("origin", w.origin, g.origin);
    d.field("angles", w.angles, g.angles);
    if (old_origin_too) d.field("old_origin", w.old_origin, g.old_origin);
    d.field("sound", w.sound, g.sound);
    d.field("event", w.event, g.event);
    d.field("solid", w.solid, g.solid);
}

void compare_players(differences& d, const player_view& w, const player_view& g, bool spectator) {
    // A spectator's move type and flags differ from the player's on purpose, so the expected
    // values are converted before they are compared.
    if (spectator) {
        d.field("move_type", spectator_move_type(w.move_type), g.move_type);
        d.field("move_flags", spectator_move_flags(w.move_flags), g.move_flags);
    } else {
        d.field("move_type", w.move_type, g.move_type);
        d.field("move_flags", w.move_flags, g.move_flags);
    }
    d.field("origin", w.origin, g.origin);
    d.field("velocity", w.velocity, g.velocity);
    d.field("move_time", w.move_time, g.move_time);
    d.field("gravity", w.gravity, g.gravity);
    d.field("delta_angles", w.delta_angles, g.delta_angles);
    d.field("view_offset", w.view_offset, g.view_offset);
    d.field("view_angles", w.view_angles, g.view_angles);
    d.field("kick_angles", w.kick_angles, g.kick_angles);
    d.field("gun_index", w.gun_index, g.gun_index);
    d.field("gun_frame", w.gun_frame, g.gun_frame);
    d.field("gun_offset", w.gun_offset, g.gun_offset);
    d.field("gun_angles", w.gun_angles, g.gun_angles);
    d.field("blend", w.blend, g.blend);
    // The fov is not compared for a spectator.
    if (!spectator) d.field("fov", w.fov, g.fov);
    d.field("render_flags", w.render_flags, g.render_flags);
    d.field("stats", w.stats, g.stats);
}

// Goes both ways: wanted entities that are missing or different, then those present that were not
// wanted.
void compare_entity_sets(differences& d, const client_frame& want, const client_frame& got,
                         bool spectator = false) {
    for (const auto& [number, w] : want.entities) {
        const auto g = got.entities.find(number);
        if (g == got.entities.end()) {
            d.out << "entity " << number << ": missing\n";
            continue;
        }
        d.where = "entity " + std::to_string(number) + " ";
        const auto base = got.base_origins.find(number);
        // A spectator's old_origin may also be the entity's origin in the base frame of its own
        // delta. If that origin has x = 100 and 96 was wanted, a received 100 is accepted and the
        // field is skipped; another value is still compared and reported.
        const bool from_base =
            spectator && base != got.base_origins.end() && g->second.old_origin == base->second;
        compare_entities(d, w, g->second, !from_base);
    }
    for (const auto& [number, g] : got.entities)
        if (!want.entities.count(number)) d.out << "entity " << number << ": not expected\n";
}

}  // namespace

// The result is empty when the frames match, otherwise it has one line for each difference. The
// prefix in d.where must be set before each group of fields, as it is written in front of every
// name.
std::string compare_frames(const client_frame& want, const client_frame& got, bool spectator) {
    differences d;
    d.where = "frame ";
    d.field("number", want.number, got.number);
    d.field("valid", want.valid, got.valid);
    d.where = "player ";
    compare_players(d, want.player, got.player, spectator);
    compare_entity_sets(d, want, got, spectator);
    return d.out.str();
}

// Leaves the player out and uses the strict entity comparison, so old_origin has to match for
// every entity.
std::string compare_frame_entities(const client_frame& want, const client_frame& got) {
    differences d;
    d.where = "frame ";
    d.field("number", want.number, got.number);
    d.field("valid", want.valid, got.valid);
    compare_entity_sets(d, want, got);
    return d.out.str();
}

}  // namespace varrow::test
