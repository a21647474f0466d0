// Reading and writing "PlayerInfo" and "Server Data" bodies.
//
// The reader and the writer share one description of the item order, `for_each_item`, so an item
// is always read and written at the same place and with the same width.
#include "codec/player_state.hpp"

#include <string>
#include <type_traits>

#include "codec/info.hpp"
#include "codec/wire.hpp"
#include "core/int_from_text.hpp"

namespace varrow {

namespace {

// Calls `item(value, width)` for every value that mask `m` names, in wire order. The weapon items
// come before blend and fov although their bits are higher.
template <class Player, class Item_op>
void for_each_item(Player& p, uint16_t m, Item_op&& item) {
    const auto one = [&](uint16_t bit, auto& value, int width) {
        if (m & bit) item(value, width);
    };
    const auto each = [&](uint16_t bit, auto& values, int width) {
        for (auto& v : values) one(bit, v, width);
    };

    one(player_move_type, p.move_type, 1);
    each(player_origin, p.origin, 2);
    each(player_velocity, p.velocity, 2);
    one(player_move_time, p.move_time, 1);
    one(player_move_flags, p.move_flags, 1);
    one(player_gravity, p.gravity, 2);
    each(player_delta_angles, p.delta_angles, 2);
    each(player_view_offset, p.view_offset, 1);
    each(player_view_angles, p.view_angles, 2);
    each(player_kick_angles, p.kick_angles, 1);
    one(player_gun_index, p.gun_index, 1);
    one(player_gun_frame, p.gun_frame, 1);
    each(player_gun_frame, p.gun_offset, 1);
    each(player_gun_frame, p.gun_angles, 1);
    each(player_blend, p.blend, 1);
    one(player_fov, p.fov, 1);
    one(player_render_flags, p.render_flags, 1);
}

bool has_stat(uint32_t stat_mask, int index) {
    return (stat_mask >> index) & 1u;
}

template <class T>
uint32_t wire_bits(T value) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(value));
}

}  // namespace

void read_player_state(player_type& player, read_cursor& s) {
    read_short(s, player.mask);
    for_each_item(player, player.mask, [&](auto& value, int width) { read_le(s, value, width); });
    read_long(s, player.stat_mask);
    for (int i = 0; i < 32; ++i)
        if (has_stat(player.stat_mask, i)) read_short(s, player.stats[i]);
}

size_t player_state_size(uint16_t mask, uint32_t stat_mask) {
    player_type scratch;
    size_t n = 2 + 4;  // the two masks
    for_each_item(scratch, mask, [&](const auto&, int width) { n += static_cast<size_t>(width); });
    for (int i = 0; i < 32; ++i)
        if (has_stat(stat_mask, i)) n += 2;
    return n;
}

void write_player_state(const player_type& player, memory_stream& s) {
    write_player_state(player, player.mask, player.stat_mask, s);
}

void write_player_state(const player_type& player, uint16_t mask, uint32_t stat_mask,
                        memory_stream& s) {
    write_short(s, mask);
    for_each_item(player, mask,
                  [&](const auto& value, int width) { write_le(s, wire_bits(value), width); });
    write_long(s, stat_mask);
    for (int i = 0; i < 32; ++i)
        if (has_stat(stat_mask, i)) write_short(s, wire_bits(player.stats[i]));
}

int32_t fov_of_userinfo(std::string_view userinfo) {
    std::string value;
    info_value(userinfo, "fov", value);
    const int32_t low_byte = int_from_text(value, 1) & 0xFF;
    return low_byte != 0 ? low_byte : default_fov;
}

void read_server_data(level_header& d, read_cursor& s) {
    read_long(s, d.version);
    read_long(s, d.level_key);
    read_byte(s, d.is_demo);
    d.game_dir = read_string(s);
    read_short(s, d.entity);
    d.map_name = read_string(s);
}

void write_server_data(const level_header& d, memory_stream& s) {
    write_long(s, wire_bits(d.version));
    write_long(s, wire_bits(d.level_key));
    write_byte(s, d.is_demo);
    write_string(s, d.game_dir);
    write_short(s, wire_bits(d.entity));
    write_string(s, d.map_name);
}

}  // namespace varrow
