// The scripted game server's core, driven with hand-made client datagrams and read back with a
// small client of the test's own: its channel words, the join, complete and delta frames, the
// level change and the restart, and the writer's rules against a real server's recorded frames.
#include "support/game_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/client_acknowledge.hpp"
#include "support/hex.hpp"
#include "support/recordings.hpp"
#include "support/server_message_reader.hpp"

namespace varrow::test {
namespace {

constexpr uint32_t top_bit = 0x80000000u;
constexpr int last_client = 8;

// The server's entity and player state beside the stock client's reading of them: the same
// fields in the same wire units, held by the server in unsigned fields.
template <class To, class From, class Copy>
void entity_fields(To& to, const From& from, Copy copy) {
    copy(to.number, from.number);
    copy(to.modelindex, from.modelindex);
    copy(to.modelindex2, from.modelindex2);
    copy(to.modelindex3, from.modelindex3);
    copy(to.modelindex4, from.modelindex4);
    copy(to.frame, from.frame);
    copy(to.skin, from.skin);
    copy(to.effects, from.effects);
    copy(to.renderfx, from.renderfx);
    copy(to.origin, from.origin);
    copy(to.angles, from.angles);
    copy(to.old_origin, from.old_origin);
    copy(to.sound, from.sound);
    copy(to.event, from.event);
    copy(to.solid, from.solid);
}

template <class To, class From, class Copy>
void player_fields(To& to, const From& from, Copy copy) {
    copy(to.move_type, from.move_type);
    copy(to.origin, from.origin);
    copy(to.velocity, from.velocity);
    copy(to.move_time, from.move_time);
    copy(to.move_flags, from.move_flags);
    copy(to.gravity, from.gravity);
    copy(to.delta_angles, from.delta_angles);
    copy(to.view_offset, from.view_offset);
    copy(to.view_angles, from.view_angles);
    copy(to.kick_angles, from.kick_angles);
    copy(to.gun_index, from.gun_index);
    copy(to.gun_frame, from.gun_frame);
    copy(to.gun_offset, from.gun_offset);
    copy(to.gun_angles, from.gun_angles);
    copy(to.blend, from.blend);
    copy(to.fov, from.fov);
    copy(to.render_flags, from.render_flags);
    copy(to.stats, from.stats);
}

constexpr auto assign = [](auto& to, const auto& from) {
    to = static_cast<std::remove_reference_t<decltype(to)>>(from);
};

// A 16-bit width alone is a short on the wire; the server's value is that short unsigned.
uint32_t unsigned_width(uint32_t value, uint32_t bits, uint32_t low, uint32_t high) {
    return (bits & high) && !(bits & low) ? value & 0xFFFFu : value;
}

// `from` with one update applied, as a stock client applies it: fields not sent stay, the event
// lasts one update, and old_origin is where the entity was unless the update says otherwise.
game_entity applied(const game_entity& from, const entity_delta& d) {
    entity_state before;
    entity_fields(before, from, assign);
    game_entity g;
    entity_fields(g, apply_entity_delta(before, d), assign);
    g.skin = unsigned_width(g.skin, d.bits, ent::skin8, ent::skin16);
    g.effects = unsigned_width(g.effects, d.bits, ent::effects8, ent::effects16);
    g.renderfx = unsigned_width(g.renderfx, d.bits, ent::renderfx8, ent::renderfx16);
    return g;
}

game_player_state applied(const game_player_state& from, const player_delta& d) {
    player_view before;
    player_fields(before, from, assign);
    game_player_state g;
    player_fields(g, apply_player_delta(before, d), assign);
    return g;
}

// An entity the update leaves out: as it was, with its event over and old_origin where it was.
game_entity carried(const game_entity& e) {
    entity_delta none;
    none.number = e.number;
    return applied(e, none);
}

// The one message of type `type` with `body` behind it, as the stock client reads it.
server_message read_one(uint8_t type, std::span<const uint8_t> body) {
    bytes d{type};
    d.insert(d.end(), body.begin(), body.end());
    const std::vector<server_message> read = read_server_messages(d);
    return read.empty() ? server_message{} : read.front();
}

std::string without_nul(std::string text) {
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

struct entity_update {
    uint32_t bits = 0;
    uint16_t number = 0;
    bytes raw;
};

struct frame_seen {
    int32_t number = 0;
    int32_t delta = 0;
    bool valid = false;  // its delta frame was there (or it had none)
    uint16_t player_mask = 0;
    uint32_t stat_mask = 0;
    bytes player_raw;    // the PlayerInfo body
    bytes entities_raw;  // the Packet Entities body
    std::vector<entity_update> updates;
    game_player_state player;
    std::map<int, game_entity> entities;
};

struct message_seen {
    uint8_t type = 0;
    std::string text;
};

struct datagram_seen {
    uint32_t sequence_word = 0;
    uint32_t ack_word = 0;
    std::vector<message_seen> messages;
    std::optional<frame_seen> frame;
    bool whole = true;  // every message could be read to the end

    bool has(uint8_t type, const std::string& text) const {
        for (const auto& m : messages)
            if (m.type == type && m.text == text) return true;
        return false;
    }
};

// The receiving half of a stock client: it keeps the join's config strings and baselines and
// rebuilds every frame from its baselines or from the stored frame its delta names.
class client_view {
  public:
    datagram_seen take(std::span<const uint8_t> d) {
        datagram_seen seen;
        seen.sequence_word = get_long(d, 0);
        seen.ack_word = get_long(d, 4);
        if (d.size() < 8) seen.whole = false;
        const std::span<const uint8_t> body = d.size() < 8 ? d.subspan(d.size()) : d.subspan(8);
        for (const server_message& m : read_server_messages(body)) {
            if (!m.known || m.cut) seen.whole = false;
            if (!m.known) break;
            take_message(m, seen);
        }
        if (seen.frame) frames[seen.frame->number] = *seen.frame;
        return seen;
    }

    std::map<int, std::string> configstrings;
    std::map<int, game_entity> baselines;
    std::map<int32_t, frame_seen> frames;

  private:
    void take_message(const server_message& m, datagram_seen& seen) {
        message_seen ms{m.type, {}};
        switch (m.type) {
            case svc::layout:
            case svc::print:
            case svc::stufftext:
            case svc::centerprint:
                ms.text = without_nul(m.text);
                break;
            case svc::serverdata:
                ms.text = without_nul(m.server_data.map_name);
                break;
            case svc::configstring:
                ms.text = without_nul(m.text);
                configstrings[m.index] = ms.text;
                break;
            case svc::spawnbaseline:
                if (!m.entities.empty())
                    baselines[m.entities[0].number] = applied(game_entity{}, m.entities[0]);
                break;
            case svc::playerinfo:
                take_player_info(m, seen);
                break;
            case svc::packetentities:
                take_packet_entities(m, seen);
                break;
            case svc::frame:
                take_frame(m, seen);
                break;
            default:
                break;
        }
        seen.messages.push_back(ms);
    }

    void take_frame(const server_message& m, datagram_seen& seen) {
        frame_seen f;
        f.number = m.frame;
        f.delta = m.delta_frame;
        const auto old = frames.find(f.delta);
        f.valid = f.delta == -1 || (old != frames.end() && old->second.valid);
        if (f.delta != -1 && old != frames.end()) {
            f.player = old->second.player;
            f.entities = old->second.entities;
        }
        seen.frame = f;
    }

    static void take_player_info(const server_message& m, datagram_seen& seen) {
        if (!seen.frame) {
            seen.whole = false;
            return;
        }
        frame_seen& f = *seen.frame;
        f.player = applied(f.player, m.player);
        f.player_mask = m.player.mask;
        f.stat_mask = m.player.stat_mask;
        f.player_raw.assign(m.bytes.begin() + 1, m.bytes.end());
    }

    void take_packet_entities(const server_message& m, datagram_seen& seen) {
        if (!seen.frame) {
            seen.whole = false;
            return;
        }
        frame_seen& f = *seen.frame;
        std::map<int, game_entity> old = std::move(f.entities);
        f.entities.clear();
        for (const entity_delta& d : m.entities) {
            // Entities before this one in the old frame go on unchanged.
            for (auto it = old.begin(); it != old.end() && it->first < d.number;) {
                f.entities[it->first] = carried(it->second);
                it = old.erase(it);
            }
            if (d.bits & ent::remove) {
                old.erase(d.number);
            } else {
                const auto was = old.find(d.number);
                const game_entity& from = was != old.end() ? was->second : baseline_of(d.number);
                f.entities[d.number] = applied(from, d);
                if (was != old.end()) old.erase(was);
            }
            f.updates.push_back({d.bits, static_cast<uint16_t>(d.number), d.bytes});
        }
        for (const auto& [number, e] : old) f.entities[number] = carried(e);
        f.entities_raw.assign(m.bytes.begin() + 1, m.bytes.end());
    }

    const game_entity& baseline_of(int number) {
        static const game_entity none;
        const auto it = baselines.find(number);
        return it != baselines.end() ? it->second : none;
    }
};

// The sending half of the test's client: its own sequence words and acknowledge word, string
// commands in a reliable block, and moves naming a last frame.
class client_end {
  public:
    bytes packet(const std::vector<std::string>& commands, std::optional<int32_t> last_frame) {
        bytes body;
        for (const auto& c : commands) {
            put_byte(body, 4);
            put_string(body, c);
        }
        if (last_frame) {
            put_byte(body, 2);
            put_byte(body, 0x5A);  // checksum byte
            put_long(body, static_cast<uint32_t>(*last_frame));
            for (int i = 0; i < 3; ++i) {
                put_byte(body, 0);   // no fields
                put_byte(body, 16);  // msec
                put_byte(body, 0);   // light level
            }
        }
        const uint32_t sequence = sequence_++ | (commands.empty() ? 0 : top_bit);
        return client_datagram(sequence, received_.word(), 1000, body);
    }
    // Takes a server datagram's header as a stock client's channel does.
    bool heard(std::span<const uint8_t> d) { return received_.take(d); }
    uint32_t parity() const { return received_.parity; }

  private:
    uint32_t sequence_ = 1;
    acknowledge_count received_;
};

// A server with the test's client in the game.
struct game {
    explicit game(game_options o = {}) : core(std::move(o)) {}

    game_core core;
    client_end client;
    client_view view;
    std::deque<datagram_seen> seen;  // stable: frame() hands out pointers into it

    void deliver(const std::vector<bytes>& datagrams) {
        for (const auto& d : datagrams) {
            if (!client.heard(d)) continue;
            seen.push_back(view.take(d));
        }
    }
    void send(const std::vector<std::string>& commands, std::optional<int32_t> last = {}) {
        deliver(core.receive(client.packet(commands, last)));
    }

    testing::AssertionResult join() {
        const auto challenge = core.receive(connectionless("getchallenge\n"));
        std::smatch m;
        const std::string text(challenge.at(0).begin() + 4, challenge.at(0).end());
        if (!std::regex_match(text, m, std::regex("challenge (\\d+) p=34")))
            return testing::AssertionFailure() << "challenge: " << text;
        const auto connected = core.receive(
            connectionless("connect 34 1000 " + m[1].str() + " \"\\name\\tester\\rate\\8000\"\n"));
        if (connected.size() != 2 || connected[0] != connectionless("client_connect"))
            return testing::AssertionFailure() << "no client_connect";
        if (to_hex(connected[1]) != "01 00 00 00 00 00 00 00")
            return testing::AssertionFailure() << "first packet " << to_hex(connected[1]);
        deliver({connected[1]});
        return join_level();
    }

    // "new" on the connection as it stands, and the join it leads to, up to "begin".
    testing::AssertionResult join_level() {
        std::vector<std::string> next = {"new"};
        for (int turn = 0; turn < 40 && !next.empty(); ++turn) {
            const size_t mark = seen.size();
            send(next);
            next.clear();
            for (size_t i = mark; i < seen.size(); ++i)
                for (const auto& msg : seen[i].messages) {
                    if (msg.type != 11) continue;
                    if (msg.text.empty() || msg.text.back() != '\n')
                        return testing::AssertionFailure() << "StuffText " << msg.text;
                    if (msg.text.starts_with("cmd ")) next.push_back(msg.text.substr(4));
                    if (msg.text.starts_with("precache "))
                        next.push_back("begin " + msg.text.substr(9));
                }
        }
        if (!core.in_game()) return testing::AssertionFailure() << "not in the game";
        return testing::AssertionSuccess();
    }

    // One server frame; the frame the client got from it, if one.
    const frame_seen* frame(std::optional<int32_t> last_named = {}) {
        if (last_named) send({}, last_named);
        const size_t mark = seen.size();
        deliver(core.run_frame());
        for (size_t i = mark; i < seen.size(); ++i)
            if (seen[i].frame) return &*seen[i].frame;
        return nullptr;
    }
};

// Everything the client rebuilt equals the world the server had in that frame; old_origin counts
// only where the server sends it every time (the players).
testing::AssertionResult same_world(const frame_seen& got, const game_frame& expected) {
    if (!got.valid) return testing::AssertionFailure() << "frame " << got.number << " invalid";
    if (!(got.player == expected.player))
        return testing::AssertionFailure() << "player state of frame " << got.number;
    if (got.entities.size() != expected.entities.size())
        return testing::AssertionFailure() << "frame " << got.number << ": " << got.entities.size()
                                           << " entities, expected " << expected.entities.size();
    for (const auto& e : expected.entities) {
        const auto it = got.entities.find(e.number);
        if (it == got.entities.end())
            return testing::AssertionFailure() << "frame " << got.number << " lacks " << e.number;
        game_entity g = it->second;
        if (e.number > last_client) g.old_origin = e.old_origin;
        if (!(g == e))
            return testing::AssertionFailure() << "frame " << got.number << " entity " << e.number;
    }
    return testing::AssertionSuccess();
}

// The fields in which two entity states differ, as update bits without their widths.
uint32_t changed_fields(const game_entity& a, const game_entity& b) {
    uint32_t bits = 0;
    if (a.origin[0] != b.origin[0]) bits |= u_origin1;
    if (a.origin[1] != b.origin[1]) bits |= u_origin2;
    if (a.origin[2] != b.origin[2]) bits |= u_origin3;
    if (a.angles[0] != b.angles[0]) bits |= u_angle1;
    if (a.angles[1] != b.angles[1]) bits |= u_angle2;
    if (a.angles[2] != b.angles[2]) bits |= u_angle3;
    if (a.frame != b.frame) bits |= u_frame8;
    if (a.skin != b.skin) bits |= u_skin8;
    if (a.effects != b.effects) bits |= u_effects8;
    if (a.renderfx != b.renderfx) bits |= u_renderfx8;
    if (a.modelindex != b.modelindex) bits |= u_modelindex;
    if (a.modelindex2 != b.modelindex2) bits |= u_modelindex2;
    if (a.sound != b.sound) bits |= u_sound;
    if (a.solid != b.solid) bits |= u_solid;
    if (b.event != 0) bits |= u_event;
    return bits;
}

// Update bits folded to one bit a field, the widths and the continuation bits left out.
uint32_t fields_of(uint32_t bits) {
    if (bits & u_frame16) bits |= u_frame8;
    if (bits & u_skin16) bits |= u_skin8;
    if (bits & u_effects16) bits |= u_effects8;
    if (bits & u_renderfx16) bits |= u_renderfx8;
    return bits & ~(u_frame16 | u_skin16 | u_effects16 | u_renderfx16 | u_more1 | u_more2 |
                    u_more3 | u_number16 | u_old_origin);
}

const game_entity* find_entity(const game_frame& f, int number) {
    for (const auto& e : f.entities)
        if (e.number == number) return &e;
    return nullptr;
}

TEST(game_core, join_answers_as_a_real_server_does) {
    game g;
    ASSERT_TRUE(g.join());
    // The Server Data answer, then config strings in batches, baselines and precache.
    ASSERT_GE(g.seen.size(), 5u);
    const auto& first = g.seen[1];
    ASSERT_GE(first.messages.size(), 2u);
    EXPECT_EQ(first.messages[0].type, 12);
    EXPECT_EQ(first.messages[0].text, "Scripted Arena");
    EXPECT_EQ(first.messages[1].text,
              "cmd configstrings " + std::to_string(g.core.level_key()) + " 0\n");
    for (size_t i = 1; i < g.seen.size(); ++i) {
        const auto& d = g.seen[i];
        EXPECT_TRUE(d.whole);
        EXPECT_NE(d.sequence_word & top_bit, 0u) << "every join answer is reliable";
    }
    EXPECT_EQ(g.view.configstrings, g.core.configstrings());
    // Baselines carry old_origin, as every entity written new does.
    ASSERT_EQ(g.view.baselines.size(), g.core.baselines().size());
    for (const auto& [number, e] : g.core.baselines()) EXPECT_EQ(g.view.baselines[number], e);
    EXPECT_FALSE(g.core.baselines().contains(60)) << "the rocket comes without a baseline";
}

TEST(game_core, join_command_of_another_level_starts_the_join_over) {
    game g;
    ASSERT_TRUE(g.join());
    const size_t mark = g.seen.size();
    g.send({"configstrings 12345 0"});
    ASSERT_EQ(g.seen.size(), mark + 1);
    EXPECT_FALSE(g.core.in_game());
    const auto& m = g.seen[mark].messages;
    EXPECT_TRUE(std::any_of(m.begin(), m.end(), [](const message_seen& x) { return x.type == 12; }))
        << "Server Data again";
}

TEST(game_core, first_frame_is_complete) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->delta, -1);
    const auto world = g.core.frame_state(f->number);
    ASSERT_TRUE(world);
    EXPECT_TRUE(same_world(*f, *world));

    // Every entity in view, in order, each with its header and old_origin, none removed.
    ASSERT_EQ(f->updates.size(), world->entities.size());
    for (size_t i = 0; i < f->updates.size(); ++i) {
        const auto& u = f->updates[i];
        EXPECT_EQ(u.number, world->entities[i].number);
        EXPECT_NE(u.bits & u_old_origin, 0u) << u.number;
        EXPECT_EQ(u.bits & u_remove, 0u) << u.number;
    }
    // An item at rest equal to its baseline is its header and old_origin only.
    EXPECT_EQ(to_hex(f->updates[1].raw), "80 80 80 01 09 00 04 00 02 c0 00");
    // The player state against a zeroed one: every field that is not zero, the gun index, and
    // every stat that is not zero.
    EXPECT_EQ(f->player_mask, ps_origin | ps_gravity | ps_delta_angles | ps_view_offset |
                                  ps_view_angles | ps_fov | ps_gun_index |
                                  (world->player.gun_frame != 0 ? ps_gun_frame : 0));
    EXPECT_EQ(f->stat_mask, sent_stats);
    EXPECT_EQ(g.core.delta_of(f->number), -1);
}

TEST(game_core, frames_are_deltas_of_the_acknowledged_frame_with_only_what_changed) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    int removals = 0;
    int wide_updates = 0;
    int door_updates = 0;
    int item_updates = 0;
    // Sixty frames, each acknowledged at once: the door opens, the rocket comes and goes, the
    // boundary entity runs through its widths.
    for (int i = 0; i < 60; ++i) {
        const int32_t acked = f->number;
        const auto old = g.core.frame_state(acked);
        f = g.frame(acked);
        ASSERT_NE(f, nullptr);
        const auto now = g.core.frame_state(f->number);
        ASSERT_TRUE(old && now);
        ASSERT_EQ(f->delta, acked);
        ASSERT_TRUE(same_world(*f, *now));

        std::map<int, const entity_update*> updates;
        for (const auto& u : f->updates) {
            updates[u.number] = &u;
            if (u.number == 20) ++door_updates;
            if (u.number >= 9 && u.number <= 12) ++item_updates;
        }
        for (const auto& e : now->entities) {
            const game_entity* was = find_entity(*old, e.number);
            const auto u = updates.find(e.number);
            if (was == nullptr) {
                ASSERT_NE(u, updates.end()) << "new entity " << e.number;
                EXPECT_NE(u->second->bits & u_old_origin, 0u);
                continue;
            }
            const uint32_t changed = changed_fields(*was, e);
            // Players and entities from 256 on go in every frame; others only when they change.
            const bool always = e.number <= last_client || e.number >= 256;
            if (changed == 0 && !always) {
                EXPECT_EQ(u, updates.end()) << "unchanged entity " << e.number << " sent";
                continue;
            }
            ASSERT_NE(u, updates.end()) << "entity " << e.number << " in frame " << f->number;
            EXPECT_EQ(fields_of(u->second->bits), changed) << "entity " << e.number;
            EXPECT_EQ((u->second->bits & u_old_origin) != 0, e.number <= last_client);
            if (u->second->bits & (u_frame16 | u_skin16 | u_effects16 | u_renderfx16))
                ++wide_updates;
        }
        for (const auto& e : old->entities) {
            if (find_entity(*now, e.number) != nullptr) continue;
            const auto u = updates.find(e.number);
            ASSERT_NE(u, updates.end()) << "gone " << e.number;
            EXPECT_EQ(u->second->bits, u_remove);
            ++removals;
        }
        // The player state: the gun index always, the gun frame and the stats that changed.
        uint32_t stats_changed = 0;
        for (size_t s = 0; s < 32; ++s)
            if (old->player.stats[s] != now->player.stats[s]) stats_changed |= 1u << s;
        EXPECT_EQ(f->stat_mask, stats_changed);
        EXPECT_EQ(
            f->player_mask,
            ps_gun_index | (old->player.gun_frame != now->player.gun_frame ? ps_gun_frame : 0));
    }
    EXPECT_GE(removals, 2) << "the rocket left twice in sixty frames";
    // The door moved from the fifth frame to the fourteenth and went quiet on the fifteenth; the
    // items at rest never went again.
    EXPECT_EQ(door_updates, 11);
    EXPECT_EQ(item_updates, 0);
    EXPECT_GT(wide_updates, 10);
}

TEST(game_core, the_player_standing_still_carries_old_origin_in_every_frame) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    f = g.frame(f->number);
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->updates.empty());
    // Entity 1, nothing changed: the header with old_origin and the number.
    EXPECT_EQ(to_hex(f->updates[0].raw), "80 80 80 01 01 00 10 00 f8 10 01");
}

TEST(game_core, a_move_naming_no_stored_frame_gets_a_complete_frame) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    const int32_t first = f->number;
    f = g.frame(first);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->delta, first);

    struct row {
        const char* name;
        int32_t named;
    };
    for (int i = 0; i < 20; ++i) ASSERT_NE(g.frame(g.core.frame_number()), nullptr);
    const int32_t latest = g.core.frame_number();
    for (const row& r : {row{"minus one", -1}, row{"older than the sixteen kept", first},
                         row{"never sent", latest + 5}, row{"zero", 0}}) {
        f = g.frame(r.named);
        ASSERT_NE(f, nullptr) << r.name;
        EXPECT_EQ(f->delta, -1) << r.name;
        EXPECT_EQ(f->updates.size(), g.core.frame_state(f->number)->entities.size()) << r.name;
        EXPECT_TRUE(same_world(*f, *g.core.frame_state(f->number))) << r.name;
        // And a delta again once it names the complete one.
        const frame_seen* next = g.frame(f->number);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->delta, f->number) << r.name;
    }
}

TEST(game_core, the_server_deltas_from_whatever_frame_the_move_names) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    const int32_t acked = f->number;
    // The server goes by the move alone: named a frame whose datagram never arrived, it deltas
    // from that one, and the client cannot rebuild the result.
    g.send({}, acked);
    g.core.run_frame();
    const int32_t lost = g.core.frame_number();
    f = g.frame(lost);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->delta, lost);
    EXPECT_FALSE(f->valid);
    // Its next move names -1, and the world is whole again.
    f = g.frame(-1);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(same_world(*f, *g.core.frame_state(f->number)));
}

TEST(game_core, a_client_not_in_the_game_hears_from_the_server_once_a_second) {
    game_core core;
    const auto challenge = core.receive(connectionless("getchallenge\n"));
    const std::string text(challenge.at(0).begin() + 4, challenge.at(0).end());
    const std::string number = text.substr(10, text.find(' ', 10) - 10);
    ASSERT_EQ(core.receive(connectionless("connect 34 1000 " + number + " \"\\name\\x\"\n")).size(),
              2u);
    for (int frame = 1; frame < 10; ++frame) EXPECT_TRUE(core.run_frame().empty()) << frame;
    const auto keepalive = core.run_frame();
    ASSERT_EQ(keepalive.size(), 1u);
    EXPECT_EQ(to_hex(keepalive[0]), "02 00 00 00 00 00 00 00");
    EXPECT_EQ(core.frame_number(), 1000) << "no frames while nobody is in the game";
}

// The channel's header words, step by step: what comes in, and what goes out.
struct channel_step {
    const char* what;
    const char* incoming;  // a client datagram's header, or empty
    const char* queued;    // reliable data queued before the transmit, or empty
    const char* outgoing;  // the next datagram, or empty for no transmit
    bool taken = true;     // whether the incoming datagram was taken
};

TEST(game_core, channel_words_follow_the_stock_channel) {
    const std::vector<channel_step> steps = {
        {"first packet: sequence 1, nothing acknowledged", "", "", "01 00 00 00 00 00 00 00"},
        {"an unreliable packet 1 is acknowledged with parity 0", "01 00 00 00 01 00 00 00 e8 03",
         "", "02 00 00 00 01 00 00 00"},
        {"a reliable packet flips the parity in the top bit", "02 00 00 80 02 00 00 00 e8 03", "",
         "03 00 00 00 02 00 00 80"},
        {"a duplicate is dropped and flips nothing", "02 00 00 80 02 00 00 00 e8 03", "",
         "04 00 00 00 02 00 00 80", false},
        {"a block goes out with the top bit", "", "0b 61 0a 00",
         "05 00 00 80 02 00 00 80 0b 61 0a 00"},
        {"acknowledging an earlier packet resends nothing", "03 00 00 00 04 00 00 00 e8 03", "",
         "06 00 00 00 03 00 00 80"},
        {"later data waits while the block is in flight", "", "0b 62 0a 00",
         "07 00 00 00 03 00 00 80"},
        {"a later packet arrived without it: the block again", "04 00 00 00 06 00 00 00 e8 03", "",
         "08 00 00 80 04 00 00 80 0b 61 0a 00"},
        {"out of order: the older packet is dropped", "06 00 00 00 07 00 00 00 e8 03", "",
         "09 00 00 00 06 00 00 80"},
        {"", "05 00 00 00 08 00 00 80 e8 03", "", "0a 00 00 00 06 00 00 80", false},
        {"its parity acknowledged: the next block goes", "07 00 00 00 08 00 00 80 e8 03", "",
         "0b 00 00 80 07 00 00 80 0b 62 0a 00"},
    };
    server_channel c;
    c.setup();
    for (const auto& s : steps) {
        if (*s.incoming) {
            EXPECT_EQ(c.process(from_hex(s.incoming)), s.taken) << s.what;
        }
        if (*s.queued) c.queue(from_hex(s.queued));
        EXPECT_EQ(to_hex(c.transmit()), to_hex(from_hex(s.outgoing))) << s.what;
    }
}

TEST(game_core, a_lost_reliable_block_in_the_game_is_sent_again) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    g.send({"say hello"}, f->number);
    // The frame with the chat is lost.
    const auto lost = g.core.run_frame();
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_NE(lost[0][3] & 0x80, 0) << to_hex(lost[0]);
    // The next one arrives and is acknowledged: the block is due again.
    g.deliver(g.core.run_frame());
    EXPECT_FALSE(g.seen.back().has(10, "tester: hello\n"));
    g.send({}, g.core.frame_number());
    g.deliver(g.core.run_frame());
    EXPECT_TRUE(g.seen.back().has(10, "tester: hello\n"));
    EXPECT_NE(g.seen.back().sequence_word & top_bit, 0u);
    // Acknowledged with its parity, it is not sent a third time.
    g.send({}, g.core.frame_number());
    g.deliver(g.core.run_frame());
    EXPECT_FALSE(g.seen.back().has(10, "tester: hello\n"));
    EXPECT_EQ(g.seen.back().sequence_word & top_bit, 0u);
}

TEST(game_core, a_duplicated_command_is_taken_once) {
    game g;
    ASSERT_TRUE(g.join());
    const bytes d = g.client.packet({"say once"}, {});
    g.core.receive(d);
    g.core.receive(d);
    const auto& c = g.core.commands();
    EXPECT_EQ(std::count(c.begin(), c.end(), "say once"), 1);
}

TEST(game_core, level_change_sends_changing_then_reconnect_then_a_new_join) {
    game g;
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    const int32_t old_key = g.core.level_key();
    const int32_t old_frame = f->number;
    g.core.change_level("Second Arena", "maps/second.bsp");
    f = g.frame(old_frame);
    ASSERT_NE(f, nullptr) << "the level's last frame carries changing";
    EXPECT_TRUE(g.seen.back().has(11, "changing\n"));
    EXPECT_FALSE(g.core.in_game());
    EXPECT_NE(g.core.level_key(), old_key);
    EXPECT_EQ(g.core.level_name(), "Second Arena");
    // Once "changing" is acknowledged, "reconnect" comes, and no frame.
    g.send({});
    ASSERT_FALSE(g.seen.empty());
    EXPECT_TRUE(g.seen.back().has(11, "reconnect\n"));
    EXPECT_FALSE(g.seen.back().frame);
    const size_t mark = g.seen.size();
    g.deliver(g.core.run_frame());
    for (size_t i = mark; i < g.seen.size(); ++i) EXPECT_FALSE(g.seen[i].frame);
    ASSERT_TRUE(g.join_level());
    EXPECT_EQ(g.view.configstrings.at(33), "maps/second.bsp");
    // A move naming a frame of the old level asks for nothing: the first frame is complete.
    f = g.frame(old_frame);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->delta, -1);
    EXPECT_TRUE(same_world(*f, *g.core.frame_state(f->number)));
}

TEST(game_core, restart_sends_reconnect_and_waits_for_a_fresh_handshake) {
    game g;
    ASSERT_TRUE(g.join());
    ASSERT_NE(g.frame(), nullptr);
    const int32_t old_key = g.core.level_key();
    const auto told = g.core.restart();
    ASSERT_EQ(told.size(), 2u);
    for (const auto& d : told) {
        const auto seen = client_view().take(d);
        ASSERT_EQ(seen.messages.size(), 2u) << to_hex(d);
        EXPECT_EQ(seen.messages[0].type, 10);
        EXPECT_EQ(seen.messages[0].text, "Server restarted\n");
        EXPECT_EQ(seen.messages[1].type, 8);
    }
    EXPECT_FALSE(g.core.connected());
    EXPECT_NE(g.core.level_key(), old_key);
    EXPECT_TRUE(g.core.receive(g.client.packet({"new"}, {})).empty());
    EXPECT_TRUE(g.core.run_frame().empty());
    g.client = client_end{};
    g.view = client_view{};
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->delta, -1);
}

TEST(game_core, a_big_world_keeps_its_deltas_small_and_its_complete_frame_does_not_fit) {
    game_options o;
    o.big_world = true;
    game g(o);
    ASSERT_TRUE(g.join());
    const frame_seen* f = g.frame();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 25; ++i) {
        f = g.frame(f->number);
        ASSERT_NE(f, nullptr);
        EXPECT_LT(g.core.frame_datagram(f->number)->size(), 1400u);
        ASSERT_TRUE(same_world(*f, *g.core.frame_state(f->number)));
    }
    const auto world = g.core.frame_state(g.core.frame_number());
    ASSERT_GE(world->entities.size(), 100u);
    bytes complete;
    put_packet_entities(complete, nullptr, world->entities, g.core.baselines(), last_client);
    EXPECT_GT(complete.size(), 1400u);
    // Asked for a complete frame, the server leaves it out of the datagram, as a stock server
    // drops a frame that overflows.
    const size_t mark = g.seen.size();
    EXPECT_EQ(g.frame(-1), nullptr);
    EXPECT_EQ(g.seen.size(), mark + 1);
    EXPECT_FALSE(g.core.frame_datagram(g.core.frame_number()));
}

// The writer's widths, one row a rule.
struct delta_row {
    const char* name;
    game_entity from;
    game_entity to;
    bool force;
    bool new_entity;
    const char* hex;
};

void PrintTo(const delta_row& row, std::ostream* os) {
    *os << row.name;
}

class entity_writer : public testing::TestWithParam<delta_row> {};

TEST_P(entity_writer, writes_what_differs_with_widths_by_value) {
    const auto& row = GetParam();
    bytes out;
    put_entity_delta(out, row.from, row.to, row.force, row.new_entity);
    EXPECT_EQ(to_hex(out), to_hex(from_hex(row.hex)));
    // And the test's reader takes back exactly that.
    if (out.empty()) return;
    const server_message m = read_one(svc::spawnbaseline, out);
    ASSERT_EQ(m.entities.size(), 1u);
    EXPECT_TRUE(m.known && !m.cut && m.bytes.size() == out.size() + 1);
    const uint32_t bits = m.entities[0].bits;
    game_entity back = applied(row.from, m.entities[0]);
    if (!(bits & u_old_origin)) back.old_origin = row.to.old_origin;
    EXPECT_EQ(back, row.to);
}

game_entity numbered(uint16_t n) {
    return game_entity{.number = n};
}
game_entity with_frame(uint16_t n, uint16_t frame) {
    game_entity e{.number = n};
    e.frame = frame;
    return e;
}
game_entity with_skin(uint32_t skin) {
    game_entity e{.number = 5};
    e.skin = skin;
    return e;
}
game_entity with_effects(uint32_t effects, uint32_t renderfx) {
    game_entity e{.number = 5};
    e.effects = effects;
    e.renderfx = renderfx;
    return e;
}
game_entity beam(std::array<int16_t, 3> old_origin) {
    game_entity e{.number = 5};
    e.renderfx = 0x80;
    e.old_origin = old_origin;
    return e;
}
game_entity with_event(uint8_t event) {
    game_entity e{.number = 5};
    e.event = event;
    return e;
}
game_entity at(std::array<int16_t, 3> origin, std::array<int16_t, 3> old_origin) {
    game_entity e{.number = 5};
    e.origin = origin;
    e.old_origin = old_origin;
    return e;
}

const delta_row delta_rows[] = {
    {"unchanged_is_nothing", numbered(5), numbered(5), false, false, ""},
    {"unchanged_forced_is_the_header", numbered(5), numbered(5), true, false, "00 05"},
    {"unchanged_from_256_goes_anyway", numbered(300), numbered(300), false, false, "80 01 2c 01"},
    {"frame_below_256_is_one_byte", numbered(5), with_frame(5, 255), false, false, "10 05 ff"},
    {"frame_from_256_is_two_bytes", numbered(5), with_frame(5, 256), false, false,
     "80 80 02 05 00 01"},
    {"skin_below_256", numbered(5), with_skin(255), false, false, "80 80 01 05 ff"},
    {"skin_below_0x10000", numbered(5), with_skin(0xFFFF), false, false, "80 80 80 02 05 ff ff"},
    {"skin_from_0x10000_takes_both", numbered(5), with_skin(0x10000), false, false,
     "80 80 81 02 05 00 00 01 00"},
    {"effects_below_0x8000_renderfx_below_256", numbered(5), with_effects(0x7FFF, 0x40), false,
     false, "80 90 08 05 ff 7f 40"},
    {"a_beam_carries_old_origin_in_every_update", beam({0, 0, 0}), beam({1, 2, 3}), false, false,
     "80 80 80 01 05 01 00 02 00 03 00"},
    {"effects_and_renderfx_from_0x8000_take_both", numbered(5), with_effects(0x8000, 0x8000), false,
     false, "80 d0 0c 05 00 80 00 00 00 80 00 00"},
    {"an_event_goes_whenever_it_is_set", with_event(2), with_event(2), false, false, "20 05 02"},
    {"a_new_entity_forces_old_origin", numbered(5), at({8, 0, 0}, {1, 2, 3}), true, true,
     "81 80 80 01 05 08 00 01 00 02 00 03 00"},
    {"old_origin_alone_is_no_change", at({8, 0, 0}, {0, 0, 0}), at({8, 0, 0}, {1, 2, 3}), false,
     false, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, entity_writer, testing::ValuesIn(delta_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(game_core, removal_numbers_from_256_take_two_bytes) {
    bytes small;
    put_entity_remove(small, 60);
    EXPECT_EQ(to_hex(small), "40 3c");
    bytes large;
    put_entity_remove(large, 300);
    EXPECT_EQ(to_hex(large), "c0 01 2c 01");
}

// The recorded late join: a real server's datagrams to the player and to the newcomer.
// The updates of a Packet Entities body, as the stock client reads them.
std::vector<entity_update> split_updates(std::span<const uint8_t> body) {
    std::vector<entity_update> out;
    for (const entity_delta& d : read_one(svc::packetentities, body).entities)
        out.push_back({d.bits, static_cast<uint16_t>(d.number), d.bytes});
    return out;
}

// A real server compares the game's floating-point state, so a field can go whose wire value did
// not change (a position or angle that moved by less than one wire unit). These are the fields
// of an update that are such, against the state it was a delta of.
uint32_t unchanged_on_the_wire(uint32_t bits, const game_entity& from, const game_entity& to) {
    uint32_t same = 0;
    const std::array<uint32_t, 3> origin_bits = {u_origin1, u_origin2, u_origin3};
    const std::array<uint32_t, 3> angle_bits = {u_angle1, u_angle2, u_angle3};
    for (size_t i = 0; i < 3; ++i) {
        if ((bits & origin_bits[i]) && from.origin[i] == to.origin[i]) same |= origin_bits[i];
        if ((bits & angle_bits[i]) && from.angles[i] == to.angles[i]) same |= angle_bits[i];
    }
    return same;
}

uint16_t unchanged_on_the_wire(uint16_t mask, const game_player_state& from,
                               const game_player_state& to) {
    uint16_t same = 0;
    if ((mask & ps_view_offset) && from.view_offset == to.view_offset) same |= ps_view_offset;
    if ((mask & ps_view_angles) && from.view_angles == to.view_angles) same |= ps_view_angles;
    if ((mask & ps_kick_angles) && from.kick_angles == to.kick_angles) same |= ps_kick_angles;
    if ((mask & ps_blend) && from.blend == to.blend) same |= ps_blend;
    if ((mask & ps_gun_frame) && from.gun_frame == to.gun_frame &&
        from.gun_offset == to.gun_offset && from.gun_angles == to.gun_angles)
        same |= ps_gun_frame;
    return same;
}

// Rebuilt with the test's client, every frame of the recording is written again with the core's
// writer from the same states. The newcomer's complete frame (against baselines, every header
// forced, old_origin forced, the PlayerInfo against zero) comes out byte for byte. In the deltas
// of both streams, every update is the same bytes, or differs only by fields the real server sent
// though their wire value stayed (see above), which a writer of wire values cannot reproduce.
TEST(game_core, writer_rules_match_the_recorded_server) {
    const auto recording = read_recording(
        std::string(VARROW_FIXTURES_DIR) + "/../../../shared/captures/late-join.txt", true);
    if (recording.empty()) GTEST_SKIP() << "the late-join capture is not beside the repository";
    bool newcomer_first_checked = false;
    int frames_checked = 0;
    int same_updates = 0;
    int float_updates = 0;
    int same_players = 0;
    int float_players = 0;
    for (const char* who : {"newcomer", "player"}) {
        client_view view;
        client_end channel;
        for (const auto& r : recording) {
            if (!r.from_server || r.client != who || r.payload.size() < 8) continue;
            if (r.payload[0] == 0xFF && r.payload[1] == 0xFF) continue;
            if (!channel.heard(r.payload)) continue;
            const auto seen = view.take(r.payload);
            ASSERT_TRUE(seen.whole) << who << ": " << to_hex(r.payload);
            if (!seen.frame || !seen.frame->valid) continue;
            const frame_seen& f = *seen.frame;
            const int maxclients = std::stoi(view.configstrings.at(30));
            const frame_seen* old = f.delta == -1 ? nullptr : &view.frames.at(f.delta);
            const std::string where = std::string(who) + " frame " + std::to_string(f.number);

            std::vector<game_entity> now;
            for (const auto& [number, e] : f.entities) now.push_back(e);
            std::vector<game_entity> before;
            if (old != nullptr)
                for (const auto& [number, e] : old->entities) before.push_back(e);
            bytes entities;
            put_packet_entities(entities, old != nullptr ? &before : nullptr, now, view.baselines,
                                maxclients);
            const game_player_state zero{};
            const game_player_state& player_from = old != nullptr ? old->player : zero;
            bytes player;
            put_player_delta(player, player_from, f.player);
            ++frames_checked;

            if (std::string(who) == "newcomer" && f.number == 199) {
                ASSERT_EQ(f.delta, -1);
                EXPECT_EQ(to_hex(entities), to_hex(f.entities_raw));
                EXPECT_EQ(to_hex(player), to_hex(f.player_raw));
                newcomer_first_checked = true;
            }

            std::map<int, entity_update> mine;
            for (auto& u : split_updates(entities)) mine[u.number] = u;
            for (const auto& u : f.updates) {
                const auto m = mine.find(u.number);
                if (u.bits & u_remove) {
                    ASSERT_NE(m, mine.end()) << where << " removes " << u.number;
                    EXPECT_EQ(to_hex(m->second.raw), to_hex(u.raw)) << where;
                    mine.erase(m);
                    continue;
                }
                const auto was = old != nullptr ? old->entities.find(u.number)
                                                : std::map<int, game_entity>::const_iterator{};
                const bool carried = old != nullptr && was != old->entities.end();
                const game_entity& from = carried ? was->second : view.baselines[u.number];
                const uint32_t same = unchanged_on_the_wire(u.bits, from, f.entities.at(u.number));
                if (same == 0) {
                    ASSERT_NE(m, mine.end()) << where << " entity " << u.number;
                    EXPECT_EQ(to_hex(m->second.raw), to_hex(u.raw)) << where;
                    ++same_updates;
                } else {
                    const uint32_t rest = u.bits & ~same;
                    EXPECT_EQ(fields_of(m != mine.end() ? m->second.bits : 0), fields_of(rest))
                        << where << " entity " << u.number;
                    ++float_updates;
                }
                if (m != mine.end()) mine.erase(m);
            }
            for (const auto& [number, u] : mine)
                ADD_FAILURE() << where << ": the writer sends entity " << number
                              << " that the server did not";

            const player_delta mine_read = read_one(svc::playerinfo, player).player;
            const uint16_t my_mask = mine_read.mask;
            const uint32_t my_stats = mine_read.stat_mask;
            const uint16_t same = unchanged_on_the_wire(f.player_mask, player_from, f.player);
            if (same == 0) {
                EXPECT_EQ(to_hex(player), to_hex(f.player_raw)) << where;
                ++same_players;
            } else {
                EXPECT_EQ(my_mask, f.player_mask & ~same) << where;
                EXPECT_EQ(my_stats, f.stat_mask) << where;
                ++float_players;
            }
        }
    }
    EXPECT_TRUE(newcomer_first_checked) << "the newcomer's first frame, 199, without delta";
    EXPECT_GT(frames_checked, 300);
    // Most of it is byte for byte.
    EXPECT_GT(same_updates, 4 * float_updates) << same_updates << " / " << float_updates;
    EXPECT_GT(same_players, float_players) << same_players << " / " << float_players;
    std::cout << frames_checked << " frames; entity updates " << same_updates << " same, "
              << float_updates << " with sub-unit fields; PlayerInfo " << same_players << " same, "
              << float_players << " with sub-unit fields\n";
}

}  // namespace
}  // namespace varrow::test
